// filev's level scan, cmplbl's shape comparison and positioning, prtlab's line.
#include "records/levels.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <utility>
#include <vector>

#include "records/format.h"
#include "records/input.h"
#include "records/label.h"
#include "records/record_file.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using testkit::label;
using testkit::ListingCapture;
using testkit::RecordBytes;
using testkit::RecordFile;

// Checks the routines that work on labels across a file: the level scan filev, the shape
// comparison cmplbl and the printed line of prtlab. Small files are built from kind and level
// pairs, and each test then reads on with fbuffin to find out where the routine left the unit.
// That position is part of the result: filev goes back to the start of the file, while cmplbl
// stops between a label and its data record, ready for a read with the negative unit.
testkit::Label pair_label(const char* kind, Word level) { return label(kind, 6, "TEMP", level, 1, 1, 0, 0); }

// A file of record pairs given by kind and level; each data record holds one word.
std::string file_of(const std::vector<std::pair<const char*, Word>>& pairs) {
  RecordBytes b;
  for (const auto& [kind, level] : pairs) {
    b.label(pair_label(kind, level));
    // A LABL pair counts as 10 data words whatever its dimensions say, so it needs 80 characters.
    // With one word it would read as damaged.
    if (std::string(kind) == "LABL")
      b.text(std::string(80, 'x'));
    else
      b.record({level});
  }
  return b.bytes();
}

struct ScanCase {
  const char* what;
  std::vector<std::pair<const char*, Word>> pairs;
  std::vector<Word> levels;
  // This label must be in IBUF after the scan, not the label that was read last. With no levels
  // found it is not used.
  Word first;  // level of the first data record's label
};

TEST(Filev, LevelsOfTheFirstSet) {
  // The first data record sets the level that ends the set when it comes round again. So 500, 500,
  // 850 gives 500 alone, while in 1000, 850, 850, 500, 1000 the second 850 is kept, being no
  // repeat of the first level. Text records are skipped before the first level and end the set
  // after it.
  const ScanCase cases[] = {
      {"three levels, two sets",
          {{"GRID", 1000}, {"GRID", 850}, {"GRID", 500}, {"GRID", 1000}, {"GRID", 850}, {"GRID", 500}},
          {1000, 850, 500}, 1000},
      {"one level per set", {{"GRID", 500}, {"GRID", 500}, {"GRID", 500}}, {500}, 500},
      {"single data record", {{"GRID", 7}}, {7}, 7},
      {"text records first are skipped", {{"LABL", 1}, {"LABL", 2}, {"GRID", 1000}, {"GRID", 850}, {"GRID", 1000}},
          {1000, 850}, 1000},
      {"a text record ends the set", {{"GRID", 1000}, {"GRID", 850}, {"GRID", 500}, {"CHAR", 1}, {"GRID", 250}},
          {1000, 850, 500}, 1000},
      {"duplicates kept", {{"GRID", 1000}, {"GRID", 850}, {"GRID", 850}, {"GRID", 500}, {"GRID", 1000}},
          {1000, 850, 850, 500}, 1000},
      {"second record repeats the first", {{"GRID", 500}, {"GRID", 500}, {"GRID", 850}}, {500}, 500},
      {"kinds after the first are not examined", {{"GRID", 1}, {"SPEC", 2}, {"FOUR", 3}}, {1, 2, 3}, 1},
      {"empty file", {}, {}, 0},
      {"text records only", {{"LABL", 1}, {"CHAR", 2}}, {}, 0},
  };
  for (const auto& c : cases) {
    ListingCapture listing;
    RecordFile f(11, file_of(c.pairs));
    Word LEVELS[100];
    // Starts at -1 so that the cases without levels show that a 0 was really stored.
    Word NLEV = -1;
    Word IBUF[8] = {};
    filev(LEVELS, NLEV, IBUF, 11);
    // Must stop the test on a mismatch: NLEV is the length of the range taken from LEVELS next.
    ASSERT_EQ(NLEV, static_cast<Word>(c.levels.size())) << c.what;
    EXPECT_EQ(std::vector<Word>(LEVELS, LEVELS + NLEV), c.levels) << c.what;
    if (NLEV > 0) {
      const auto first = pair_label("GRID", c.first);
      EXPECT_EQ(std::vector<Word>(IBUF, IBUF + 8), std::vector<Word>(first.begin(), first.end())) << c.what;
    }
    // The unit is back at the start of the file.
    Word again[8] = {};
    Word K = 0, LEN = 0;
    fbuffin(11, again, -8, K, LEN);
    if (c.pairs.empty()) {
      EXPECT_EQ(K, 0) << c.what;
    } else {
      // For files that open with text this is the text record's level: the unit is at the very
      // start, not at the first data record.
      EXPECT_EQ(again[LEVEL_WORD], c.pairs[0].second) << c.what;
    }
    EXPECT_EQ(listing.text(), "") << c.what;
  }
}

