// recinfo: the inventory lines, the summary of the level scan, and what it does with
// damaged pairs (report, pass over or stop, and a nonzero exit).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <sstream>

#include "support/testkit.h"

namespace korvan {
namespace {

using testkit::label;
using testkit::RecordBytes;

// Splits at newlines without keeping them. Text that ends in a newline gives no empty last
// element, and empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

testkit::RunResult recinfo(const testkit::TempDir& dir, const std::vector<std::string>& args) {
  return testkit::run(testkit::tool_bin("recinfo"), "recinfo", args, dir.path());
}

// The heading expected under each FILE line. The first eight columns are the words of a label; the
// statistics columns are 15 characters wide.
const std::string COLUMNS =
    " KIND      STEP  NAME     LEVEL   DIM 1   DIM 2  WORD 7 DENSITY   VALUES"
    "        MINIMUM        MAXIMUM           MEAN";

// Two sets of levels 1000 and 850 at density 1, with a text label in front.
RecordBytes two_sets() {
  RecordBytes f;
  // 11 characters and 69 blanks make 80, that is ten 8-byte words, which is the 10 the VALUES
  // column shows for this record.
  f.label(label("LABL", 0, "INFO", 0, 0, 0, 0, 1)).text(std::string("RUN 4 OF 12").append(69, ' '));  // 80 characters
  for (Word step : {6, 12}) {
    // step / 6 is 1 and then 2, so the second value is -2.5 at step 6 and -5.0 at step 12. The two
    // sets thus differ in minimum and mean (-0.75 and -2.0), and a listing that repeated the first
    // set would fail.
    f.label(label("GRID", step, "TEMP", 1000, 2, 1, 0, 1)).doubles({1.0, -2.5 * double(step / 6)});
    f.label(label("GRID", step, "TEMP", 850, 2, 1, 0, 1)).doubles({0.5, 0.25});
  }
  return f;
}

TEST(Recinfo, ListsEveryPairWithItsValuesAndTheLevelScan) {
  testkit::TempDir dir;
  testkit::write_file(dir.file("in.dat"), two_sets().bytes());
  auto r = recinfo(dir, {"in.dat"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The text pair counts among the 5 pairs but not in the level scan. Its trailing blanks are
  // dropped inside the quotes.
  std::vector<std::string> expected = {
      "FILE in.dat",
      COLUMNS,
      " LABL         0  INFO         0       0       0       0       1       10  \"RUN 4 OF 12\"",
      " GRID         6  TEMP      1000       2       1       0       1        2 -2.5000000E+00  1.0000000E+00 "
      "-7.5000000E-01",
      " GRID         6  TEMP       850       2       1       0       1        2  2.5000000E-01  5.0000000E-01  "
      "3.7500000E-01",
      " GRID        12  TEMP      1000       2       1       0       1        2 -5.0000000E+00  1.0000000E+00 "
      "-2.0000000E+00",
      " GRID        12  TEMP       850       2       1       0       1        2  2.5000000E-01  5.0000000E-01  "
      "3.7500000E-01",
      "in.dat: 5 pairs (1 text), 2 sets of 2 levels: 1000 850",
  };
  EXPECT_EQ(lines_of(r.out), expected);
}

TEST(Recinfo, UnpacksFixedPointRecordsAsKorvanReadsThem) {
  // 16-bit codes of 0.0, 1.0, 2.5, 10.0, 5.0 between 0 and 10: the codes 0, 6554, 16384,
  // 65535, 32768 give back 0, 1.0000762951094835, 2.5000381475547417, 10, 5.0000762951094835.
  testkit::TempDir dir;
  RecordBytes f;
  // Density 4 puts four 16-bit codes in a word, the first in the highest bits, so five values take
  // two words after the minimum and maximum. A code c stands for minimum + c * (maximum - minimum)
  // / 65535: 0x199A is 6554 and gives 65540 / 65535 = 1.0000763.
  f.label(label("GRID", 1, "PRES", 500, 5, 1, 0, 4))
      .record({std::bit_cast<Word>(0.0), std::bit_cast<Word>(10.0), 0x0000199A4000FFFF,
          static_cast<Word>(0x8000000000000000ULL)});
  // The cast is needed because the constant is above the largest signed 64-bit value, and a braced
  // list does not accept the narrowing.
  testkit::write_file(dir.file("p.dat"), f.bytes());
  auto r = recinfo(dir, {"p.dat"});
  EXPECT_EQ(r.exit_status, 0);
  auto lines = lines_of(r.out);
  // An assertion that ends the test, since the lines below index into the vector.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  // The mean is taken over the unpacked values: 18.5001907 / 5 = 3.7000381, not the 3.7 of the
  // numbers before packing.
  EXPECT_EQ(lines[2],
      " GRID         1  PRES       500       5       1       0       4        5  0.0000000E+00"
      "  1.0000000E+01  3.7000381E+00");
  EXPECT_EQ(lines[3], "p.dat: 1 pair, 1 set of 1 level: 500");
}

// Pairs that cannot be read are reported and passed over; the rest of the file is still
// listed, and the exit status says the inventory is incomplete. A pair above korvan's 18528
// values is read like any other.
TEST(Recinfo, PassesOverPairsKorvanWouldStopAt) {
  // Unreadable pairs stand before readable ones on purpose: 850 and 500 are listed correctly only
  // if recinfo steps over exactly one data record after each bad label. The levels of the pairs
  // passed over still count in the level scan.
  testkit::TempDir dir;
  RecordBytes f;
  f.label(label("GRID", 6, "TEMP", 1000, 2, 1, 0, 40)).doubles({1.0, 2.0});
  f.label(label("GRID", 6, "TEMP", 850, 200, 100, 0, 1)).doubles(std::vector<double>(20000, 0.5));
  // -2 x 1 gives a count of -2. The data record is still there and well formed, so the reader can
  // get past it.
  f.label(label("GRID", 6, "TEMP", 700, -2, 1, 0, 1)).doubles({1.0});
  f.label(label("GRID", 6, "TEMP", 500, 1, 1, 0, 1)).doubles({7.0});
  testkit::write_file(dir.file("in.dat"), f.bytes());
  auto r = recinfo(dir, {"in.dat"});
  EXPECT_EQ(r.exit_status, 1);
  std::vector<std::string> expected = {
      "FILE in.dat",
      COLUMNS,
      " GRID         6  TEMP      1000       2       1       0      40  *** DENSITY OUTSIDE 0 TO 32: PAIR PASSED OVER",
      " GRID         6  TEMP       850     200     100       0       1    20000  5.0000000E-01  5.0000000E-01  "
      "5.0000000E-01",
      " GRID         6  TEMP       700      -2       1       0       1  *** THE DIMENSIONS GIVE A NEGATIVE VALUE "
      "COUNT: "
      "PAIR PASSED OVER",
      " GRID         6  TEMP       500       1       1       0       1        1  7.0000000E+00  7.0000000E+00  "
      "7.0000000E+00",
      "in.dat: 4 pairs, 1 set of 4 levels: 1000 850 700 500; 2 passed over",
  };
  EXPECT_EQ(lines_of(r.out), expected);
}

// Unlike a label with impossible contents, a data record that is absent, too short or cut off ends
// the inventory. The pair's label has already been read, so it is still listed and its level still
// counts in the summary.
TEST(Recinfo, StopsAtADamagedPairWithTheReadersWarning) {
  RecordBytes good;
  good.label(label("GRID", 6, "TEMP", 1000, 2, 1, 0, 1)).doubles({1.0, 2.0});
  const std::string first =
      " GRID         6  TEMP      1000       2       1       0       1        2"
      "  1.0000000E+00  2.0000000E+00  1.5000000E+00";
  const std::string second_label = " GRID         6  TEMP       850       2       1       0       1";
  struct Case {
    const char* what;
    std::string bytes;
    std::string warning;
  };
  // All three start as copies of the sound first pair, so the output up to the warning is the same
  // in each case.
  RecordBytes after_label = good, short_data = good, cut_data = good;
  after_label.label(label("GRID", 6, "TEMP", 850, 2, 1, 0, 1));
  short_data.label(label("GRID", 6, "TEMP", 850, 2, 1, 0, 1)).doubles({3.0});
  cut_data.label(label("GRID", 6, "TEMP", 850, 2, 1, 0, 1)).doubles({3.0, 4.0});
  // The last six bytes belong to the second data record, so its label stays whole and the cut is
  // met while reading data.
  cut_data.cut(cut_data.bytes().size() - 6);
  const Case cases[] = {
      {"file ends after a label", after_label.bytes(), "WARNING: UNEXPECTED END OF FILE"},
      {"data record shorter than the label says", short_data.bytes(), "WARNING: ERROR OCCURRED DURING READ"},
      {"file cut inside the data record", cut_data.bytes(), "WARNING: ERROR OCCURRED DURING READ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::TempDir dir;
    testkit::write_file(dir.file("in.dat"), c.bytes);
    auto r = recinfo(dir, {"in.dat"});
    EXPECT_EQ(r.exit_status, 1);
    // The warning stands on standard output between the two pairs, ahead of the line of the pair
    // it concerns.
    std::vector<std::string> expected = {
        "FILE in.dat",
        COLUMNS,
        first,
        c.warning,
        second_label + "  *** DAMAGED PAIR: THE INVENTORY OF THIS FILE ENDS HERE",
        "in.dat: 2 pairs, 1 set of 2 levels: 1000 850; read stopped at a damaged pair",
    };
    EXPECT_EQ(lines_of(r.out), expected);
  }
}

// Every byte of a small file flipped in turn, and the file cut at every byte: recinfo always
// ends with 0 or 1, never by a signal, and a file cut inside a pair is never reported as
// complete (a cut at a pair boundary leaves a shorter, sound file).
TEST(Recinfo, SurvivesEveryFlippedByteAndEveryCut) {
  RecordBytes f;
  f.label(label("GRID", 6, "TEMP", 1000, 2, 1, 0, 1)).doubles({1.0, 2.0});
  // Density 2 puts two 32-bit codes in one word, so this data record is three words long, against
  // two in the first pair.
  f.label(label("GRID", 6, "TEMP", 850, 2, 1, 0, 2))
      .record({std::bit_cast<Word>(1.0), std::bit_cast<Word>(3.0), 0x000000007FFFFFFF});
  f.label(label("CHAR", 6, "NOTE", 0, 1, 1, 0, 1)).text("ABCDEFGH");
  const std::string good = f.bytes();
  testkit::TempDir dir;
  // The cuts run from an empty file to one byte short of the whole.
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string flipped = good;
    // XOR with 0xFF inverts all eight bits, so the byte always changes. A changed data byte can
    // still leave a readable file, which is why both 0 and 1 are accepted here.
    flipped[i] = static_cast<char>(flipped[i] ^ 0xFF);
    testkit::write_file(dir.file("flip.dat"), flipped);
    testkit::write_file(dir.file("cut.dat"), good.substr(0, i));
    auto a = recinfo(dir, {"flip.dat"});
    EXPECT_TRUE(a.exit_status == 0 || a.exit_status == 1) << "byte " << i << " flipped: " << a.exit_status;
    auto b = recinfo(dir, {"cut.dat"});
    // A record takes 8 bytes beyond its contents. The first pair is 72 for the label and 24 for
    // the data, so it ends at 96; the second is 72 + 32 = 104 and ends at 200. Changing the
    // records above moves these offsets.
    EXPECT_EQ(b.exit_status, i == 0 || i == 96 || i == 200 ? 0 : 1) << "cut at " << i;
  }
}

TEST(Recinfo, GoesOnWithTheNextFileAfterOneThatCannotBeOpened) {
  testkit::TempDir dir;
  testkit::write_file(dir.file("in.dat"), two_sets().bytes());
  // The missing file comes first, so the listing of in.dat shows that the run went on, while the
  // exit status still records the failure.
  auto r = recinfo(dir, {"missing.dat", "in.dat"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "recinfo: cannot open missing.dat: No such file or directory\n");
  auto lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  // The file that could not be opened gets no FILE heading; it appears on standard error only.
  EXPECT_EQ(lines.front(), "FILE in.dat");
  EXPECT_EQ(lines.back(), "in.dat: 5 pairs (1 text), 2 sets of 2 levels: 1000 850");
  EXPECT_FALSE(testkit::file_exists(dir.file("missing.dat"))) << "an inventory creates no file";
}

TEST(Recinfo, RefusesAWrongCommandLine) {
  testkit::TempDir dir;
  // In turn: no file at all, a step that is not a number, two files for one picture, and an
  // unknown option. Status 2 keeps these apart from the 1 that reports a problem with a file, and
  // nothing may reach standard output.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--step", "x", "in.dat"}, {"--png", "a.png", "x.dat", "y.dat"}, {"--bogus", "in.dat"}}) {
    auto r = recinfo(dir, args);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_NE(r.err.find("Try 'recinfo --help' for the usage."), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// recinfo reads sets as korvan does: an incomplete last set is named, with the sets korvan
// reads, and ends with exit status 1; --step, --level and --name choose the pairs listed,
// and every criterion is named when none matches; NaN is left out of all three statistics.
TEST(Recinfo, AgreesWithKorvanAboutSetsAndFiltersTheInventory) {
  testkit::TempDir dir;
  RecordBytes cut = two_sets();
  // Step 18 has level 1000 but not 850, so the scan finds a third set holding one of its two
  // levels.
  cut.label(label("GRID", 18, "TEMP", 1000, 2, 1, 0, 1)).doubles({1.0, 2.0});
  testkit::write_file(dir.file("cut.dat"), cut.bytes());
  auto r = recinfo(dir, {"cut.dat"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(lines_of(r.out).back(),
      "cut.dat: 6 pairs (1 text), 3 sets of 2 levels: 1000 850; the last set is incomplete (1 of 2 levels): "
      "korvan reads 2 complete sets");
  // Runs korvan itself on the same file: it must stop at TEMP 850, the very level that recinfo
  // reports as absent from the last set.
  auto k = testkit::run(testkit::korvan_bin(), "korvan", {"cut.dat", "out.dat"}, dir.path());
  EXPECT_NE(k.out.find("0..KORVAN INPUT ERROR - NAME,L=  TEMP  850"), std::string::npos) << k.out;
  EXPECT_EQ(k.exit_status, 134);

  testkit::write_file(dir.file("in.dat"), two_sets().bytes());
  // Uses both spellings, --step=12 and --level 850. The summary still describes the whole file,
  // and the number of pairs chosen is added at its end.
  r = recinfo(dir, {"--step=12", "--level", "850", "in.dat"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(
      lines_of(r.out), (std::vector<std::string>{"FILE in.dat", COLUMNS,
                           " GRID        12  TEMP       850       2       1       0       1        2  "
                           "2.5000000E-01  5.0000000E-01  3.7500000E-01",
                           "in.dat: 5 pairs (1 text), 2 sets of 2 levels: 1000 850; 1 pair at step 12, level 850"}));
  r = recinfo(dir, {"--step", "12", "--level", "500", "--name", "PRES", "in.dat"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "recinfo: in.dat: no pair at step 12, level 500, name PRES\n");

  RecordBytes nan;
  // The mean of 1.0 and 3.0 is 2.0, so the divisor is the number of values that are not NaN, 2 and
  // not 4.
  nan.label(label("GRID", 6, "TEMP", 1000, 4, 1, 0, 1)).doubles({1.0, NAN, 3.0, NAN});
  nan.label(label("GRID", 6, "TEMP", 850, 1, 1, 0, 1)).doubles({NAN});
  testkit::write_file(dir.file("nan.dat"), nan.bytes());
  r = recinfo(dir, {"nan.dat"});
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 5u);
  // The tail compared is three columns of 15 characters plus the 9 of "  (2 NaN)", 54 in all.
  EXPECT_EQ(lines[2].substr(lines[2].size() - 54), "  1.0000000E+00  3.0000000E+00  2.0000000E+00  (2 NaN)");
  // With no value left there is nothing to take a minimum, maximum or mean of, and all three
  // columns read NAN.
  EXPECT_EQ(lines[3].substr(lines[3].size() - 54), "            NAN            NAN            NAN  (1 NaN)");
}

// A label name or a file name holding bytes a terminal acts on (ESC, a C1 control, invalid
// UTF-8) reaches standard output and standard error escaped.
TEST(Recinfo, NamesAreEscapedOnItsOutput) {
  testkit::TempDir dir;
  // The file on disk carries the raw byte 0x9B, so recinfo must open it by its true name and
  // escape only what it prints. The byte is a C1 control and, standing alone, invalid UTF-8.
  const std::string file = "in\x9b.dat";
  testkit::RecordBytes b;
  b.label(testkit::label("GRID", 6, "\x1b[2J", 1, 2, 1, 0, 1)).doubles({1, 2});
  testkit::write_file(dir.file(file), b.bytes());
  auto r = recinfo(dir, {file, "missing\x1b.dat"});
  // Looks for the raw bytes first, then for their visible form, so that simply dropping them would
  // fail as well.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x9b'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FILE in\\x9B.dat\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\\x1B[2J"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("missing\\x1B.dat"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace korvan
