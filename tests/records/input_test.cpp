// Record pair input: rdbuf, rdskip, lblchk's lengths and every fbuffin mode and result.
#include "records/input.h"

#include <gtest/gtest.h>

#include <bit>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "records/format.h"
#include "records/label.h"
#include "records/record_file.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using testkit::label;
using testkit::ListingCapture;
using testkit::RecordBytes;
using testkit::RecordFile;

// Runs the record readers over files built byte by byte, sound and damaged, and checks results,
// buffers and printed lines. RecordBytes makes the bytes, RecordFile puts them at a unit, and
// ListingCapture collects what is printed. fbuffin reads a label into the first 8 words, gets the
// pair's length from lblchk and then reads the data behind it. K tells the outcome: -2 filled
// exactly or label only, -1 room left, 0 end of file, 1 buffer too small, 2 damaged. Calls share
// the unit's position, so their order within a test matters.
constexpr const char* TOO_SMALL = "WARNING: SPECIFIED SIZE OF BUFFER ARRAY TOO SMALL";
constexpr const char* READ_ERROR = "WARNING: ERROR OCCURRED DURING READ";
constexpr const char* UNEXPECTED_END = "WARNING: UNEXPECTED END OF FILE";

using testkit::bits;

// ---------------------------------------------------------------------------------------
// lblchk

struct LengthCase {
  const char* what;
  testkit::Label l;
  // LEN counts the 8 label words too. NPACK is the density without its sign, and a count or length
  // that does not fit a Word is expected as OVERSIZE.
  Word LEN, NWDS, NPACK;
};

TEST(Lblchk, LengthsByKindAndDensity) {
  // SPEC at density 4 has 2 x 3 x 2 = 12 values: 8 label words, 3 header words and 11 codes at 4 a
  // word, 3 words, make 14. FOUR has one header word less and 12 codes, also 3 words, so 13.
  // Negative counts are not refused: -3 values give 8 - 3 = 5 unpacked, and 8 + 2 - 1 = 9 at
  // density 2, where -3 / 2 is cut towards zero.
  const LengthCase cases[] = {
      {"density 1, 2 values", label("GRID", 6, "TEMP", 1000, 2, 1, 0, 1), 10, 2, 1},
      {"density 0, 6 values", label("GRID", 6, "TEMP", 1000, 3, 2, 0, 0), 14, 6, 0},
      {"density -1 is 1", label("GRID", 6, "TEMP", 1000, 3, 2, 0, -1), 14, 6, 1},
      {"density 2, 5 values", label("GRID", 0, "TEMP", 0, 5, 1, 0, 2), 13, 5, 2},
      {"density 3 as 2", label("GRID", 0, "TEMP", 0, 5, 1, 0, 3), 13, 5, 3},
      {"density -2 as 2", label("GRID", 0, "TEMP", 0, 5, 1, 0, -2), 13, 5, 2},
      {"SPEC density 4", label("SPEC", 0, "TEMP", 0, 3, 2, 7, 4), 14, 12, 4},
      {"FOUR density 4", label("FOUR", 0, "TEMP", 0, 3, 2, 7, 4), 13, 12, 4},
      {"SPEC density 1", label("SPEC", 0, "TEMP", 0, 3, 2, 7, 1), 20, 12, 1},
      {"SPEC no values, density 2", label("SPEC", 0, "TEMP", 0, 0, 5, 0, 2), 11, 0, 2},
      {"no values, density 2", label("GRID", 0, "TEMP", 0, 0, 5, 0, 2), 10, 0, 2},
      {"LABL no dimensions", label("LABL", 0, "TEXT", 0, 0, 0, 0, 0), 18, 10, 0},
      {"LABL dimensions ignored", label("LABL", 0, "TEXT", 0, INT64_MAX, INT64_MAX, 0, 1), 18, 10, 1},
      {"CHAR density 0", label("CHAR", 0, "TEXT", 0, 2, 1, 0, 0), 10, 2, 0},
      {"density 32, 64 values", label("GRID", 0, "TEMP", 0, 64, 1, 0, 32), 12, 64, 32},
      {"negative count", label("GRID", 0, "TEMP", 0, -3, 1, 0, 1), 5, -3, 1},
      {"negative count, density 2", label("GRID", 0, "TEMP", 0, -3, 1, 0, 2), 9, -3, 2},
      {"product overflows", label("GRID", 0, "TEMP", 0, INT64_MAX, 2, 0, 1), OVERSIZE, OVERSIZE, 1},
      {"negative product overflows", label("GRID", 0, "TEMP", 0, INT64_MIN, 2, 0, 1), OVERSIZE, OVERSIZE, 1},
      {"SPEC doubling overflows", label("SPEC", 0, "TEMP", 0, Word{1} << 62, 1, 0, 2), OVERSIZE, OVERSIZE, 2},
      {"length overflows", label("GRID", 0, "TEMP", 0, INT64_MAX, 1, 0, 0), OVERSIZE, OVERSIZE, 0},
      {"largest count that fits", label("GRID", 0, "TEMP", 0, INT64_MAX - 8, 1, 0, 1), INT64_MAX, INT64_MAX - 8, 1},
      {"SPEC count - 1 overflows", label("SPEC", 0, "TEMP", 0, INT64_MIN / 2, 1, 0, 2), OVERSIZE, OVERSIZE, 2},
      {"huge count packed", label("GRID", 0, "TEMP", 0, INT64_MAX, 1, 0, 2), 10 + INT64_MAX / 2 + 1, INT64_MAX, 2},
  };
  for (const auto& c : cases) {
    // No case expects -99, so a result that lblchk leaves unset shows up.
    Word LEN = -99, NWDS = -99, NPACK = -99;
    lblchk(LEN, NWDS, NPACK, c.l);
    EXPECT_EQ(LEN, c.LEN) << c.what;
    EXPECT_EQ(NWDS, c.NWDS) << c.what;
    EXPECT_EQ(NPACK, c.NPACK) << c.what;
  }
}

