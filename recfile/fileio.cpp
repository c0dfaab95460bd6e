// The byte order of the file form and the word model's set-up.
#include "recfile/fileio.h"

#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/vectorise.h"
#include "records/label.h"

namespace korvan::recfile {

// Converts between the big-endian bytes of a record file and the host's words, and runs the word
// model's set-up once however many threads ask for it. Markers are built and split by shifts, so
// load_be32 and store_be32 need no test of the host's byte order. Runs of words go through the
// swap loops, which a big-endian host skips or replaces by a plain copy; doubles also get their
// negative zeros folded.
void start_word_model() {
  static std::once_flag once;
  std::call_once(once, [] { (void)nc4to8("    "); });
}

std::uint32_t load_be32(const unsigned char* p) {
  // Each byte is widened before its shift: a byte of 0x80 or more, promoted to int and shifted by
  // 24, would reach the sign bit. Bytes 00 00 00 40 give 64.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

void store_be32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

namespace {

// One pass the compiler turns into vector byte shuffles.
KORVAN_VECTOR_CLONES void swap_words(Word* __restrict w, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) w[i] = static_cast<Word>(__builtin_bswap64(static_cast<std::uint64_t>(w[i])));
}

KORVAN_VECTOR_CLONES void swap_words_to(unsigned char* __restrict dst, const Word* __restrict src, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t v = __builtin_bswap64(static_cast<std::uint64_t>(src[i]));
    std::memcpy(dst + i * 8, &v, 8);
  }
}

KORVAN_VECTOR_CLONES void interchange_in_place(unsigned char* __restrict bytes, std::size_t n) {
  constexpr std::uint64_t NEGATIVE_ZERO = 0x8000000000000000ULL;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t v;
    std::memcpy(&v, bytes + i * 8, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    // The test needs host-order bits, so it follows the swap. Comparing integers rather than
    // doubles leaves other bit patterns, NaNs included, untouched.
    v = v == NEGATIVE_ZERO ? 0 : v;
    std::memcpy(bytes + i * 8, &v, 8);
  }
}

}  // namespace

void swap_to_host(std::span<Word> words) {
  if constexpr (std::endian::native == std::endian::little) swap_words(words.data(), words.size());
}

void store_words(unsigned char* dst, std::span<const Word> words) {
  if constexpr (std::endian::native == std::endian::little) {
    swap_words_to(dst, words.data(), words.size());
  } else {
    std::memcpy(dst, words.data(), words.size() * 8);
  }
}

void interchange_from_file(std::span<double> values) {
  // The doubles' storage holds file words: its bytes are rewritten as host doubles.
  interchange_in_place(reinterpret_cast<unsigned char*>(values.data()), values.size());
}

void reverse_char_word(Word& w) {
  if constexpr (std::endian::native == std::endian::little) {
    w = std::bit_cast<Word>(__builtin_bswap64(std::bit_cast<std::uint64_t>(w)));
  }
}

}  // namespace korvan::recfile
