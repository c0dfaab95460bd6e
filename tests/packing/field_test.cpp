// Field access: putfld2 -> getfld2 through a real record file at every written density, the
// density limit and advisory, the "SPEC", "FOUR", "CHAR" and "LABL" rules, and the bounds.
#include "packing/field.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <bit>
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "packing/fixedpoint.h"
#include "packing/ieee.h"
#include "platform/units.h"
#include "records/format.h"
#include "records/label.h"
#include "support/testkit.h"
#include "termination/xit.h"

namespace korvan {
namespace {

using testkit::Label;
using testkit::label;

// Writes fields to a record file and reads them back, checking the file's own words, the caller's
// field and label after the write, and the values that return. FieldFile carries most tests: put
// fills a buffer and writes it, records decodes the file without the reader under test, and get
// reads with sentinels behind the field. Expected values come from quantised and are compared bit
// by bit. Messages printed once per run and writes that end the run are tested in child processes.
// The last tests work on a buffer in memory, without a file.
constexpr Word MAXPK = MAXX;
constexpr double SENTINEL = -777.0;
constexpr std::size_t TAIL = 256;  // sentinel values behind a field

using testkit::bits;

// One record file on unit 12, written by putfld2 and read back by getfld2.
class FieldFile {
 public:
  FieldFile() : path_(dir_.file("field.dat")) {
    nc4to8("    ");  // the word model, as jclpnt sets it before any record is written
    // Status old: written in place, so records() sees what the unit wrote before its close.
    testkit::write_file(path_, "");
    unit_open(12, path_, Form::unformatted, OpenStatus::old);
  }
  // The body runs before the members are destroyed, so the unit is closed while its directory
  // object still exists.
  ~FieldFile() { unit_close(12); }

  // Writes G under `l`; returns the caller's buffer as putfld2 left it.
  std::vector<Word> put(std::vector<double>& G, const Label& l) {
    std::vector<Word> IBUF(8 + MAXPK, 0);
    std::copy(l.begin(), l.end(), IBUF.begin());
    putfld2(12, G, IBUF, MAXPK);
    return IBUF;
  }

  // Reads the next pair (from the start when `first`) into a field of `room` values.
  std::vector<double> get(std::size_t room, bool first, bool& FITS, std::vector<Word>* label_out = nullptr) {
    // The reader is told of the first room values only; the TAIL values behind them belong to the
    // same array, so an overrun lands on sentinels and not on foreign memory.
    std::vector<double> G(room + TAIL, SENTINEL);
    std::vector<Word> IBUF(8 + MAXPK, 0);
    bool OK = false;
    // A negative unit number starts again from the beginning of the file. The four -1 arguments
    // ask for no particular label, so the next record is taken whatever its kind.
    getfld2(first ? -12 : 12, std::span<double>(G).first(room), -1, -1, -1, -1, IBUF, MAXPK, OK, FITS);
    EXPECT_TRUE(OK);
    for (std::size_t i = room; i < G.size(); ++i)
      EXPECT_EQ(G[i], SENTINEL) << "value stored past the field at " << i + 1;
    G.resize(room);
    if (label_out) label_out->assign(IBUF.begin(), IBUF.begin() + 8);
    return G;
  }

