// The byte order of the record framing, in bulk: one pass over the words, which the
// compiler turns into vector byte shuffles.
#include "platform/framing.h"

#include <bit>
#include <cstring>

#include "platform/vectorise.h"

namespace korvan {

// Converts between host words and the big-endian layout of the record files, where a 32-bit byte
// count stands before and after each record's data. The byte order is tested at compile time: a
// little-endian host reverses the bytes of each marker and word, a big-endian one copies them as
// they are. append_record builds a whole framed record from the marker and word conversions.
std::uint32_t load_marker(const void* p) {
  std::uint32_t v;
  std::memcpy(&v, p, MARKER_BYTES);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

// A count of 16 is stored as the bytes 00 00 00 10 on either kind of host.
void store_marker(void* p, std::uint32_t bytes) {
  if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap32(bytes);
  std::memcpy(p, &bytes, MARKER_BYTES);
}

namespace {

KORVAN_VECTOR_CLONES void swap_in(Word* __restrict dst, const unsigned char* __restrict src, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t v;
    // The copy through v lets src start at any byte address; reading it through a Word pointer
    // would need alignment.
    std::memcpy(&v, src + i * WORD_BYTES, WORD_BYTES);
    dst[i] = static_cast<Word>(__builtin_bswap64(v));
  }
}

KORVAN_VECTOR_CLONES void swap_out(unsigned char* __restrict dst, const Word* __restrict src, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t v = __builtin_bswap64(static_cast<std::uint64_t>(src[i]));
    std::memcpy(dst + i * WORD_BYTES, &v, WORD_BYTES);
  }
}

KORVAN_VECTOR_CLONES void swap_in_place(Word* __restrict w, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) w[i] = static_cast<Word>(__builtin_bswap64(static_cast<std::uint64_t>(w[i])));
}

}  // namespace

void words_from_file(Word* dst, const void* src, std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    swap_in(dst, static_cast<const unsigned char*>(src), count);
  } else if (count > 0) {
    std::memcpy(dst, src, count * WORD_BYTES);
  }
}

void words_to_file(void* dst, const Word* src, std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    swap_out(static_cast<unsigned char*>(dst), src, count);
  } else if (count > 0) {
    std::memcpy(dst, src, count * WORD_BYTES);
  }
}

void words_to_host(std::span<Word> words) {
  if constexpr (std::endian::native == std::endian::little) swap_in_place(words.data(), words.size());
}

// Swapping is its own inverse, so a second call gives back w.
Word char_word_order(Word w) {
  if constexpr (std::endian::native == std::endian::little)
    return std::bit_cast<Word>(__builtin_bswap64(std::bit_cast<std::uint64_t>(w)));
  return w;
}

void record_words_to_file(void* dst, std::span<const Word> words, bool chars) {
  if (words.empty()) return;
  if (chars) {
    // Character words already hold their bytes in file order; a swap would reverse the text within
    // each word.
    std::memcpy(dst, words.data(), words.size() * WORD_BYTES);
  } else {
    words_to_file(dst, words.data(), words.size());
  }
}

void append_record(std::vector<unsigned char>& out, std::span<const Word> words, bool chars) {
  unsigned char marker[MARKER_BYTES];
  store_marker(marker, static_cast<std::uint32_t>(words.size() * WORD_BYTES));
  out.insert(out.end(), marker, marker + MARKER_BYTES);
  // Kept as an offset because resize may move the storage. An empty record adds just its two zero
  // markers.
  const std::size_t at = out.size();
  out.resize(at + words.size() * WORD_BYTES);
  record_words_to_file(out.data() + at, words, chars);
  out.insert(out.end(), marker, marker + MARKER_BYTES);
}

}  // namespace korvan
