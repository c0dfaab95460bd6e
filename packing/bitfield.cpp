// pack_bit_fields and unpack_bit_fields, the cores of sbytesb and gbytesb
// (packing/historic.cpp): values of nbits bits, one per word, to and from packed 64-bit words.
//
// Layout of a packed word (bit 63 the most significant): two 32-bit halves, each holding
// npack32 = 32 div nbits fields. The s-th value of a half (s = 0 .. npack32-1) has its least
// significant bit at bit (npack32-1-s)*nbits of the half; the upper half holds the first
// npack32 values of the word. Unused top bits of each half, and the positions after the
// last value of a field, are 0. At most 31 bits of a value are kept.
#include "packing/core.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "format/layout.h"
#include "packing/vectorise.h"

namespace korvan {

namespace {

constexpr std::uint64_t field_mask(Word nbits) { return (std::uint64_t{1} << (nbits < 31 ? nbits : 31)) - 1; }

// Whole packed words: the width is a template argument so that every shift is a constant,
// and words go in chunks of a fixed count so that the loop over them vectorises.
constexpr Word CHUNK = 8;

template <int NBITS>
inline Word pack_word(const Word* v) {
  constexpr int NP32 = codes_per_half(NBITS);
  constexpr std::uint64_t MASK = field_mask(NBITS);
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  for (int s = 0; s < NP32; ++s) {
    hi |= (static_cast<std::uint64_t>(v[s]) & MASK) << ((NP32 - 1 - s) * NBITS);
    lo |= (static_cast<std::uint64_t>(v[NP32 + s]) & MASK) << ((NP32 - 1 - s) * NBITS);
  }
  return static_cast<Word>((hi << 32) | lo);
}

template <int NBITS>
inline void unpack_word(Word word, Word* v) {
  constexpr int NP32 = codes_per_half(NBITS);
  constexpr std::uint64_t MASK = field_mask(NBITS);
  const std::uint64_t hi = static_cast<std::uint64_t>(word) >> 32;
  const std::uint64_t lo = static_cast<std::uint64_t>(word) & 0xFFFFFFFFu;
  for (int s = 0; s < NP32; ++s) {
    v[s] = static_cast<Word>((hi >> ((NP32 - 1 - s) * NBITS)) & MASK);
    v[NP32 + s] = static_cast<Word>((lo >> ((NP32 - 1 - s) * NBITS)) & MASK);
  }
}

template <int NBITS>
KORVAN_VECTOR_CLONES void pack_words(Word* __restrict out, const Word* __restrict in, Word nwords) {
  constexpr Word NP64 = codes_per_word(NBITS);
  Word k = 0;
  for (; k + CHUNK <= nwords; k += CHUNK)
    for (Word c = 0; c < CHUNK; ++c) out[k + c] = pack_word<NBITS>(in + (k + c) * NP64);
  for (; k < nwords; ++k) out[k] = pack_word<NBITS>(in + k * NP64);
}

// Four fields per word (widths 11 to 16): each word is spread over four lanes and each lane
// shifted by its own amount, so the fields come out in order with no shuffling of lanes.
typedef std::uint64_t Quad __attribute__((vector_size(32)));

template <int NBITS>
inline void unpack_quads(const Word* __restrict in, Word* __restrict out, Word nwords) {
  constexpr std::uint64_t MASK = field_mask(NBITS);
  constexpr Quad SHIFT = {32 + NBITS, 32, NBITS, 0};
  Word k = 0;
  for (; k + 4 <= nwords; k += 4) {
#pragma GCC unroll 4
    for (Word c = 0; c < 4; ++c) {
      const auto w = static_cast<std::uint64_t>(in[k + c]);
      const Quad v = (Quad{w, w, w, w} >> SHIFT) & MASK;
      std::memcpy(out + 4 * (k + c), &v, sizeof v);
    }
  }
  for (; k < nwords; ++k) {
    const auto w = static_cast<std::uint64_t>(in[k]);
    const Quad v = (Quad{w, w, w, w} >> SHIFT) & MASK;
    std::memcpy(out + 4 * k, &v, sizeof v);
  }
}

template <int NBITS>
KORVAN_VECTOR_CLONES void unpack_words(const Word* __restrict in, Word* __restrict out, Word nwords) {
  constexpr Word NP64 = codes_per_word(NBITS);
  if constexpr (NP64 == 4) {
    unpack_quads<NBITS>(in, out, nwords);
  } else {
    Word k = 0;
    for (; k + CHUNK <= nwords; k += CHUNK)
      for (Word c = 0; c < CHUNK; ++c) unpack_word<NBITS>(in[k + c], out + (k + c) * NP64);
    for (; k < nwords; ++k) unpack_word<NBITS>(in[k], out + k * NP64);
  }
}

using PackWords = void (*)(Word*, const Word*, Word);
using UnpackWords = void (*)(const Word*, Word*, Word);

template <int... N>
constexpr std::array<PackWords, sizeof...(N)> pack_table(std::integer_sequence<int, N...>) {
  return {&pack_words<N + 1>...};
}
template <int... N>
constexpr std::array<UnpackWords, sizeof...(N)> unpack_table(std::integer_sequence<int, N...>) {
  return {&unpack_words<N + 1>...};
}

// Indexed by nbits - 1, for nbits 1 to 32.
constexpr auto PACK_WORDS = pack_table(std::make_integer_sequence<int, 32>{});
constexpr auto UNPACK_WORDS = unpack_table(std::make_integer_sequence<int, 32>{});

// Left shift of position p (0 .. npack64-1) within a packed word.
Word position_shift(Word p, Word npack32, Word nbits) {
  const Word half = p < npack32 ? 32 : 0;
  return half + (npack32 - 1 - p % npack32) * nbits;
}

// A width outside 1 to 32 never comes from pavolk; above 32 is the error the routines
// report, and 0 or less would divide by zero, so it is refused the same way.
Status check_width(Word nbits) {
  if (nbits > 32) return failure(Fault::width_above_32, "NBITS > 32");
  if (nbits < 1) return failure(Fault::width_too_small, "NBITS < 1");
  return {};
}

// Where idim values of nbits bits lie: npack32 per half word, npack64 per word, `full`
// complete words and `rest` values in the last one. Both arrays must hold their part.
struct Layout {
  Word npack32;
  Word npack64;
  Word full;
  Word rest;
};

Status layout(Word nbits, Word idim, std::size_t values, std::size_t words, Layout& l) {
  const Word npack32 = codes_per_half(nbits);
  const Word npack64 = codes_per_word(nbits);
  l = Layout{npack32, npack64, idim / npack64, idim % npack64};
  const Word len64 = code_words(idim, nbits);
  if (static_cast<std::size_t>(idim) > values || static_cast<std::size_t>(len64) > words)
    return failure(Fault::arrays_too_short, "more values or words than the arrays hold");
  return {};
}

}  // namespace

Status pack_bit_fields(std::span<Word> jpak, std::span<const Word> j, Word nbits, Word idim) {
  if (Status s = check_width(nbits); !s) return s;
  if (idim <= 0) return {};
  Layout l{};
  if (Status s = layout(nbits, idim, j.size(), jpak.size(), l); !s) return s;
  const auto [npack32, npack64, full, rest] = l;

  PACK_WORDS[nbits - 1](jpak.data(), j.data(), full);
  if (rest != 0) {
    const std::uint64_t mask = field_mask(nbits);
    std::uint64_t w = 0;
    for (Word p = 0; p < rest; ++p)
      w |= (static_cast<std::uint64_t>(j[full * npack64 + p]) & mask) << position_shift(p, npack32, nbits);
    jpak[full] = static_cast<Word>(w);
  }
  return {};
}

Status unpack_bit_fields(std::span<const Word> jpak, std::span<Word> j, Word nbits, Word idim) {
  if (Status s = check_width(nbits); !s) return s;
  if (idim <= 0) return {};
  Layout l{};
  if (Status s = layout(nbits, idim, j.size(), jpak.size(), l); !s) return s;
  const auto [npack32, npack64, full, rest] = l;

  UNPACK_WORDS[nbits - 1](jpak.data(), j.data(), full);
  if (rest != 0) {
    const std::uint64_t mask = field_mask(nbits);
    const std::uint64_t w = static_cast<std::uint64_t>(jpak[full]);
    for (Word p = 0; p < rest; ++p)
      j[full * npack64 + p] = static_cast<Word>((w >> position_shift(p, npack32, nbits)) & mask);
  }
  return {};
}

}  // namespace korvan