TEST(Lblchk, ValuesPerWordByDensity) {
  // NPACK64 for densities 2 to 32, measured through LEN = 10 + ceil(96 / NPACK64).
  const Word npack64[33] = {0, 0, 2, 2, 4, 4, 6, 6, 8, 8, 10, 12, 12, 16, 16, 16, 16, 20, 20, 20, 20, 20, 32, 32, 32,
      32, 32, 32, 32, 32, 32, 32, 32};
  for (Word d = 2; d <= 32; ++d) {
    Word LEN = 0, NWDS = 0, NPACK = 0;
    // With 96 values each packing in the table gives a different LEN: 2 a word takes 48 words, 10
    // takes 10, 12 takes 8, 20 takes 5 and 32 takes 3. A wrong packing therefore cannot hide
    // behind the rounding.
    lblchk(LEN, NWDS, NPACK, label("GRID", 0, "TEMP", 0, 96, 1, 0, d));
    EXPECT_EQ(LEN, 10 + (96 + npack64[d] - 1) / npack64[d]) << "density " << d;
  }
}

TEST(LblchkDeathTest, DensityOutOfRangePrintsTheLabelAndEnds) {
  // The first two lie just outside -32 to 32. INT64_MIN has no positive counterpart in a Word, so
  // the range must hold even where dropping the sign would overflow.
  const Word densities[] = {33, -33, INT64_MIN, INT64_MAX};
  for (Word d : densities) {
    // A new capture for each density, so that exactly two lines are expected every time.
    ListingCapture listing;
    Word LEN = 0, NWDS = 0, NPACK = 0;
    const auto l = label("GRID", 6, "TEMP", 1000, 2, 1, 0, d);
    // EXPECT_EXIT runs the call in a child process, so LEN, NWDS and NPACK here stay as they were;
    // only the listing brings the child's lines back.
    EXPECT_EXIT(lblchk(LEN, NWDS, NPACK, l), ::testing::KilledBySignal(SIGABRT), "") << d;
    const auto lines = listing.lines();
    ASSERT_EQ(lines.size(), 2u) << d;
    EXPECT_EQ(lines[0], lblchk_label_line(l));
    EXPECT_EQ(lines[1].substr(0, 24), "0********  END  LBLCHK  ");
    EXPECT_EQ(lines[1].substr(96), "      -1");
  }
  ListingCapture listing;
  Word LEN = 0, NWDS = 0, NPACK = 0;
  EXPECT_EXIT(
      lblchk(LEN, NWDS, NPACK, label("GRID", 6, "TEMP", 1000, 2, 1, 0, 40)), ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(listing.lines().at(0), " GRID         6  TEMP  1000     2     1     0    40");
}

// ---------------------------------------------------------------------------------------
// rdbuf and rdskip

TEST(Rdbuf, PartialLongShortAndEndOfFile) {
  // The three records are used up in order by the calls below, one record a call, until the file
  // ends.
  RecordFile f(11, RecordBytes().record({1, 2, 3}).record({4}).record({5, 6}).bytes());
  Word buf[4] = {0, 0, 0, 0};
  Word LENGTH = 2;
  bool OK = false;
  rdbuf(11, buf, LENGTH, OK);  // longer record: first 2 words, the rest passed over
  EXPECT_TRUE(OK);
  EXPECT_EQ(LENGTH, 2);
  // The label word names serve only as indexes 0, 1 and 2 here. The third word stays 0 because
  // LENGTH was 2.
  EXPECT_EQ(buf[KIND_WORD], 1);
  EXPECT_EQ(buf[STEP_WORD], 2);
  EXPECT_EQ(buf[NAME_WORD], 0);

  LENGTH = 2;
  rdbuf(11, buf, LENGTH, OK);  // shorter record: a read error, LENGTH kept
  EXPECT_FALSE(OK);
  EXPECT_EQ(LENGTH, 2);

  LENGTH = 9;
  // The failed read had already used up the record {4}, so this skips {5, 6}. The end of file
  // found by the next rdbuf proves it.
  rdskip(11, LENGTH, OK);
  EXPECT_TRUE(OK);
  EXPECT_EQ(LENGTH, 9);

  LENGTH = 2;
  rdbuf(11, buf, LENGTH, OK);
  EXPECT_FALSE(OK);
  // LENGTH 0 with OK false means end of file, while a read error keeps the length asked for.
  // Callers can tell the two apart only by this.
  EXPECT_EQ(LENGTH, 0);
  LENGTH = 5;
  rdskip(11, LENGTH, OK);
  EXPECT_FALSE(OK);
  EXPECT_EQ(LENGTH, 0);
}

TEST(Rdbuf, NeverStoresBeyondTheBuffer) {
  RecordFile f(11, RecordBytes().record({1, 2, 3, 4}).bytes());
  Word buf[4] = {0, 0, 0, -7};
  Word LENGTH = 1000;
  bool OK = false;
  // The request is cut to the 3 words of the span before it is compared with the record. Otherwise
  // 1000 words from a record of 4 would be a read error. The -7 just behind the span shows an
  // overrun.
  rdbuf(11, std::span<Word>(buf, 3), LENGTH, OK);
  EXPECT_TRUE(OK);
  EXPECT_EQ(buf[NAME_WORD], 3);
  EXPECT_EQ(buf[LEVEL_WORD], -7);
}

TEST(Rdbuf, NegativeLengthPassesTheRecordOver) {
  RecordFile f(11, RecordBytes().record({1, 2}).record({3}).bytes());
  Word buf[2] = {0, 0};
  Word LENGTH = -5;
  bool OK = false;
  // Nothing is stored, but the record is still consumed: the next call gets the 3 of the second
  // record.
  rdbuf(11, buf, LENGTH, OK);
  EXPECT_TRUE(OK);
  EXPECT_EQ(buf[KIND_WORD], 0);
  LENGTH = 1;
  rdbuf(11, buf, LENGTH, OK);
  EXPECT_EQ(buf[KIND_WORD], 3);
}

// ---------------------------------------------------------------------------------------
// fbuffin

const auto GRID2 = label("GRID", 6, "TEMP", 1000, 2, 1, 0, 1);  // 2 values, LEN 10
const auto NEXT1 = label("GRID", 12, "TEMP", 850, 1, 1, 0, 1);  // 1 value, LEN 9

// The pairs differ in step, level and number of values, so a test can tell from the buffer which
// one was read.
std::string two_pairs() { return RecordBytes().label(GRID2).doubles({1.0, -2.5}).label(NEXT1).doubles({7.0}).bytes(); }

struct CapacityCase {
  Word IMAX;
  Word K, LEN;
  std::vector<Word> stored;  // data words read
  std::vector<std::string> lines;
};

TEST(Fbuffin, ResultCodesByCapacity) {
  // The pair needs 10 words. At 10 it fills the space exactly, K = -2; at 12 there is room over, K
  // = -1. At 9 one data word is still stored and LEN tells how far the buffer was used. Below 8 no
  // data word is stored and LEN is the capacity itself.
  const CapacityCase cases[] = {
      {10, -2, 10, {bits(1.0), bits(-2.5)}, {}},
      {12, -1, 10, {bits(1.0), bits(-2.5)}, {}},
      {9, 1, 9, {bits(1.0)}, {TOO_SMALL, "         SIZE SPECIFIED:         9, SIZE REQUIRED:        10"}},
      {0, 1, 0, {}, {TOO_SMALL, "         SIZE SPECIFIED:         0, SIZE REQUIRED:        10"}},
      {5, 1, 5, {}, {TOO_SMALL, "         SIZE SPECIFIED:         5, SIZE REQUIRED:        10"}},
  };
  for (const auto& c : cases) {
    ListingCapture listing;
    RecordFile f(11, two_pairs());
    std::vector<Word> buf(12, -7);
    Word K = 99, LEN = 99;
    fbuffin(11, buf, c.IMAX, K, LEN);
    EXPECT_EQ(K, c.K) << c.IMAX;
    EXPECT_EQ(LEN, c.LEN) << c.IMAX;
    // The label is stored whole even when IMAX is 0 or 5: the span has 12 words, and IMAX limits
    // just the data.
    EXPECT_EQ(std::vector<Word>(buf.begin(), buf.begin() + 8), std::vector<Word>(GRID2.begin(), GRID2.end()));
    for (std::size_t i = 0; i < 4; ++i) {
      // Words past the stored data must still hold the -7 they were filled with.
      EXPECT_EQ(buf[8 + i], i < c.stored.size() ? c.stored[i] : -7) << c.IMAX << " word " << 9 + i;
    }
    EXPECT_EQ(listing.lines(), c.lines) << c.IMAX;
    // Whatever was stored, the next call reads the following pair.
    fbuffin(11, buf, 12, K, LEN);
    EXPECT_EQ(K, -1);
    EXPECT_EQ(buf[LEVEL_WORD], 850);
    EXPECT_EQ(buf[8], bits(7.0));
    fbuffin(11, buf, 12, K, LEN);
    EXPECT_EQ(K, 0);
    EXPECT_EQ(LEN, 0);
  }
}

TEST(Fbuffin, CapacityIsNeverMoreThanTheBuffer) {
  ListingCapture listing;
  RecordFile f(11, two_pairs());
  Word buf[10] = {};
  Word K = 0, LEN = 0;
  // The span's 9 words win over the 100 asked for, and the warning names 9 as the size specified.
  fbuffin(11, std::span<Word>(buf, 9), 100, K, LEN);
  EXPECT_EQ(K, 1);
  EXPECT_EQ(LEN, 9);
  EXPECT_EQ(buf[8], bits(1.0));
  EXPECT_EQ(buf[9], 0);
  EXPECT_EQ(listing.lines().at(1), "         SIZE SPECIFIED:         9, SIZE REQUIRED:        10");
}

TEST(Fbuffin, EmptyFileIsEndOfFileQuietly) {
  ListingCapture listing;
  RecordFile f(11, "");
  Word buf[10] = {};
  Word K = 99, LEN = 99;
  fbuffin(11, buf, 10, K, LEN);
  EXPECT_EQ(K, 0);
  EXPECT_EQ(LEN, 0);
  // Asking again at the end of the file, now for the label alone, gives the same quiet 0.
  fbuffin(11, buf, -8, K, LEN);
  EXPECT_EQ(K, 0);
  EXPECT_EQ(listing.text(), "");
}

TEST(Fbuffin, LabelOnlyPassesTheDataOver) {
  ListingCapture listing;
  RecordFile f(11, two_pairs());
  Word buf[8] = {};
  Word K = 0, LEN = 42;
  fbuffin(11, buf, -8, K, LEN);
  EXPECT_EQ(K, -2);
  EXPECT_EQ(LEN, 42);  // unchanged
  EXPECT_EQ(buf[STEP_WORD], 6);
  // Getting the second label shows that the first call also passed over the data record; otherwise
  // the two values would be taken for a label.
  fbuffin(11, buf, -8, K, LEN);
  EXPECT_EQ(K, -2);
  EXPECT_EQ(buf[STEP_WORD], 12);
  fbuffin(11, buf, -8, K, LEN);
  EXPECT_EQ(K, 0);
  EXPECT_EQ(listing.text(), "");
}

TEST(Fbuffin, NegativeUnitReadsLabelThenDataInTwoCalls) {
  RecordFile f(11, two_pairs());
  Word buf[12] = {};
  Word K = 0, LEN = 0;
  // With a negative unit the data record is left unread, so the unit stands between label and
  // data. The next call must be the one that takes the data.
  fbuffin(-11, buf, -8, K, LEN);
  EXPECT_EQ(K, -2);
  EXPECT_EQ(buf[LEVEL_WORD], 1000);
  EXPECT_EQ(buf[8], 0);
  // The length comes from the label in buf, so buf must still hold the label of the first call.
  fbuffin(-11, buf, 12, K, LEN);  // the label in buf, the data record at the unit
  EXPECT_EQ(K, -1);
  EXPECT_EQ(LEN, 10);
  EXPECT_EQ(buf[8], bits(1.0));
  EXPECT_EQ(buf[9], bits(-2.5));
  // Back to a positive unit: the data record was consumed, so a whole pair is read from here.
  fbuffin(11, buf, 12, K, LEN);
  EXPECT_EQ(buf[STEP_WORD], 12);
}

TEST(Fbuffin, CharacterWordsAndLevelCorrection) {
  // The level is 2^32 - 1, which is -1 once 2^32 is taken off.
  const auto text = label("CHAR", 1, "NOTE", 4294967295, 2, 1, 0, 0);
  RecordFile f(11, RecordBytes().label(text).text("RUN 4 OF 12").bytes());
  Word buf[10] = {};
  Word K = 0, LEN = 0;
  fbuffin(11, buf, 10, K, LEN);
  EXPECT_EQ(K, -2);
  EXPECT_EQ(buf[KIND_WORD], nc4to8("CHAR"));
  EXPECT_EQ(buf[NAME_WORD], nc4to8("NOTE"));
  EXPECT_EQ(buf[LEVEL_WORD], -1);
  char chars[16];
  // Copied as raw memory, since the characters must stand in reading order: text words do not get
  // the byte swap that numbers need on this machine. The 11 characters fill 2 words with 5 blanks
  // at the end.
  std::memcpy(chars, &buf[8], 16);
  EXPECT_EQ(std::string(chars, 16), "RUN 4 OF 12     ");
}

struct DamageCase {
  const char* what;
  std::string bytes;
  Word IMAX;
  // LEN shows how far the call came: 77 is the caller's value untouched, 0 means no label was had,
  // and 10 comes from a label that was read.
  Word K, LEN;
  std::vector<std::string> lines;
};

TEST(Fbuffin, DamagedFilesWarnAndNeverOverrun) {
  const std::string pair = RecordBytes().label(GRID2).doubles({1.0, -2.5}).bytes();
  // A label record takes 4 + 64 + 4 = 72 bytes, so a cut at 40 falls inside the label and one at
  // 90 inside the second data word, bytes 84 to 91. The marker 0x7FFFFFF8 is a multiple of 8 and
  // fails only because the file is shorter. An overflowing product counts as a length no buffer
  // can hold, and prints as asterisks.
  const DamageCase cases[] = {
      {"ends after a label, label only", RecordBytes().label(GRID2).bytes(), -8, 2, 77, {UNEXPECTED_END}},
      {"ends after a label", RecordBytes().label(GRID2).bytes(), 10, 2, 10, {UNEXPECTED_END}},
      {"cut inside the label", RecordBytes().label(GRID2).cut(40).bytes(), 10, 2, 0, {READ_ERROR}},
      {"cut inside the leading marker", std::string("\0\0", 2), 10, 2, 0, {READ_ERROR}},
      {"cut inside the data", RecordBytes().raw(pair).cut(90).bytes(), 10, 2, 10, {READ_ERROR}},
      {"cut inside the data, label only", RecordBytes().raw(pair).cut(90).bytes(), -8, 2, 0, {READ_ERROR}},
      {"data shorter than its label", RecordBytes().label(GRID2).doubles({1.0}).bytes(), 12, 2, 10, {READ_ERROR}},
      {"corrupt trailing marker", RecordBytes().label(GRID2).marker(16).word(1).word(2).marker(17).bytes(), 10, 2, 10,
          {READ_ERROR}},
      {"label marker too large", RecordBytes().marker(0x7FFFFFF8).raw(pair.substr(4)).bytes(), 10, 2, 0, {READ_ERROR}},
      {"negative dimension reads no data words",
          RecordBytes().label(label("GRID", 6, "TEMP", 1000, -3, 1, 0, 1)).doubles({1.0}).bytes(), 10, -1, 5, {}},
      {"product overflow is too small for any buffer",
          RecordBytes().label(label("GRID", 6, "TEMP", 1000, INT64_MAX, 3, 0, 1)).doubles({1.0, 2.0}).bytes(), 10, 1,
          10, {TOO_SMALL, "         SIZE SPECIFIED:        10, SIZE REQUIRED:**********"}},
  };
  for (const auto& c : cases) {
    ListingCapture listing;
    RecordFile f(11, c.bytes);
    // The eleventh word lies behind the span of 10 and must keep its -7, also in the case where
    // IMAX is 12.
    Word buf[11] = {-7, -7, -7, -7, -7, -7, -7, -7, -7, -7, -7};
    Word K = 99, LEN = 77;
    fbuffin(11, std::span<Word>(buf, 10), c.IMAX, K, LEN);
    EXPECT_EQ(K, c.K) << c.what;
    EXPECT_EQ(LEN, c.LEN) << c.what;
    EXPECT_EQ(listing.lines(), c.lines) << c.what;
    EXPECT_EQ(buf[10], -7) << c.what;
  }
}

TEST(Fbuffin, FailedLabelReadLeavesTheCallersLabel) {
  ListingCapture listing;
  RecordFile f(11, RecordBytes().label(GRID2).cut(40).bytes());
  Word buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Word K = 0, LEN = 0;
  // The 40 bytes hold the marker and four whole label words, yet none may reach buf: a caller
  // keeps either its old label or a complete new one.
  fbuffin(11, buf, 8, K, LEN);
  EXPECT_EQ(K, 2);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(buf[i], i + 1);
}

TEST(FbuffinDeathTest, UnitZeroEndsTheRun) {
  ListingCapture listing;
  Word buf[8] = {};
  Word K = 0, LEN = 0;
  // The sign of the unit selects how a pair is read, and 0 has none. The run ends instead of
  // returning a K.
  EXPECT_EXIT(fbuffin(0, buf, 8, K, LEN), ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(listing.lines().at(0).substr(0, 24), "0********  END  FBUFFIN ");
}

TEST(FbuffinDeathTest, DensityOutOfRangeEndsTheRunThroughLblchk) {
  ListingCapture listing;
  // 33 is the first density past the limit. fbuffin has no result code for it, so the label line
  // and the banner are those of lblchk.
  const auto bad = label("GRID", 6, "TEMP", 1000, 2, 1, 0, 33);
  RecordFile f(11, RecordBytes().label(bad).doubles({1.0, 2.0}).bytes());
  Word buf[10] = {};
  Word K = 0, LEN = 0;
  EXPECT_EXIT(fbuffin(11, buf, 10, K, LEN), ::testing::KilledBySignal(SIGABRT), "");
  const auto lines = listing.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], " GRID         6  TEMP  1000     2     1     0    33");
  EXPECT_EQ(lines[1].substr(0, 24), "0********  END  LBLCHK  ");
}

}  // namespace
}  // namespace korvan