  // The records of the file as big-endian words (label words 1 and 3 are characters).
  std::vector<std::vector<Word>> records() {
    // The unit is still open, so what it holds back must be flushed before the file is read by its
    // path.
    unit_flush(12);
    const std::string b = testkit::read_file(path_);
    std::vector<std::vector<Word>> out;
    std::size_t at = 0;
    auto be = [&](std::size_t pos, int n) {
      std::uint64_t v = 0;
      // The cast to unsigned char matters: a byte of 0x80 or more taken as a negative char would
      // set all the higher bits of v.
      for (int i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(b[pos + i]);
      return v;
    };
    while (at + 4 <= b.size()) {
      // Each record is a 4-byte length, the data and the length again. A label of 64 bytes thus
      // takes 72 bytes, and the next record starts n + 8 further on.
      const std::size_t n = be(at, 4);
      std::vector<Word> words;
      for (std::size_t k = 0; k < n / 8; ++k) words.push_back(static_cast<Word>(be(at + 4 + 8 * k, 8)));
      out.push_back(words);
      at += n + 8;
    }
    return out;
  }
  std::string bytes() {
    unit_flush(12);
    return testkit::read_file(path_);
  }

 private:
  testkit::TempDir dir_;
  std::string path_;
};

// Gives what the values become once coded at the width of this density and decoded again. The
// density must be the stored one, after any limit has been applied.
std::vector<double> quantised(std::vector<double> x, Word density) {
  return testkit::fixed_point(std::move(x), code_bits(density)).x;
}

void expect_bits(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  // A failed ASSERT leaves this function only; the calling test goes on.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(bits(got[i]), bits(want[i])) << what << ", value " << i + 1 << ": " << got[i] << " vs " << want[i];
}

// Fifteen values for a 5 x 3 label. The extremes, -1e10 and 1e10, are known in advance for the
// check of the header words, and the second value is a negative zero.
const std::vector<double> FIELD = {
    0.0, -0.0, 1.5, -2.25, 1.0e10, 3.14159, -7.5, 42.0, 1.0e-3, 100.0, -1e10, 12.125, 5.0, -0.5, 7.0};

TEST(Field, RoundTripsAtEveryWrittenDensity) {
  struct Case {
    Word density;
    Word stored;
    std::size_t data_words;
  };
  // Densities 2 to 4 put XMIN and XMAX before the codes. Density 2 needs 2 + ceil(15 / 2) = 10
  // words, and density 3 needs as many because it also gets only 2 codes into a word; density 4
  // gets 4, so 2 + 4 = 6. A minus sign survives at density 1 but not at 2.
  const Case cases[] = {{0, 0, 15}, {1, 1, 15}, {-1, -1, 15}, {2, 2, 10}, {-2, 2, 10}, {3, 3, 10}, {4, 4, 6}};
  testkit::ListingCapture listing;
  for (const auto& c : cases) {
    const std::string what = "density " + std::to_string(c.density);
    FieldFile file;
    const Label l = label("GRID", 6, "TEMP", 1000, 5, 3, 0, c.density);
    std::vector<double> G = FIELD;
    const std::vector<Word> IBUF = file.put(G, l);
    // The label in the file may have another density, as -2 stored as 2, yet the caller must find
    // its own label unchanged.
    EXPECT_TRUE(std::equal(l.begin(), l.end(), IBUF.begin())) << what << ": caller's label changed";

    const auto recs = file.records();
    ASSERT_EQ(recs.size(), 2u) << what;
    EXPECT_EQ(recs[0][DENSITY_WORD], c.stored) << what;
    ASSERT_EQ(recs[1].size(), c.data_words) << what;
    for (std::size_t k = 0; k < c.data_words; ++k) EXPECT_EQ(recs[1][k], IBUF[8 + k]) << what;

    std::vector<double> stored = FIELD;
    // This applies to the file alone: the caller's G keeps its negative zero, as the comparison
    // with FIELD below requires.
    if (c.stored == 1 || c.stored == -1) stored[1] = 0.0;  // no negative zero at density 1
    if (c.stored >= 2) {
      stored = quantised(FIELD, c.stored);
      EXPECT_EQ(recs[1][0], std::bit_cast<Word>(-1e10)) << what << ": XMIN";
      EXPECT_EQ(recs[1][1], std::bit_cast<Word>(1e10)) << what << ": XMAX";
      expect_bits(G, stored, what + ", G after the write");
    } else {
      expect_bits(G, FIELD, what + ", G after the write");
    }
    bool FITS = false;
    std::vector<Word> got_label;
    expect_bits(file.get(FIELD.size(), true, FITS, &got_label), stored, what + ", read back");
    EXPECT_TRUE(FITS);
    EXPECT_EQ(got_label[DENSITY_WORD], c.stored) << what;
  }
}

// The messages are printed once per run, so each scenario runs in a fresh process; it reports
// what went wrong on standard error and exits 0 when all was right.
void expect_in_fresh_run(std::string (*scenario)()) {
  // The threadsafe style starts the test program anew for the child, so the once-only messages are
  // still unprinted there. A plain fork would inherit the state left by earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string faults = scenario();
        std::fputs(faults.c_str(), stderr);
        std::exit(faults.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
}

// Faults are gathered as text because the parent sees just the exit code and standard error of the
// child.
std::string densities_above_4_and_3() {
  std::ostringstream faults;
  testkit::ListingCapture listing;
  FieldFile file;
  // Density 6 brings out the warning, and 9, -7 and 5 must add nothing; 3 brings out the advisory,
  // and -3 must add nothing.
  const Word written[] = {6, 9, -7, 3, -3, 5};
  for (Word d : written) {
    std::vector<double> G = FIELD;
    const Label l = label("GRID", 1, "TEMP", 10, 5, 3, 0, d);
    const std::vector<Word> IBUF = file.put(G, l);
    if (IBUF[DENSITY_WORD] != d)
      faults << "caller's label of density " << d << " now says " << IBUF[DENSITY_WORD] << "\n";
  }
  const auto recs = file.records();
  const Word stored[] = {4, 4, 4, 3, 3, 4};
  const std::size_t words[] = {6, 6, 6, 10, 10, 6};
  for (std::size_t i = 0; i < 6; ++i) {
    // Six writes give six labels and six data records. This has to be settled before recs is
    // indexed.
    if (recs.size() != 12) return "wrong number of records\n";
    if (recs[2 * i][7] != stored[i]) faults << "record " << i << " has density " << recs[2 * i][7] << "\n";
    if (recs[2 * i + 1].size() != words[i])
      faults << "record " << i << " has " << recs[2 * i + 1].size() << " data words\n";
  }
  const std::vector<std::string> want = {
      "",
      "0 RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON ALL WRITTEN RECORDS.",
      "",
      "",
      "0 RECPK2 - ADVISORY: A PACKING DENSITY OF 3 IS DETECTED. RECOMMEND THE USE OF A",
      "                     PACKING DENSITY OF 2 INSTEAD; (BETTER ACCURACY FOR THE SAME",
      "                     DATA STORAGE SPACE).",
      "",
  };
  if (listing.lines() != want) faults << "listing:\n" << listing.text();
  return faults.str();
}

TEST(FieldDeathTest, DensityLimitAndAdvisoryArePrintedOncePerRun) { expect_in_fresh_run(densities_above_4_and_3); }

// A density-5 record as another program writes it: 12-bit codes, 4 per word at shifts 44,
// 32, 12 and 0, between XMIN 10.0 and XMAX 2057.5 (one step is 0.5).
TEST(Field, ReadsADensity5RecordWrittenByHand) {
  testkit::TempDir dir;
  const std::string path = dir.file("d5.dat");
  testkit::write_file(path,
      testkit::RecordBytes()
          .label(label("GRID", 3, "PRES", 500, 5, 1, 0, 5))
          .record({std::bit_cast<Word>(10.0), std::bit_cast<Word>(2057.5), 0x0000000100800FFF, 0x0000700000000000})
          .bytes());
  nc4to8("    ");
  unit_open(11, path, Form::unformatted, OpenStatus::old);
  // The sixth value lies behind the field of five and must keep its sentinel.
  std::vector<double> G(6, SENTINEL);
  std::vector<Word> IBUF(8 + MAXPK);
  bool OK = false, FITS = false;
  getfld2(11, std::span<double>(G).first(5), -1, -1, -1, -1, IBUF, MAXPK, OK, FITS);
  unit_close(11);
  EXPECT_TRUE(OK);
  EXPECT_TRUE(FITS);
  // The limit of 4 is for writing; a density of 5 found in a file is read as it stands.
  EXPECT_EQ(IBUF[DENSITY_WORD], 5);
  // The codes are 0, 1, 0x800, 0xFFF and 7. With a step of 0.5, 0x800 gives 10.0 + 2048 * 0.5 =
  // 1034.0, and 7, alone at shift 44 of the second word, gives 13.5.
  expect_bits(G, {10.0, 10.5, 1034.0, 2057.5, 13.5, SENTINEL}, "density 5");
}

std::vector<double> spec_field(std::size_t n) {
  std::vector<double> G(n);
  G[0] = 12345.678;  // outside the range of the others: it plays no part in the scaling
  // The remainder keeps the values between -5.0 and 30.52, far below value one.
  for (std::size_t i = 1; i < n; ++i) G[i] = 0.37 * static_cast<double>(i * i % 97) - 5.0;
  return G;
}

TEST(Field, SpecKeepsValueOneWholeAndZeroesBySevenWithinTheField) {
  struct Case {
    Word word7;
    std::size_t zeroed_to;  // values 2, 4, ... up to this one read back as 0.0
  };
  // Word 7 decides how far the zeroing runs. The second row reaches 80, the end of the field, and
  // the last two zero nothing.
  const Case cases[] = {{32322, 64}, {1281282, 80}, {999, 0}, {-5000, 0}};
  testkit::ListingCapture listing;
  for (const auto& c : cases) {
    const std::string what = "word 7 = " + std::to_string(c.word7);
    FieldFile file;
    const std::vector<double> original = spec_field(80);  // 40 x 1 points, 2 values each
    std::vector<double> G = original;
    const std::vector<Word> IBUF = file.put(G, label("SPEC", 1, "WAVE", 1, 40, 1, c.word7, 2));
    const auto recs = file.records();
    ASSERT_EQ(recs.size(), 2u);
    ASSERT_EQ(recs[1].size(), 3u + 40u) << what;  // 3 header words, ceil(79 / 2) code words
    EXPECT_EQ(recs[1][2], std::bit_cast<Word>(12345.678)) << what;

    std::vector<double> after = original;
    // Value one is left out before quantising, so the extremes and the step come from the other 79
    // values.
    const std::vector<double> tail = quantised({original.begin() + 1, original.end()}, 2);
    std::copy(tail.begin(), tail.end(), after.begin() + 1);
    expect_bits(G, after, what + ", G after the write (no zeroing)");

    std::vector<double> back = after;
    // v counts from 1 and takes the even positions, the second value of each pair. The zeroing
    // belongs to reading, so it is applied to the expected values only after G has been compared.
    for (std::size_t v = 2; v <= c.zeroed_to; v += 2) back[v - 1] = 0.0;
    bool FITS = false;
    expect_bits(file.get(80, true, FITS), back, what + ", read back");
    EXPECT_TRUE(FITS);
  }
}

TEST(Field, FourZeroesTheSecondValueOfEachRow) {
  FieldFile file;
  const std::vector<double> original = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<double> G = original;
  file.put(G, label("FOUR", 1, "COEF", 1, 3, 2, 0, 2));
  // Unlike SPEC, the first value is coded with the rest, so all 12 values enter the scaling.
  // Zeroing again comes with the reading.
  std::vector<double> back = quantised(original, 2);
  back[1] = 0.0;  // rows of 2 x 3 values: values 2 and 8
  back[7] = 0.0;
  bool FITS = false;
  expect_bits(file.get(12, true, FITS), back, "FOUR 3 x 2");
}

std::vector<double> text_field(std::string_view text) {
  std::vector<double> G(text.size() / 8);
  // The bytes are copied, not converted. The text length must be a multiple of 8, for G has size /
  // 8 values and a remainder would be written past its end.
  std::memcpy(G.data(), text.data(), text.size());
  return G;
}

TEST(Field, TextIsWrittenAndReadUnchanged) {
  const std::string char_text = "RUN 4 OF 12     ";
  const std::string labl_text = "TIME SUM OF THE SURFACE TEMPERATURE, SETS 1 TO 12, WRITTEN BY KORVAN.           ";
  struct Case {
    const char* kind;
    const std::string* text;
    Word density;
    Word stored;
  };
  // Quantising would destroy characters, so CHAR densities beyond 1 are stored as 1 with their
  // sign kept: 9 becomes 1 and -3 becomes -1. The label of the caller keeps the density it asked
  // for.
  const Case cases[] = {
      {"CHAR", &char_text, 0, 0},
      {"CHAR", &char_text, 1, 1},
      {"CHAR", &char_text, -1, -1},
      {"CHAR", &char_text, 2, 1},
      {"CHAR", &char_text, -3, -1},
      {"CHAR", &char_text, 9, 1},
      {"LABL", &labl_text, 0, 0},
      {"LABL", &labl_text, 1, 1},
  };
  testkit::ListingCapture listing;
  for (const auto& c : cases) {
    const std::string what = std::string(c.kind) + " density " + std::to_string(c.density);
    FieldFile file;
    std::vector<double> G = text_field(*c.text);
    const Label l = label(c.kind, 1, "NOTE", 0, static_cast<Word>(c.text->size() / 8), 1, 0, c.density);
    const std::vector<Word> IBUF = file.put(G, l);
    EXPECT_EQ(IBUF[DENSITY_WORD], c.density) << what;
    const std::string b = file.bytes();
    // The label record fills the first 72 bytes and the length of the data record the next 4, so
    // the text starts at byte 76.
    EXPECT_EQ(b.substr(72 + 4, c.text->size()), *c.text) << what << ": text in the file";
    EXPECT_EQ(file.records()[0][7], c.stored) << what;
    bool FITS = false;
    const std::vector<double> back = file.get(G.size(), true, FITS);
    EXPECT_EQ(std::memcmp(back.data(), c.text->data(), c.text->size()), 0) << what << ": text read back";
  }
}

TEST(Field, NegativeZeroAtDensitiesZeroAndOne) {
  for (Word d : {0, 1}) {
    FieldFile file;
    std::vector<double> G = {-0.0, 1.0};
    file.put(G, label("GRID", 1, "TEMP", 1, 2, 1, 0, d));
    EXPECT_EQ(bits(G[0]), bits(-0.0)) << "the caller's field is not changed";
    // The sign bit reaches the file at density 0; at density 1 the word stored is zero.
    EXPECT_EQ(static_cast<std::uint64_t>(file.records()[1][0]), d == 0 ? 0x8000000000000000u : 0u);
    bool FITS = false;
    expect_bits(file.get(2, true, FITS), {d == 0 ? -0.0 : 0.0, 1.0}, "density " + std::to_string(d));
  }
}

TEST(Field, ConstantFieldReadsBackExactly) {
  FieldFile file;
  std::vector<double> G(9, 273.15);
  file.put(G, label("GRID", 1, "TEMP", 1, 3, 3, 0, 4));
  const auto recs = file.records();
  // Nine values at 4 to a word take 3 code words behind the 2 extremes. With equal extremes each
  // code is 0 and XMIN alone carries the value.
  ASSERT_EQ(recs[1].size(), 2u + 3u);
  for (std::size_t k = 2; k < recs[1].size(); ++k) EXPECT_EQ(recs[1][k], 0);
  bool FITS = false;
  expect_bits(file.get(9, true, FITS), std::vector<double>(9, 273.15), "constant field");
}

// A record with more values than the caller's field reaches the caller with its label and
// OK true, FITS false, and nothing stored; the end of the file is OK false.
// Extremes that are not finite raise the invalid operation on reading, whatever follows;
// finite ones do not.
TEST(Field, NonFiniteExtremesRaiseInvalidOnReading) {
  nc4to8("    ");
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    double xmin, xmax;
    // A quiet NaN passes through plain arithmetic without raising the invalid flag, so its row
    // asks for more than decoding the codes.
    bool invalid;
  } cases[] = {{"finite", 0.0, 1.0, false}, {"quiet NaN minimum", std::numeric_limits<double>::quiet_NaN(), 1.0, true},
      {"infinite maximum", 0.0, inf, true}, {"minimum minus infinity", -inf, 0.0, true}};
  for (const auto& c : cases) {
    const Label l = label("GRID", 6, "TEMP", 1000, 2, 1, 0, 2);
    std::vector<Word> IBUF(l.begin(), l.end());
    Word XMIN = 0, XMAX = 0;
    encodr2(XMIN, c.xmin);
    encodr2(XMAX, c.xmax);
    // The two codes are 0 and 0x7FFFFFFF, the lowest and the highest at density 2, so both ends of
    // the range are decoded.
    IBUF.insert(IBUF.end(), {XMIN, XMAX, 0x000000007FFFFFFF});
    std::vector<double> G(2);
    // Cleared right before the call, so that flags raised while the buffer was being built do not
    // count.
    std::feclearexcept(FE_ALL_EXCEPT);
    // Extremes that are not finite are no reason to refuse the record.
    EXPECT_TRUE(recup2(G, IBUF)) << c.what;
    EXPECT_EQ(std::fetestexcept(FE_INVALID) != 0, c.invalid) << c.what;
  }
  // The flags belong to the thread and would otherwise stay set for the tests that follow.
  std::feclearexcept(FE_ALL_EXCEPT);
}

TEST(Field, RecordThatDoesNotFitIsToldApartFromTheEnd) {
  FieldFile file;
  std::vector<double> G = FIELD;
  const Label l = label("GRID", 6, "TEMP", 1000, 5, 3, 0, 4);
  file.put(G, l);

  std::vector<double> small(15, SENTINEL);
  std::vector<Word> IBUF(8 + MAXPK, 0);
  // Both flags start opposite to the expected result, so the reader has to set each of them.
  bool OK = false, FITS = true;
  getfld2(-12, std::span<double>(small).first(14), -1, -1, -1, -1, IBUF, MAXPK, OK, FITS);
  EXPECT_TRUE(OK);
  EXPECT_FALSE(FITS);
  EXPECT_TRUE(std::equal(l.begin(), l.end(), IBUF.begin()));
  for (double v : small) EXPECT_EQ(v, SENTINEL);

  // The refused record is still whole in IBUF: unpacking it into 14 values fails again, while the
  // field of 15 takes it without another read.
  EXPECT_FALSE(recup2(std::span<double>(small).first(14), IBUF));
  for (double v : small) EXPECT_EQ(v, SENTINEL);
  EXPECT_TRUE(recup2(small, IBUF));

  // The refused read had already passed over both records of the pair, so this one meets the end
  // of the file.
  getfld2(12, small, -1, -1, -1, -1, IBUF, MAXPK, OK, FITS);
  EXPECT_FALSE(OK);
  EXPECT_FALSE(FITS);
}

bool aborts(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT; }

void write_oversize(Word dim1, Word dim2, Word density, std::size_t field) {
  std::vector<double> G(field, 1.0);
  std::vector<Word> IBUF(8 + MAXPK, 0);
  const Label l = label("GRID", 6, "TEMP", 1000, dim1, dim2, 0, density);
  std::copy(l.begin(), l.end(), IBUF.begin());
  putfld2(12, G, IBUF, MAXPK);
}

TEST(FieldDeathTest, RecordLargerThanTheBufferOrTheFieldEndsTheRun) {
  struct Case {
    Word dim1, dim2, density;
    std::size_t field;
    const char* label_line;
  };
  // The first row has a field of the full 20000 values, so the buffer is what is too small. The
  // second needs just 6 data words, but its 15 values exceed the field of 10. The third has a
  // count beyond a word, and its dimension prints as asterisks because it is wider than its 8
  // columns.
  const Case cases[] = {
      {200, 100, 1, 20000, " GRID         6  TEMP      1000     200     100       0       1"},
      {5, 3, 4, 10, " GRID         6  TEMP      1000       5       3       0       4"},
      {INT64_MAX, 3, 2, 10, " GRID         6  TEMP      1000********       3       0       2"},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    const std::string listing = dir.file("run.lst");
    EXPECT_EXIT(
        {
          nc4to8("    ");
          unit_open(6, listing, Form::formatted, OpenStatus::unknown);
          write_oversize(c.dim1, c.dim2, c.density, c.field);
        },
        aborts, "^abort: ");
    EXPECT_EQ(testkit::read_file(listing), std::string(c.label_line) + "\n" + status_banner("RECPK2", -2) + "\n");
  }
}

}  // namespace
}  // namespace korvan

namespace korvan {
namespace {

// recup2_add is recup2 into a field followed by SUM(I) = SUM(I) + F(I), bit for bit, for
// the one-value kinds at densities 2 to 4 (a plain field, a constant one, zeros of both
// signs in the sum); every other record is left to those two steps, changing nothing.
TEST(Field, UnpackAddedIntoASumIsTheUnpackThenTheSum) {
  nc4to8("    ");
  testkit::ListingCapture listing;  // the density-3 advisory
  // An odd length leaves the last code word partly filled at densities 2 to 4.
  std::vector<double> ramp(37);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = 0.37 * static_cast<double>(i * i) - 101.5;
  const std::vector<double> constant(37, -2.5);
  const struct {
    const char* kind;
    Word density;
    const std::vector<double>* values;
    Word nx, ny;    // label words 5 and 6
    std::size_t n;  // the values they give: two per point for SPEC and FOUR
    // Whether recup2_add does the work itself and returns true. When it returns false, the caller
    // still has to unpack and add.
    bool fused;
  } cases[] = {
      {"GRID", 2, &ramp, 37, 1, 37, true},
      {"GRID", 3, &ramp, 37, 1, 37, true},
      {"GRID", 4, &ramp, 37, 1, 37, true},
      {"ZONL", -4, &ramp, 37, 1, 37, true},
      {"GRID", 4, &constant, 37, 1, 37, true},
      {"GRID", 1, &ramp, 37, 1, 37, false},
      {"GRID", 0, &ramp, 37, 1, 37, false},
      {"SPEC", 4, &ramp, 18, 1, 36, false},
      {"FOUR", 2, &ramp, 3, 6, 36, false},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.kind) + " density " + std::to_string(c.density);
    const std::size_t n = c.n;
    // A copy, because packing puts the quantised values into G and ramp serves later rows.
    std::vector<double> G(c.values->begin(), c.values->begin() + static_cast<long>(n));
    const Label l = label(c.kind, 1, "TEMP", 1, c.nx, c.ny, 0, c.density);
    std::vector<Word> IBUF(LABEL_WORDS + MAXPK, 0);
    std::copy(l.begin(), l.end(), IBUF.begin());
    recpk2(IBUF, MAXPK, G);
    std::vector<double> sum(n);
    // Only i = 2, 5, 8 and so on reach the division, so i is not zero there. The signed zeros
    // matter because -0.0 + 0.0 is 0.0 while -0.0 + -0.0 stays -0.0.
    for (std::size_t i = 0; i < n; ++i) sum[i] = i % 3 == 0 ? -0.0 : i % 3 == 1 ? 0.0 : 1e3 / static_cast<double>(i);
    std::vector<double> want = sum, F(n);
    ASSERT_TRUE(recup2(F, IBUF)) << what;
    for (std::size_t i = 0; i < n; ++i) want[i] = want[i] + F[i];

    const std::vector<Word> before = IBUF;
    std::vector<double> got = sum;
    EXPECT_EQ(recup2_add(got, IBUF), c.fused) << what;
    EXPECT_EQ(IBUF, before) << what;
    // A record that was left alone must have the sum exactly as it was, with no part of it added.
    expect_bits(got, c.fused ? want : sum, what);
  }
}

}  // namespace
}  // namespace korvan
