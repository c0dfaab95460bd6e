// The layout of a record pair: where each label word lies, the header words and codes of a
// packed data record, the value count, the length of a pair, the capacities and the shape.
//
// A pair is a label record of 8 words and a data record. The label (words 1 to 8, buffer
// indices 0 to 7): kind (name word), step, variable name (name word), level, first and
// second dimension, a kind-specific shape word, packing density (its absolute value counts).
// Data words by density: 0 the words as they are; 1 interchange words (text as it is);
// 2 to 32 XMIN and XMAX ("SPEC": then value 1) as interchange words, then codes of
// 64 div density bits, 2 x (32 div bits) to a word.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "format/kinds.h"
#include "platform/word.h"

namespace korvan {

constexpr int LABEL_WORDS = 8;

// Label words by buffer index (word n of the label is index n - 1).
constexpr std::size_t KIND_WORD = 0;
constexpr std::size_t STEP_WORD = 1;
constexpr std::size_t NAME_WORD = 2;
constexpr std::size_t LEVEL_WORD = 3;
constexpr std::size_t DIM1_WORD = 4;
constexpr std::size_t DIM2_WORD = 5;
constexpr std::size_t SHAPE_WORD = 6;
constexpr std::size_t DENSITY_WORD = 7;

// The header words of a packed data record (density 2 or more), by data index.
constexpr std::size_t XMIN_WORD = 0;
constexpr std::size_t XMAX_WORD = 1;
constexpr std::size_t VALUE1_WORD = 2;  // "SPEC" only: its first value, whole

// Densities a label may hold (by absolute value), and the most a record is written with.
constexpr Word MAX_DENSITY = 32;
constexpr Word MAX_WRITTEN_DENSITY = 4;
// Word 8 lowered to at most MAX_WRITTEN_DENSITY in magnitude, its sign kept.
constexpr Word lowered_density(Word word8) {
  return word8 > MAX_WRITTEN_DENSITY    ? MAX_WRITTEN_DENSITY
         : word8 < -MAX_WRITTEN_DENSITY ? -MAX_WRITTEN_DENSITY
                                        : word8;
}

// korvan's capacities: values per field and data words per record buffer; levels per set.
// The build may raise them for sites with larger grids (CMake KORVAN_MAXX, KORVAN_MAXLEV).
#ifndef KORVAN_MAXX
#define KORVAN_MAXX 18528
#endif
#ifndef KORVAN_MAXLEV
#define KORVAN_MAXLEV 100
#endif
constexpr Word MAXX = KORVAN_MAXX;
constexpr Word MAXLEV = KORVAN_MAXLEV;
static_assert(MAXX >= 18528 && MAXLEV >= 100 && MAXX <= INT64_MAX / MAXLEV, "capacities below korvan's own");

// A "LABL" record always holds 10 words, whatever words 5 and 6 say.
constexpr Word TEXT_LABEL_VALUES = 10;

// A value count or length beyond a word: a record larger than any buffer.
constexpr Word OVERSIZE = INT64_MAX;

// Bits of one code at density 2 to 32, and codes of that width in a half word and a word.
constexpr Word code_bits(Word density) { return 64 / density; }
constexpr Word codes_per_half(Word nbits) { return 32 / nbits; }
constexpr Word codes_per_word(Word nbits) { return 2 * codes_per_half(nbits); }
// Words holding the codes of n values of nbits bits: n / per word, rounded up (down for a
// negative n, so the result is the exact ceiling either way); no sum can overflow.
constexpr Word code_words(Word n, Word nbits) {
  const Word per = codes_per_word(nbits);
  return n / per + (n % per > 0 ? 1 : 0);
}

// The value count NWDS of a label: word 5 x word 6, doubled for "SPEC" and "FOUR", 10 for
// "LABL". False when the product or its doubling does not fit a word.
bool value_count(std::span<const Word> label, Word& NWDS);

// Data words of a record of kind `kind`, NWDS values and density 0 to 32 (the packed
// length; density 0 counts intsize words a value but for "CHAR"). False on overflow.
bool data_words(Word kind, Word NWDS, Word density, Word& words);

// LHEAD: words of the label record, 8 x machine.
Word label_length();

// LEN: words of the pair, label included, in words of the machine. False on overflow.
bool pair_length(Word kind, Word NWDS, Word density, Word& LEN);

// Two labels have one shape when they agree in words 1, 5, 6 and 7.
bool same_shape(std::span<const Word> a, std::span<const Word> b);

}  // namespace korvan