TEST(Filev, OnlyTextRecordsLeaveTheLastLabelRead) {
  RecordFile f(11, file_of({{"LABL", 1}, {"CHAR", 2}}));
  Word LEVELS[4];
  Word NLEV = -1;
  Word IBUF[8] = {};
  filev(LEVELS, NLEV, IBUF, 11);
  EXPECT_EQ(NLEV, 0);
  // The label buffer is written even when no level is found, so NLEV has to be looked at before
  // IBUF is used.
  EXPECT_EQ(IBUF[KIND_WORD], nc4to8("CHAR"));
  EXPECT_EQ(IBUF[LEVEL_WORD], 2);
}

TEST(Filev, LevelsBeyondTheCapacityAreCountedNotStored) {
  RecordFile f(11, file_of({{"GRID", 1}, {"GRID", 2}, {"GRID", 3}, {"GRID", 4}, {"GRID", 1}}));
  Word LEVELS[4] = {-7, -7, -7, -7};
  Word NLEV = 0;
  Word IBUF[8] = {};
  // The span gives room for two levels; the other two array words are guards. The fifth pair
  // repeats level 1 and ends the set at 4.
  filev(std::span<Word>(LEVELS, 2), NLEV, IBUF, 11);
  // NLEV can exceed the capacity, so a caller must not use it as the number of levels stored.
  EXPECT_EQ(NLEV, 4);
  EXPECT_EQ(LEVELS[0], 1);
  EXPECT_EQ(LEVELS[1], 2);
  EXPECT_EQ(LEVELS[2], -7);
  EXPECT_EQ(LEVELS[3], -7);
}

TEST(Filev, NegativeUnitScansFromTheCurrentPositionAndRewinds) {
  RecordFile f(11, file_of({{"GRID", 1000}, {"GRID", 850}, {"GRID", 500}, {"GRID", 1000}}));
  Word IBUF[8] = {};
  Word K = 0, LEN = 0;
  // Moves past the 1000 pair, data included, so the scan below starts at 850.
  fbuffin(11, IBUF, -8, K, LEN);
  Word LEVELS[10];
  Word NLEV = 0;
  filev(LEVELS, NLEV, IBUF, -11);
  EXPECT_EQ(NLEV, 3);
  // The set now begins with 850, so the 1000 at the end of the file is no repeat and is kept; the
  // end of the file closes the set.
  EXPECT_EQ(std::vector<Word>(LEVELS, LEVELS + 3), (std::vector<Word>{850, 500, 1000}));
  EXPECT_EQ(IBUF[LEVEL_WORD], 850);
  // The negative sign affects only where the scan starts: afterwards the first pair of the file is
  // next again.
  fbuffin(11, IBUF, -8, K, LEN);
  EXPECT_EQ(IBUF[LEVEL_WORD], 1000);
}

TEST(Filev, FileEndingInsideAPairKeepsTheLevelsFound) {
  ListingCapture listing;
  // Two whole pairs, then a label without its data record. The level 500 of that label is not
  // counted, and the warning printed is the one fbuffin gives.
  const std::string bytes =
      file_of({{"GRID", 1000}, {"GRID", 850}}) + RecordBytes().label(pair_label("GRID", 500)).bytes();
  RecordFile f(11, bytes);
  Word LEVELS[10];
  Word NLEV = 0;
  Word IBUF[8] = {};
  filev(LEVELS, NLEV, IBUF, 11);
  EXPECT_EQ(NLEV, 2);
  EXPECT_EQ(IBUF[LEVEL_WORD], 1000);
  EXPECT_EQ(listing.lines(), std::vector<std::string>{"WARNING: UNEXPECTED END OF FILE"});
}

TEST(Filev, ShortLabelBufferIsNotOverrun) {
  RecordFile f(11, file_of({{"GRID", 1000}, {"GRID", 850}}));
  Word LEVELS[10];
  Word NLEV = 0;
  Word IBUF[8] = {0, 0, 0, 0, -7, -7, -7, -7};
  // Only the first four label words have room, which just takes in the level. The word behind them
  // must stay -7.
  filev(LEVELS, NLEV, std::span<Word>(IBUF, 4), 11);
  EXPECT_EQ(NLEV, 2);
  EXPECT_EQ(IBUF[LEVEL_WORD], 1000);
  EXPECT_EQ(IBUF[DIM1_WORD], -7);
}

TEST(Cmplbl, ShapeIsKindDimensionsAndWord7) {
  const auto base = label("GRID", 6, "TEMP", 1000, 10, 5, 0, 2);
  struct Case {
    const char* what;
    testkit::Label other;
    bool same;
  } cases[] = {
      {"identical", base, true},
      {"step, name, level and density differ", label("GRID", 12, "HUMI", 850, 10, 5, 0, 4), true},
      {"kind differs", label("SPEC", 6, "TEMP", 1000, 10, 5, 0, 2), false},
      {"word 5 differs", label("GRID", 6, "TEMP", 1000, 11, 5, 0, 2), false},
      {"word 6 differs", label("GRID", 6, "TEMP", 1000, 10, 6, 0, 2), false},
      {"word 7 differs", label("GRID", 6, "TEMP", 1000, 10, 5, 1, 2), false},
  };
  ListingCapture listing;
  for (const auto& c : cases) {
    auto KBUF = base;
    auto LBUF = c.other;
    // Starts as the opposite of the expected answer, so a cmplbl that never sets OK fails in every
    // case.
    bool OK = !c.same;
    // Unit 0 means that the label already in the buffer is used and nothing is read, so no files
    // are needed here.
    cmplbl(0, KBUF, 0, LBUF, OK);
    EXPECT_EQ(OK, c.same) << c.what;
  }
  EXPECT_EQ(listing.text(), "");
}

