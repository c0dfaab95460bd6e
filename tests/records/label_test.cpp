// Name words, byte order, reverse, the level correction and the label lines.
#include "records/label.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/wordmodel.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using testkit::label;

// First in the file, so that it runs before anything else has called nc4to8.
TEST(Nc4to8, FirstCallFillsTheWordModel) {
  // Zeroed first, so that the ones expected below can only have been set by the call to nc4to8.
  MACHTYP = {0, 0};
  nc4to8("GRID");
  EXPECT_EQ(MACHTYP.machine, 1);
  EXPECT_EQ(MACHTYP.intsize, 1);
}

TEST(Nc4to8, NameWordsOfTheTable) {
  struct Case {
    const char* name;
    // The first character is the lowest byte: in "SPEC" S is 0x53, then 0x50, 0x45 and 0x43, and
    // four blanks of 0x20 fill the upper half.
    std::uint64_t word;
  } cases[] = {
      {"SPEC", 0x2020202043455053},
      {"FOUR", 0x2020202052554F46},
      {"CHAR", 0x2020202052414843},
      {"LABL", 0x202020204C42414C},
      {"NEXT", 0x202020205458454E},
      {"  -1", 0x20202020312D2020},
      {"    ", 0x2020202020202020},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<std::uint64_t>(nc4to8(c.name)), c.word) << c.name;
    EXPECT_EQ(nc4to8(c.name), testkit::name_word(c.name)) << c.name;
  }
}

TEST(Nc4to8, MemoryBytesAreTheCharactersThenFourBlanks) {
  const Word w = nc4to8("SPEC");
  char bytes[8];
  std::memcpy(bytes, &w, 8);
  EXPECT_EQ(std::string(bytes, 8), "SPEC    ");
  // A name that looks like a number stays text and must not equal the number.
  EXPECT_NE(nc4to8("  -1"), -1);
  EXPECT_NE(nc4to8("Spec"), nc4to8("SPEC"));
}

// The constants in the name table above hold only for this byte order.
TEST(Lendian, TrueOnTheTarget) { EXPECT_TRUE(lendian()); }

TEST(Reverse, EightAndFourBytes) {
  Word w = 0x1122334455667788;
  reverse(w, 8);
  EXPECT_EQ(static_cast<std::uint64_t>(w), 0x8877665544332211u);
  reverse(w, 8);
  EXPECT_EQ(w, 0x1122334455667788);
  // Only the low half 0x55667788 is turned round; the upper four bytes come out as zero.
  reverse(w, 4);
  EXPECT_EQ(w, 0x0000000088776655);
}

TEST(ReverseDeathTest, InvalidByteCountStopsWithStatusZeroAndNoBanner) {
  testkit::ListingCapture listing;
  Word w = 1;
  // The pattern is matched against the child's standard error. The listing stays empty, so the
  // message does not go there.
  EXPECT_EXIT(reverse(w, 3), ::testing::ExitedWithCode(0), "^REVERSE CALLED WITH INVALID NBYTES\n$");
  EXPECT_EQ(listing.text(), "");
}

TEST(LevelCorrection, OnlyLevelsAbove2To31Minus1Change) {
  // Above 2147483647 exactly one 2^32 is taken off, so 2147483648 becomes -2147483648. It is no
  // wrap to 32 bits: INT64_MAX stays far outside that range.
  const Word cases[][2] = {
      {2147483647, 2147483647},
      {2147483648, -2147483648},
      {4294967295, -1},
      {4294967296, 0},
      {-1, -1},
      {INT64_MAX, INT64_MAX - 4294967296},
  };
  for (const auto& c : cases) EXPECT_EQ(level_correction(c[0]), c[1]) << c[0];
}

TEST(IsTextKind, LablAndCharOnly) {
  EXPECT_TRUE(is_text_kind(nc4to8("LABL")));
  EXPECT_TRUE(is_text_kind(nc4to8("CHAR")));
  EXPECT_FALSE(is_text_kind(nc4to8("GRID")));
  EXPECT_FALSE(is_text_kind(nc4to8("char")));
}

// The layouts differ in field widths: the level takes 6 columns in the lblchk and recget lines but
// 10 in the other two.
TEST(LabelLines, EachLayoutMatchesItsMessage) {
  const auto bad = label("GRID", 6, "TEMP", 1000, 2, 1, 0, 40);
  EXPECT_EQ(lblchk_label_line(bad), " GRID         6  TEMP  1000     2     1     0    40");

  const auto grid = label("GRID", 6, "TEMP", 1000, 200, 100, 0, 1);
  EXPECT_EQ(prtlab_label_line(grid), " GRID         6  TEMP      1000     200     100       0       1");
  EXPECT_EQ(recget_label_line(grid), "0GRID         6  TEMP  1000   200   100     0     1");

  const auto first = label("GRID", 6, "TEMP", 1000, 10, 5, 0, 2);
  EXPECT_EQ(driver_label_line(first), " GRID         6  TEMP      1000    10     5     0     2");
}

TEST(LabelLines, TooWideNumbersPrintAsAsterisks) {
  // A number is replaced only when its own field is too narrow, sign included: -123456789 has 10
  // characters and fits prtlab's level field, but not the 6 columns of lblchk.
  const auto wide = label("GRID", 12345678901, "TEMP", -123456789, 123456789, 99999999, -12345678, 1);
  EXPECT_EQ(prtlab_label_line(wide), " GRID**********  TEMP-123456789********99999999********       1");
  EXPECT_EQ(lblchk_label_line(wide), " GRID**********  TEMP************************     1");
}

}  // namespace
}  // namespace korvan
