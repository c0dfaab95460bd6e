// recget: wildcards, the NEXT rule, walking and rewinding, the buffer limit, damaged files.
#include "records/search.h"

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

using testkit::bits;
Word W(const char* four) { return nc4to8(four); }

// Six pairs; pair i holds the single value i (the SPEC pair two values, i and -i).
const testkit::Label PAIRS[] = {
    label("GRID", 6, "TEMP", 1000, 1, 1, 0, 1),
    label("GRID", 6, "TEMP", 850, 1, 1, 0, 1),
    label("SPEC", 6, "VORT", 1000, 1, 1, 5, 1),
    label("GRID", 12, "TEMP", 1000, 1, 1, 0, 1),
    label("GRID", 12, "HUMI", 4294967295, 1, 1, 0, 1),
    label("CHAR", 12, "NOTE", 0, 2, 1, 0, 0),
};

// The first data word of pairs 1 to 5 is the pair's own number as a double, so a test can tell
// from the data which pair was read.
std::string series() {
  RecordBytes b;
  for (int i = 0; i < 5; ++i) {
    b.label(PAIRS[i]);
    // A SPEC label of 1 x 1 at density 1 stands for two data words, where a GRID label of the same
    // size stands for one.
    if (i == 2)
      b.doubles({3.0, -3.0});
    else
      b.doubles({double(i + 1)});
  }
  // The text is padded to 16 bytes, the two words that the 2 x 1 CHAR label calls for.
  b.label(PAIRS[5]).text("RUN 4 OF 12");
  return b.bytes();
}

// The four words are passed to recget as they stand. They may be wildcards, so they need not equal
// the label of the pair found.
struct SearchCase {
  const char* what;
  Word KIND, NSTEP, NAME, LEVEL;
  int found;  // 1-based pair, 0 for none
};

// Pairs 4 and 1 differ in step alone, so step 12 with TEMP and level 1000 must pass over pair 1.
// The two HUMI cases fix the order of work: the level is corrected before it is compared, so
// asking for the stored 4294967295 finds nothing, while a wildcard level finds pair 5.
TEST(Recget, WildcardsAndNext) {
  const SearchCase cases[] = {
      {"all wildcards", -1, -1, -1, -1, 1},
      {"name 0 ignores step and level", -1, 99, 0, 99, 1},
      {"NEXT of a kind passes other kinds", W("SPEC"), 99, W("NEXT"), 99, 3},
      {"NEXT of CHAR", W("CHAR"), -1, W("NEXT"), -1, 6},
      {"name word -1 is any name", W("GRID"), 12, W("  -1"), -1, 4},
      {"integer -1 is any name", -1, 12, -1, -1, 4},
      {"by name", -1, -1, W("VORT"), -1, 3},
      {"by level", W("GRID"), -1, W("TEMP"), 850, 2},
      {"by step and level", -1, 12, W("TEMP"), 1000, 4},
      {"corrected level", -1, -1, W("HUMI"), -1, 5},
      {"stored level no longer matches", -1, -1, W("HUMI"), 4294967295, 0},
      {"no such kind", W("FOUR"), -1, 0, -1, 0},
      {"no such step", W("GRID"), 18, W("TEMP"), -1, 0},
      {"kind compared as a whole word", W("grid"), -1, -1, -1, 0},
  };
  ListingCapture listing;
  RecordFile f(11, series());
  for (const auto& c : cases) {
    std::vector<Word> buf(8 + 4, -7);
    // OK starts as the opposite of the expected result, so a call that leaves it untouched fails
    // the case.
    bool OK = !c.found;
    // The negative unit rewinds first, which lets each case search from pair 1 whatever the case
    // before it consumed.
    recget(-11, c.KIND, c.NSTEP, c.NAME, c.LEVEL, buf, 4, OK);
    EXPECT_EQ(OK, c.found != 0) << c.what;
    if (!c.found || !OK) continue;
    auto want = PAIRS[c.found - 1];
    // PAIRS holds the level as stored in the file. The buffer gets the corrected one, so the
    // expectation needs the same step.
    want[LEVEL_WORD] = level_correction(want[LEVEL_WORD]);
    EXPECT_EQ(std::vector<Word>(buf.begin(), buf.begin() + 8), std::vector<Word>(want.begin(), want.end())) << c.what;
    // Pair 6 holds text, so its first data word is no double to compare with.
    if (c.found <= 5) {
      EXPECT_EQ(buf[8], bits(c.found)) << c.what;
    }
  }
  // Neither a hit nor a search without result may write to the listing.
  EXPECT_EQ(listing.text(), "");
}

