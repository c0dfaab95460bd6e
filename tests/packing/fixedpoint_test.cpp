// pavolk: fields whose codes are known, the constant-field and test rules, the extremes' tie rule, and the
// blocked routine against an element-by-element reference, all compared bit for bit.
#include "packing/fixedpoint.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "packing/bitfield.h"
#include "platform/process.h"
#include "platform/units.h"
#include "support/testkit.h"
#include "termination/ending.h"
#include "termination/xit.h"

namespace korvan {
namespace {

using testkit::bits;

std::size_t packed_words(std::size_t n, Word nbits) {
  const std::size_t per = 2 * static_cast<std::size_t>(32 / nbits);
  return (n + per - 1) / per;
}

struct Packed {
  std::vector<Word> words;
  std::vector<double> x;
  double xmin;
  double xmax;
};

Packed pack(std::vector<double> x, Word nbits) {
  Packed p{std::vector<Word>(packed_words(x.size(), nbits), 0x5A5A), std::move(x), 0.0, 0.0};
  pavolk(p.x, p.words, static_cast<Word>(p.x.size()), nbits, p.xmin, p.xmax, 1);
  return p;
}

std::vector<double> unpack(const std::vector<Word>& words, std::size_t n, Word nbits, double& xmin, double& xmax) {
  std::vector<double> x(n, -7.0);
  std::vector<Word> in = words;
  pavolk(x, in, static_cast<Word>(n), nbits, xmin, xmax, -1);
  return x;
}

void expect_same_bits(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(bits(got[i]), bits(want[i])) << what << ", value " << i << ": " << got[i] << " vs " << want[i];
}

// The routine as defined value by value, computed apart from the codecs.
Packed reference_pack(std::vector<double> x, Word nbits) {
  testkit::FixedPoint p = testkit::fixed_point(std::move(x), nbits);
  return {std::move(p.words), std::move(p.x), p.xmin, p.xmax};
}

TEST(Pavolk, FieldsOfKnownCodesPackToTheseWordsAndValues) {
  struct Case {
    Word nbits;
    std::vector<double> in;
    std::vector<std::uint64_t> words;
    std::vector<double> out;
  };
  const Case cases[] = {
      {16, {0.0, 1.0, 2.5, 10.0, 5.0}, {0x0000199A4000FFFF, 0x8000000000000000},
          {0.0, 1.0000762951094835, 2.5000381475547417, 10.0, 5.0000762951094835}},
      {32, {-1.0, 0.0, 1.0}, {0x0000000040000000, 0x7FFFFFFF00000000}, {-1.0, 4.656612873077393e-10, 1.0}},
  };
  for (const auto& c : cases) {
    const Packed p = pack(c.in, c.nbits);
    ASSERT_EQ(p.words.size(), c.words.size());
    for (std::size_t k = 0; k < c.words.size(); ++k)
      EXPECT_EQ(static_cast<std::uint64_t>(p.words[k]), c.words[k]) << c.nbits << " bits, word " << k;
    expect_same_bits(p.x, c.out, "quantised field");
    EXPECT_EQ(bits(p.xmin), bits(c.in.front()));
    double xmin = p.xmin, xmax = p.xmax;
    expect_same_bits(unpack(p.words, c.in.size(), c.nbits, xmin, xmax), c.out, "unpacked field");
  }
}

// Code 65535 rebuilds as -0.10000000000000009; the test rule gives back the maximum itself.
TEST(Pavolk, TestRuleSnapsTheTopCodeToTheMaximum) {
  const double unsnapped = 65535.0 * ((-0.1 - -1.2) / 65535.0) + -1.2;
  ASSERT_EQ(bits(unsnapped), bits(-0.10000000000000009));
  const Packed p = pack({-1.2, -0.1}, 16);
  expect_same_bits(p.x, {-1.2, -0.1}, "quantised field");
}

TEST(Pavolk, ConstantFields) {
  struct Case {
    std::vector<double> in;
    double value;
  };
  const Case cases[] = {
      {{3.5, 3.5, 3.5}, 3.5},
      {{0.0, 5.0e-39, 5.0e-39}, 0.0},
      {{-1.0e-39, 2.0e-39}, -1.0e-39},  // |xmax| >= |xmin|: xmin kept
      {{-2.0e-39, 1.0e-39}, 1.0e-39},   // otherwise xmax kept
      {{-3.0e-39, -1.0e-39}, -1.0e-39},
  };
  for (const auto& c : cases) {
    const Packed p = pack(c.in, 16);
    EXPECT_EQ(bits(p.xmin), bits(c.value)) << c.value;
    EXPECT_EQ(bits(p.xmax), bits(c.value)) << c.value;
    for (Word w : p.words) EXPECT_EQ(w, 0);
    expect_same_bits(p.x, std::vector<double>(c.in.size(), c.value), "constant field");
  }
  // Unpacking: the header values alone decide, whatever the packed words hold.
  double xmin = -1.0e-39, xmax = 2.0e-39;
  const std::vector<double> x = unpack({0x123456789ABCDEF0}, 4, 16, xmin, xmax);
  EXPECT_EQ(bits(xmin), bits(-1.0e-39));
  EXPECT_EQ(bits(xmax), bits(-1.0e-39));
  expect_same_bits(x, std::vector<double>(4, -1.0e-39), "constant field unpacked");
}

TEST(Pavolk, ExtremesOutsideTheStartingBounds) {
  // Values of 5.0e38 raise xmax but never set xmin, so the field is not constant.
  const Packed p = pack({5.0e38, 5.0e38, 5.0e38, 5.0e38, 5.0e38}, 16);
  EXPECT_EQ(bits(p.xmin), Word{0x47D2CED32A16A1B1});  // 1.0e38
  EXPECT_EQ(bits(p.xmax), bits(5.0e38));
  ASSERT_EQ(p.words.size(), 2u);  // every code is 65535
  EXPECT_EQ(static_cast<std::uint64_t>(p.words[0]), 0xFFFFFFFFFFFFFFFFu);
  EXPECT_EQ(static_cast<std::uint64_t>(p.words[1]), 0xFFFF000000000000u);
  expect_same_bits(p.x, std::vector<double>(5, 5.0e38), "quantised field");

  const Packed none = pack({}, 16);
  EXPECT_EQ(bits(none.xmin), Word{0x47D2CED32A16A1B1});
  EXPECT_EQ(bits(none.xmax), bits(-1.0e38));
  EXPECT_TRUE(none.words.empty());
}

// The first of equal extremes wins: the signs of zeros come out as a scan leaves them, also
// when the first zero lies in a later lane than another zero of the other sign.
TEST(Pavolk, FirstOfEqualExtremesWins) {
  struct Case {
    std::vector<double> in;
    double xmin;
    double xmax;
  };
  const Case cases[] = {
      {{-0.0, 0.0, 1.0}, -0.0, 1.0},
      {{0.0, -0.0, 1.0}, 0.0, 1.0},
      {{-1.0, 0.0, -0.0}, -1.0, 0.0},
      {{5, 6, 7, 8, 9, 10, -0.0, 11, 0.0, 12, 13, 14, 15, 16, 17, 18}, -0.0, 18.0},
      {{5, 6, 7, 8, 9, 10, 0.0, 11, -0.0, 12, 13, 14, 15, 16, 17, 18}, 0.0, 18.0},
      {{-5, -6, -7, -8, -9, -10, -0.0, -11, 0.0, -12, -13, -14, -15, -16, -17, -18}, -18.0, -0.0},
  };
  for (const auto& c : cases) {
    const Packed p = pack(c.in, 16);
    EXPECT_EQ(bits(p.xmin), bits(c.xmin)) << c.in.size() << " values";
    EXPECT_EQ(bits(p.xmax), bits(c.xmax)) << c.in.size() << " values";
  }
}

// Fields larger than one work block, with repeated values, signed zeros and codes that fall
// exactly on a rounding tie, at every width class the records use.
TEST(Pavolk, BlockedRoutineMatchesTheValueByValueDefinition) {
  std::mt19937_64 rng(20240611);
  for (Word nbits : {2, 3, 5, 8, 12, 16, 21, 31, 32}) {
    for (std::size_t n :
        {std::size_t{1}, std::size_t{7}, std::size_t{479}, std::size_t{480}, std::size_t{481}, std::size_t{4001}}) {
      std::vector<double> x(n);
      std::uniform_int_distribution<int> pick(0, 9);
      for (double& v : x) {
        switch (pick(rng)) {
          case 0: v = 0.0; break;
          case 1: v = -0.0; break;
          case 2: v = 100.0; break;
          case 3: v = -37.25; break;
          case 4: v = static_cast<double>(rng() % 65536) + 0.5; break;  // ties when range is 2^k - 1
          default: v = std::ldexp(static_cast<double>(rng() >> 11), -53) * 200.0 - 100.0;
        }
      }
      const Packed want = reference_pack(x, nbits);
      const Packed got = pack(x, nbits);
      ASSERT_EQ(bits(got.xmin), bits(want.xmin)) << nbits << " bits, " << n << " values";
      ASSERT_EQ(bits(got.xmax), bits(want.xmax)) << nbits << " bits, " << n << " values";
      ASSERT_EQ(got.words, want.words) << nbits << " bits, " << n << " values";
      expect_same_bits(got.x, want.x, "quantised field");
      double xmin = got.xmin, xmax = got.xmax;
      expect_same_bits(unpack(got.words, n, nbits, xmin, xmax), want.x, "unpacked field");
    }
  }
  // Exact ties: range 65535 makes xscal 1, so k + 0.5 lies half way between codes k and k + 1.
  std::vector<double> ties = {0.0, 65535.0};
  for (int k = 0; k < 2000; ++k) ties.push_back(static_cast<double>(rng() % 65535) + 0.5);
  const Packed want = reference_pack(ties, 16);
  const Packed got = pack(ties, 16);
  EXPECT_EQ(got.words, want.words);
  expect_same_bits(got.x, want.x, "ties");
}

// A value that is not a number has no defined result; it must not crash the run when no
// trap is set (korvan's invalid-operation trap ends the run at the first comparison).
TEST(Pavolk, NotANumberGetsCodeZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Packed p = pack({1.0, nan, 3.0}, 16);
  EXPECT_EQ(bits(p.xmin), bits(1.0));
  EXPECT_EQ(bits(p.xmax), bits(3.0));
  expect_same_bits(p.x, {1.0, 1.0, 3.0}, "quantised field");
}

bool aborts(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT; }

void pack_with_width(Word nbits) {
  std::vector<double> x(4, 1.0);
  std::vector<Word> words(4, 0);
  double xmin = 0.0;
  double xmax = 0.0;
  pavolk(x, words, 4, nbits, xmin, xmax, 1);
}

// Ordinary fields, subnormal constants and values beyond 1.0e38 raise no trapped exception
// (korvan runs with overflow, division by zero and invalid operations trapped).
TEST(PavolkDeathTest, OrdinaryFieldsRunUnderTraps) {
  EXPECT_EXIT(
      {
        set_fp_environment();
        for (const std::vector<double>& in :
            std::vector<std::vector<double>>{{0.0, 1.0, 2.5, 10.0, 5.0}, {0.0, 5.0e-39}, {-1.0e-39, 2.0e-39},
                {5.0e38, 5.0e38}, {-1.2, -0.1}, {}, std::vector<double>(1000, -0.0)}) {
          for (Word nbits : {2, 16, 21, 32}) {
            Packed p = pack(in, nbits);
            unpack(p.words, in.size(), nbits, p.xmin, p.xmax);
          }
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

TEST(PavolkDeathTest, WidthsOutsideTwoTo32EndTheRun) {
  struct Case {
    Word nbits;
    Word status;
  };
  for (const Case c : {Case{33, -1}, Case{64, -1}, Case{1, -2}, Case{0, -2}, Case{-5, -2}}) {
    testkit::TempDir dir;
    const std::string listing = dir.file("run.lst");
    EXPECT_EXIT(
        {
          unit_open(6, listing, Form::formatted, OpenStatus::unknown);
          pack_with_width(c.nbits);
        },
        aborts, "^abort: ");
    EXPECT_EQ(testkit::read_file(listing), status_banner("PAVOLK", c.status) + "\n") << c.nbits;
  }
}

}  // namespace
}  // namespace korvan
