// The record format's rules: codes per word, value count, packed length, shape.
#include "records/format.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/wordmodel.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using testkit::label;

// Checks the arithmetic that turns a label into record sizes. The kind, dimensions and density
// give a value count through value_count. From that count data_words gets the packed size, and
// pair_length adds the 8 label words and scales the sum by MACHTYP.machine. That global is shared
// by the tests, so those asking for a length set it first and put 1 back. A count or length too
// big for a Word is refused with false.
TEST(Format, CodeWidthAndCodesPerWordByDensity) {
  // Density d: codes of 64 div d bits, two halves of 32 div bits codes each.
  const struct {
    Word density, bits, per_word;
  } cases[] = {{2, 32, 2}, {3, 21, 2}, {4, 16, 4}, {5, 12, 4}, {6, 10, 6}, {7, 9, 6}, {8, 8, 8}, {9, 7, 8}, {10, 6, 10},
      {11, 5, 12}, {12, 5, 12}, {13, 4, 16}, {16, 4, 16}, {17, 3, 20}, {21, 3, 20}, {22, 2, 32}, {32, 2, 32}};
  for (const auto& c : cases) {
    EXPECT_EQ(code_bits(c.density), c.bits) << "density " << c.density;
    EXPECT_EQ(codes_per_word(c.bits), c.per_word) << "density " << c.density;
  }
  // Rounded up to whole words; an empty field takes none.
  EXPECT_EQ(code_words(0, 16), 0);
  EXPECT_EQ(code_words(1, 16), 1);
  EXPECT_EQ(code_words(4, 16), 1);
  EXPECT_EQ(code_words(5, 16), 2);
  // INT64_MAX / 32 leaves 31 over, hence the extra word. Rounding up by adding 31 first would
  // overflow here.
  EXPECT_EQ(code_words(INT64_MAX, 2), INT64_MAX / 32 + 1);
}

struct LengthCase {
  const char* what;
  testkit::Label l;
  Word NWDS, data, LEN;  // LEN on a 64-bit word machine
};

TEST(Format, ValueCountAndPackedLengthByKind) {
  MACHTYP = {1, 1};
  // SPEC 2 x 1 at density 2 has 2 x 2 x 1 = 4 values: 3 header words hold the first, 3 codes at 2
  // a word take 2 more, so data is 5 and LEN 5 + 8 = 13.
  const LengthCase cases[] = {
      {"grid, density 1: one word a value", label("GRID", 6, "TEMP", 1000, 3, 2, 0, 1), 6, 6, 14},
      {"grid, density 0", label("GRID", 6, "TEMP", 1000, 3, 2, 0, 0), 6, 6, 14},
      {"grid 10 x 5, density 2: XMIN, XMAX, 25 words of 2 codes", label("GRID", 6, "TEMP", 1000, 10, 5, 0, 2), 50, 27,
          35},
      {"SPEC kind 2 x 1, density 2: 4 values, value 1 whole, 3 codes", label("SPEC", 6, "VORT", 1000, 2, 1, 0, 2), 4, 5,
          13},
      {"SPEC kind without values keeps its 3 header words", label("SPEC", 6, "VORT", 1000, 0, 1, 0, 2), 0, 3, 11},
      {"four 2 x 3, density 4: 12 values of 16 bits", label("FOUR", 6, "VORT", 1000, 2, 3, 0, 4), 12, 5, 13},
      {"labl: always 10 words", label("LABL", 0, "NOTE", 0, 99, 99, 0, 1), 10, 10, 18},
      {"char, density 0", label("CHAR", 0, "NOTE", 0, 2, 1, 0, 0), 2, 2, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Word kind = c.l[KIND_WORD], density = c.l[DENSITY_WORD];
    Word NWDS = 0, data = 0, LEN = 0;
    ASSERT_TRUE(value_count(c.l, NWDS));
    EXPECT_EQ(NWDS, c.NWDS);
    ASSERT_TRUE(data_words(kind, NWDS, density, data));
    EXPECT_EQ(data, c.data);
    ASSERT_TRUE(pair_length(kind, NWDS, density, LEN));
    EXPECT_EQ(LEN, c.LEN);
    // On a machine of 32-bit words every length in words doubles.
    MACHTYP.machine = 2;
    ASSERT_TRUE(pair_length(kind, NWDS, density, LEN));
    EXPECT_EQ(LEN, 2 * c.LEN);
    MACHTYP.machine = 1;
  }
}

TEST(Format, CountsAndLengthsThatDoNotFitAWordAreRefused) {
  MACHTYP = {1, 1};
  Word NWDS = 0, LEN = 0;
  EXPECT_FALSE(value_count(label("GRID", 6, "TEMP", 1000, INT64_MAX, 2, 0, 1), NWDS));
  // The dimensions multiply to 2^62, which fits; it is the doubling for SPEC that overflows.
  EXPECT_FALSE(value_count(label("SPEC", 6, "TEMP", 1000, INT64_MAX / 2 + 1, 1, 0, 2), NWDS));
  // Adding the 8 label words to INT64_MAX - 7 goes one past the largest Word.
  EXPECT_FALSE(pair_length(testkit::name_word("GRID"), INT64_MAX - 7, 1, LEN));
  // Taking the whole first value off the count, INT64_MIN - 1, has no result in a Word.
  EXPECT_FALSE(pair_length(testkit::name_word("SPEC"), INT64_MIN, 2, LEN));
  MACHTYP.machine = 2;
  // 2^62 - 1 values plus the label still fit; only the doubling for 32-bit words overflows.
  EXPECT_FALSE(pair_length(testkit::name_word("GRID"), INT64_MAX / 2, 1, LEN));
  MACHTYP.machine = 1;
}

TEST(Format, ShapeIsKindDimensionsAndWordSeven) {
  const auto base = label("GRID", 6, "TEMP", 1000, 3, 2, 0, 1);
  for (std::size_t w = 0; w < LABEL_WORDS; ++w) {
    auto other = base;
    other[w] += 1;
    const bool shape_word = w == KIND_WORD || w == DIM1_WORD || w == DIM2_WORD || w == SHAPE_WORD;
    EXPECT_EQ(same_shape(base, other), !shape_word) << "word " << w + 1;
  }
}

}  // namespace
}  // namespace korvan