TEST(Recget, CharTextInReadingOrder) {
  RecordFile f(11, series());
  Word buf[12] = {};
  bool OK = false;
  recget(11, W("CHAR"), -1, 0, -1, buf, 4, OK);
  ASSERT_TRUE(OK);
  char text[16];
  std::memcpy(text, &buf[8], 16);
  EXPECT_EQ(std::string(text, 16), "RUN 4 OF 12     ");
  // The pair has two data words, in buf[8] and buf[9]. Room for four was offered, and the word
  // behind them must stay as it was.
  EXPECT_EQ(buf[10], 0);
}

TEST(Recget, WalksForwardStopsAtTheEndAndRewindsOnANegativeUnit) {
  RecordFile f(11, series());
  Word buf[12] = {};
  bool OK = false;
  // The levels of pairs 1, 2 and 4 in file order. The SPEC pair between them is passed over, and
  // the second 1000 belongs to step 12.
  const Word levels[] = {1000, 850, 1000};
  for (Word level : levels) {
    recget(11, W("GRID"), -1, W("TEMP"), -1, buf, 4, OK);
    ASSERT_TRUE(OK);
    EXPECT_EQ(buf[LEVEL_WORD], level);
  }
  // No GRID pair with TEMP is left after pair 4, so this call passes pairs 5 and 6 and leaves the
  // unit at the end of the file.
  recget(11, W("GRID"), -1, W("TEMP"), -1, buf, 4, OK);
  EXPECT_FALSE(OK);
  recget(11, -1, -1, -1, -1, buf, 4, OK);  // at the end: nothing more, no restart
  EXPECT_FALSE(OK);
  recget(-11, -1, -1, -1, -1, buf, 4, OK);
  ASSERT_TRUE(OK);
  EXPECT_EQ(buf[STEP_WORD], 6);
  EXPECT_EQ(buf[LEVEL_WORD], 1000);
}

TEST(Recget, UnmatchedPairsAreNotMeasured) {
  ListingCapture listing;
  // The dimensions overflow when multiplied and density 40 is out of range, so measuring this
  // label would end the run. Since its kind does not match, recget must step over the pair and
  // find the next one without a word on the listing.
  const auto bad = label("BADK", 6, "TEMP", 1000, INT64_MAX, INT64_MAX, 0, 40);
  RecordFile f(11, RecordBytes().label(bad).doubles({9.0}).label(PAIRS[0]).doubles({1.0}).bytes());
  Word buf[9] = {};
  bool OK = false;
  recget(11, W("GRID"), -1, -1, -1, buf, 1, OK);
  EXPECT_TRUE(OK);
  EXPECT_EQ(buf[8], bits(1.0));
  EXPECT_EQ(listing.text(), "");
}

TEST(Recget, ExactlyMaxpkDataWordsFit) {
  RecordFile f(11, RecordBytes().label(PAIRS[2]).doubles({3.0, -3.0}).bytes());
  // The span passed below covers ten words. The eleventh is a guard that shows a write past the
  // span.
  Word buf[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -7};
  bool OK = false;
  // Two data words meet MAXPK 2 exactly: the limit itself is allowed.
  recget(11, -1, -1, -1, -1, std::span<Word>(buf, 10), 2, OK);
  EXPECT_TRUE(OK);
  EXPECT_EQ(buf[9], bits(-3.0));
  EXPECT_EQ(buf[10], -7);
}

