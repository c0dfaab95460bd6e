// Interchange words: bit patterns pass unchanged in both directions, except that a negative
// zero is stored, and rewritten on reading, as 0.
#include "packing/ieee.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/process.h"
#include "termination/ending.h"

namespace korvan {
namespace {

constexpr std::uint64_t NEG_ZERO = 0x8000000000000000;

// Patterns that must survive untouched: signed values, infinities, quiet and signalling
// NaNs, subnormals of both signs.
const std::vector<std::uint64_t> PATTERNS = {
    0x3FF0000000000000,
    0xC004000000000000,
    0x7FF0000000000000,
    0xFFF0000000000000,
    0x7FF8000000000000,
    0x7FF0000000000001,
    0xFFF4000000000000,
    0x0000000000000001,
    0x8000000000000001,
    0x0000000000000000,
    0x47D2CED32A16A1B1,
    0x800FFFFFFFFFFFFF,
};

std::vector<double> field_of(const std::vector<std::uint64_t>& patterns) {
  std::vector<double> f;
  for (std::uint64_t p : patterns) f.push_back(std::bit_cast<double>(p));
  return f;
}

TEST(Ieee, PackStoresNegativeZeroAsZeroAndEverythingElseAsIs) {
  std::vector<std::uint64_t> in = PATTERNS;
  in.insert(in.begin() + 3, NEG_ZERO);
  in.push_back(NEG_ZERO);
  for (int k = 0; k < 20; ++k) in.push_back(k % 3 == 0 ? NEG_ZERO : PATTERNS[k % PATTERNS.size()]);
  const std::vector<double> field = field_of(in);
  std::vector<Word> words(in.size() + 1, 77);
  ieeepk(static_cast<Word>(in.size()), field, words);
  for (std::size_t i = 0; i < in.size(); ++i) {
    EXPECT_EQ(static_cast<std::uint64_t>(words[i]), in[i] == NEG_ZERO ? 0 : in[i]) << i;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(field[i]), in[i]) << "field changed at " << i;
  }
  EXPECT_EQ(words.back(), 77);
}

TEST(Ieee, UnpackRewritesNegativeZeroInTheBufferFirst) {
  std::vector<std::uint64_t> in = PATTERNS;
  in.insert(in.begin(), NEG_ZERO);
  for (int k = 0; k < 20; ++k) in.push_back(k % 4 == 1 ? NEG_ZERO : PATTERNS[k % PATTERNS.size()]);
  std::vector<Word> words;
  for (std::uint64_t p : in) words.push_back(static_cast<Word>(p));
  std::vector<double> field(in.size() + 1, 5.0);
  ieeeup(static_cast<Word>(in.size()), field, words);
  for (std::size_t i = 0; i < in.size(); ++i) {
    const std::uint64_t want = in[i] == NEG_ZERO ? 0 : in[i];
    EXPECT_EQ(static_cast<std::uint64_t>(words[i]), want) << i;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(field[i]), want) << i;
  }
  EXPECT_EQ(field.back(), 5.0);
}

// The fused read, sum and write of density 1: each word read as an interchange word (a
// negative zero as 0), added to the sum, the sum written back as an interchange word.
TEST(Ieee, SumReadsAddsAndWritesInterchangeWords) {
  const struct {
    std::uint64_t sum, word, new_sum, new_word;
  } cases[] = {
      {0x3FF4000000000000, 0x4004000000000000, 0x400E000000000000, 0x400E000000000000},  // 1.25 + 2.5
      {0x4000000000000000, NEG_ZERO, 0x4000000000000000, 0x4000000000000000},            // 2 + (-0 read as 0)
      {NEG_ZERO, NEG_ZERO, 0, 0},                                                        // -0 + 0 = 0
      {0xBFF8000000000000, 0x3FF8000000000000, 0, 0},                                    // -1.5 + 1.5 = +0
      {0x0000000000000001, 0x0000000000000001, 0x0000000000000002, 0x0000000000000002},  // subnormals kept
  };
  std::vector<double> sum;
  std::vector<Word> words;
  for (const auto& c : cases) {
    sum.push_back(std::bit_cast<double>(c.sum));
    words.push_back(static_cast<Word>(c.word));
  }
  sum.push_back(9.0);
  words.push_back(77);
  ieee_sum(static_cast<Word>(std::size(cases)), sum, words);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(sum[i]), cases[i].new_sum) << i;
    EXPECT_EQ(static_cast<std::uint64_t>(words[i]), cases[i].new_word) << i;
  }
  EXPECT_EQ(sum.back(), 9.0);
  EXPECT_EQ(words.back(), 77);
}

TEST(Ieee, SingleWords) {
  Word w = 99;
  encodr2(w, -0.0);
  EXPECT_EQ(w, 0);
  encodr2(w, std::bit_cast<double>(std::uint64_t{0x7FF0000000000001}));
  EXPECT_EQ(static_cast<std::uint64_t>(w), 0x7FF0000000000001u);

  double x = 1.0;
  w = static_cast<Word>(NEG_ZERO);
  decodr2(w, x);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(x), 0u);
  w = static_cast<Word>(0xFFF4000000000000);
  decodr2(w, x);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(x), 0xFFF4000000000000u);
}

TEST(Ieee, NoValuesWriteNothing) {
  std::vector<double> field = {3.0};
  std::vector<Word> words = {static_cast<Word>(NEG_ZERO)};
  ieeepk(0, field, words);
  EXPECT_EQ(static_cast<std::uint64_t>(words[0]), NEG_ZERO);
  ieeeup(0, field, words);
  EXPECT_EQ(static_cast<std::uint64_t>(words[0]), NEG_ZERO);
  EXPECT_EQ(field[0], 3.0);
}

// korvan runs with the invalid-operation trap on: moving a signalling NaN must not trip it,
// so the routines make no floating comparison.
TEST(IeeeDeathTest, SignallingNaNsPassUnderTraps) {
  EXPECT_EXIT(
      {
        set_fp_environment();
        std::vector<double> field = field_of(PATTERNS);
        std::vector<Word> words(PATTERNS.size());
        ieeepk(static_cast<Word>(field.size()), field, words);
        ieeeup(static_cast<Word>(field.size()), field, words);
        Word w = 0;
        encodr2(w, field[5]);
        decodr2(w, field[6]);
        std::exit(static_cast<std::uint64_t>(w) == 0x7FF0000000000001u ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace korvan