TEST(Cmplbl, ReadsTheNextLabelAndStandsAtItsDataRecord) {
  const auto a = label("GRID", 6, "TEMP", 1000, 2, 1, 0, 1);
  const auto b = label("GRID", 12, "TEMP", 850, 2, 1, 0, 1);
  RecordFile f11(11, RecordBytes().label(a).doubles({1.0, -2.5}).label(b).doubles({3.0, 4.0}).bytes());
  RecordFile f12(12, RecordBytes().label(b).doubles({5.0, 6.0}).bytes());
  Word KBUF[10] = {};
  Word LBUF[10] = {};
  bool OK = false;
  // The labels differ in step and level but have the same shape, so OK is true.
  cmplbl(11, KBUF, 12, LBUF, OK);
  EXPECT_TRUE(OK);
  EXPECT_EQ(KBUF[LEVEL_WORD], 1000);
  EXPECT_EQ(LBUF[LEVEL_WORD], 850);
  // Both units stand at the data record of the pair just compared.
  Word K = 0, LEN = 0;
  // The data is read with the negative unit and the label cmplbl left in KBUF. A positive unit
  // would take the data record for a label.
  fbuffin(-11, KBUF, 10, K, LEN);
  EXPECT_EQ(K, -2);
  EXPECT_EQ(KBUF[8], std::bit_cast<Word>(1.0));
  fbuffin(-12, LBUF, 10, K, LEN);
  EXPECT_EQ(LBUF[9], std::bit_cast<Word>(6.0));
  // Unit 11 has passed its first data record, so the second label comes next. Unit 0 compares it
  // with the label still in LBUF, which the data read left in place.
  cmplbl(11, KBUF, 0, LBUF, OK);
  EXPECT_TRUE(OK);
  EXPECT_EQ(KBUF[STEP_WORD], 12);
}

TEST(Cmplbl, EmptyFilesNameTheirSide) {
  const auto a = label("GRID", 6, "TEMP", 1000, 2, 1, 0, 1);
  const std::string one = RecordBytes().label(a).doubles({1.0, 2.0}).bytes();
  struct Case {
    const char* what;
    // A file that breaks off inside a pair is reported as empty as well, after fbuffin's own
    // warning; cmplbl makes no difference between the two.
    std::string first, second;
    std::vector<std::string> lines;
  } cases[] = {
      {"first at its end", "", one, {"  FIRST FILE EMPTY IN CMPLBL"}},
      {"second at its end", one, "", {" SECOND FILE EMPTY IN CMPLBL"}},
      {"first ends inside a pair", RecordBytes().label(a).bytes(), one,
          {"WARNING: UNEXPECTED END OF FILE", "  FIRST FILE EMPTY IN CMPLBL"}},
  };
  for (const auto& c : cases) {
    ListingCapture listing;
    RecordFile f11(11, c.first);
    RecordFile f12(12, c.second);
    Word KBUF[8] = {}, LBUF[8] = {};
    bool OK = true;
    cmplbl(11, KBUF, 12, LBUF, OK);
    EXPECT_FALSE(OK) << c.what;
    EXPECT_EQ(listing.lines(), c.lines) << c.what;
    // True for the cases where the first file fails: cmplbl then gives up before it touches unit
    // 12.
    if (c.second == one && c.first != one) {
      // The second file was not read: its first label is still next.
      Word K = 0, LEN = 0;
      fbuffin(12, LBUF, -8, K, LEN);
      EXPECT_EQ(K, -2) << c.what;
      EXPECT_EQ(LBUF[LEVEL_WORD], 1000) << c.what;
    }
  }
}

TEST(Prtlab, PrintsOneLabelLine) {
  ListingCapture listing;
  prtlab(label("GRID", 6, "TEMP", 1000, 200, 100, 0, 1));
  // The step and level have 11 characters for 10 columns and the first dimension 9 for 8, so these
  // become asterisks. 99999999 just fills its 8 columns and prints with no blank before it.
  prtlab(label("SPEC", -1234567890, "VORT", 12345678901, 123456789, -1, 99999999, -4));
  EXPECT_EQ(
      listing.lines(), (std::vector<std::string>{" GRID         6  TEMP      1000     200     100       0       1",
                           " SPEC**********  VORT******************      -199999999      -4"}));
}

}  // namespace
}  // namespace korvan