// `span` and MAXPK are set apart because the smaller limit counts: MAXPK, or the buffer's words
// less the 8 of the label.
struct TooSmallCase {
  const char* what;
  testkit::Label l;
  std::size_t span;  // buffer words
  Word MAXPK;
  std::string line;
};

TEST(RecgetDeathTest, BufferIsTooSmallLine) {
  // The grid of 200 x 100 needs 20000 words against 18528. With 9 buffer words and MAXPK 18528,
  // the line reports 1, the room there really is. Numbers wider than their column print as
  // asterisks, as with the 1000000 of the wide case and the INT64_MAX dimension, whose overflowing
  // product must also count as too large.
  const TooSmallCase cases[] = {
      {"200 x 100 grid, korvan's capacity", label("GRID", 6, "TEMP", 1000, 200, 100, 0, 1), 8 + 18528, 18528,
          "0GRID         6  TEMP  1000   200   100     0     1      BUFFER IS TOO SMALL 18528"},
      {"MAXPK + 1 words", label("SPEC", 6, "VORT", 1000, 1, 1, 5, 1), 8 + 1, 1,
          "0SPEC         6  VORT  1000     1     1     5     1      BUFFER IS TOO SMALL     1"},
      {"buffer shorter than MAXPK", label("SPEC", 6, "VORT", 1000, 1, 1, 5, 1), 8 + 1, 18528,
          "0SPEC         6  VORT  1000     1     1     5     1      BUFFER IS TOO SMALL     1"},
      {"wide capacity", label("GRID", 6, "TEMP", 1000, 2000, 1000, 0, 1), 8 + 1000000, 1000000,
          "0GRID         6  TEMP  1000  2000  1000     0     1      BUFFER IS TOO SMALL******"},
      {"product overflow", label("GRID", 6, "TEMP", 1000, INT64_MAX, 2, 0, 1), 8 + 100, 100,
          "0GRID         6  TEMP  1000******     2     0     1      BUFFER IS TOO SMALL   100"},
  };
  for (const auto& c : cases) {
    ListingCapture listing;
    // The data record has two words even where the label claims thousands. The run must therefore
    // end on the label's size, before the data is read, since a short record would give OK false
    // instead.
    RecordFile f(11, RecordBytes().label(c.l).doubles({1.0, 2.0}).bytes());
    std::vector<Word> buf(c.span);
    bool OK = false;
    EXPECT_EXIT(recget(11, -1, -1, -1, -1, buf, c.MAXPK, OK), ::testing::KilledBySignal(SIGABRT), "") << c.what;
    const auto lines = listing.lines();
    ASSERT_EQ(lines.size(), 2u) << c.what;
    EXPECT_EQ(lines[0], c.line) << c.what;
    EXPECT_EQ(lines[1].substr(0, 24), "0********  END  RECGET  ") << c.what;
  }
}

TEST(RecgetDeathTest, MatchingDensityOutOfRangeEndsInLblchk) {
  ListingCapture listing;
  // The same kind of bad density that goes unnoticed in an unmatched pair ends the run here,
  // because this label matches and is therefore checked. The banner is the second line of the
  // listing.
  const auto bad = label("GRID", 6, "TEMP", 1000, 1, 1, 0, -33);
  RecordFile f(11, RecordBytes().label(bad).doubles({1.0}).bytes());
  Word buf[9] = {};
  bool OK = false;
  EXPECT_EXIT(recget(11, -1, -1, -1, -1, buf, 1, OK), ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(listing.lines().at(1).substr(0, 24), "0********  END  LBLCHK  ");
}

TEST(Recget, DamagedFilesGiveOkFalse) {
  // The cuts below count from the start of these bytes: the label record takes 0 to 71, the data
  // marker 72 to 75 and the data word 76 to 83. Cutting at 30 ends inside the label, at 80 halfway
  // through the data word.
  const std::string pair = RecordBytes().label(PAIRS[0]).doubles({1.0}).bytes();  // 88 bytes
  // 96 bytes, so a cut at 90 falls inside the data record of a pair that the search for GRID has
  // to step over.
  const std::string other = RecordBytes().label(PAIRS[2]).doubles({3.0, -3.0}).bytes();
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut inside the label", RecordBytes().raw(pair).cut(30).bytes()},
      {"ends after the label", RecordBytes().label(PAIRS[0]).bytes()},
      {"cut inside the data", RecordBytes().raw(pair).cut(80).bytes()},
      {"data shorter than its label", RecordBytes().label(PAIRS[2]).doubles({3.0}).bytes()},
      {"cut inside a passed-over pair", RecordBytes().raw(other).cut(90).bytes()},
      {"corrupt marker", RecordBytes().label(PAIRS[0]).marker(8).word(1).marker(16).bytes()},
      {"negative-looking marker", RecordBytes().marker(0xFFFFFFF8).raw(pair.substr(4)).bytes()},
  };
  ListingCapture listing;
  for (const auto& c : cases) {
    RecordFile f(11, c.bytes);
    Word buf[11] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -7};
    // OK starts true, so recget has to clear it itself.
    bool OK = true;
    recget(11, W("GRID"), -1, -1, -1, std::span<Word>(buf, 10), 2, OK);
    EXPECT_FALSE(OK) << c.what;
    EXPECT_EQ(buf[10], -7) << c.what;
  }
  // Damage is told through OK alone, with no line on the listing.
  EXPECT_EQ(listing.text(), "");
}

// -4 x 1 counts as no data words, so buf[8] stays 0 although the record holds 9.0. The data record
// must still be consumed, or the second call would take it for a label instead of finding the pair
// with 2.0.
TEST(Recget, NegativeDimensionReadsNoDataWords) {
  const auto neg = label("GRID", 6, "TEMP", 1000, -4, 1, 0, 1);
  RecordFile f(11, RecordBytes().label(neg).doubles({9.0}).label(PAIRS[1]).doubles({2.0}).bytes());
  Word buf[9] = {};
  bool OK = false;
  recget(11, -1, -1, -1, -1, buf, 1, OK);
  EXPECT_TRUE(OK);
  EXPECT_EQ(buf[DIM1_WORD], -4);
  EXPECT_EQ(buf[8], 0);
  recget(11, -1, -1, -1, -1, buf, 1, OK);
  EXPECT_TRUE(OK);
  EXPECT_EQ(buf[8], bits(2.0));
}

// recget_at_end tells the end of the file where a label was due from a pair cut short:
// only the first is the end of a series.
TEST(Recget, AtEndOnlyWhereALabelWasDue) {
  RecordBytes one;
  one.label(PAIRS[0]).doubles({1.0});
  const std::string pair = one.bytes();  // 72 bytes of label record, 16 of data record
  const struct {
    const char* what;
    std::string bytes;
    // The level searched for: 1000 matches the one pair, 500 matches none and makes recget pass
    // over it.
    Word LEVEL;
    bool at_end;
  } cases[] = {
      {"no pair left", pair, 1000, true},
      {"nothing matches before the end", pair, 500, true},
      {"label without its data record", pair.substr(0, 72), 1000, false},
      {"unmatched label without its data record", pair.substr(0, 72), 500, false},
      {"data record cut", pair.substr(0, 80), 1000, false},
      {"label record cut", pair + pair.substr(0, 30), 500, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordFile f(11, c.bytes);
    std::vector<Word> buf(8 + 4);
    bool OK = true;
    recget(11, -1, -1, -1, c.LEVEL, buf, 4, OK);
    // With a whole matching pair the first call succeeds, and the end must not be reported yet.
    // The second call then meets the end where a label was due. The other cases fail on their
    // first call.
    if (c.LEVEL == 1000 && c.at_end) {
      ASSERT_TRUE(OK);
      EXPECT_FALSE(recget_at_end());
      recget(11, -1, -1, -1, 1000, buf, 4, OK);
    }
    EXPECT_FALSE(OK);
    EXPECT_EQ(recget_at_end(), c.at_end);
  }
}

}  // namespace
}  // namespace korvan
