// End-to-end runs of the built korvan in a fresh directory: the whole listing, the exit
// status and the bytes of the output file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/support.h"
#include "platform/wordmodel.h"
#include "records/format.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using namespace e2e;

// ---------------------------------------------------------------------------------------
// Record data as a writer of the format stores it, modelled here apart from the library: the
// fixed-point codes (testkit::fixed_point), header words, "SPEC"/"FOUR" handling and the
// running sum.

// The value count of a label, as the record format defines it.
Word count_of(const Label& l) {
  Word n = 0;
  value_count(l, n);
  return n;
}

// The data words for `values` under `l`; at densities 2 and more `values` becomes the
// quantised field a reader gets back (before any zeroing).
std::vector<Word> data_words(const Label& l, std::vector<double>& values) {
  MACHTYP.machine = 1;
  MACHTYP.intsize = 1;
  const Word density = l[DENSITY_WORD] < 0 ? -l[DENSITY_WORD] : l[DENSITY_WORD];
  std::vector<Word> words;
  if (density <= 1) {
    for (double v : values) {
      Word w = std::bit_cast<Word>(v);
      if (density == 1 && w == INT64_MIN) w = 0;
      words.push_back(w);
    }
    return words;
  }
  const bool SF = l[KIND_WORD] == testkit::name_word("SPEC");
  const auto coded = values.begin() + (SF ? 1 : 0);
  const testkit::FixedPoint p = testkit::fixed_point(std::vector<double>(coded, values.end()), code_bits(density));
  std::copy(p.x.begin(), p.x.end(), coded);
  words.push_back(std::bit_cast<Word>(p.xmin));
  words.push_back(std::bit_cast<Word>(p.xmax));
  if (SF) words.push_back(std::bit_cast<Word>(values[0]));
  words.insert(words.end(), p.words.begin(), p.words.end());
  return words;
}

// What a reader gets back from a fixed-point "SPEC" or "FOUR" record: some values zeroed.
void zero_on_read(const Label& l, std::vector<double>& v) {
  const Word density = l[DENSITY_WORD] < 0 ? -l[DENSITY_WORD] : l[DENSITY_WORD];
  if (density < 2) return;
  if (l[KIND_WORD] == testkit::name_word("SPEC")) {
    const Word lm2 = 2 * (l[SHAPE_WORD] <= 99999 ? l[SHAPE_WORD] / 1000 : l[SHAPE_WORD] / 10000);
    for (Word i = 2; i <= lm2 && i <= static_cast<Word>(v.size()); i += 2) v[i - 1] = 0.0;
  } else if (l[KIND_WORD] == testkit::name_word("FOUR")) {
    const Word row = 2 * l[DIM1_WORD];
    for (Word i = 2; i <= static_cast<Word>(v.size()); i += row) v[i - 1] = 0.0;
  }
}

// The label a record is written under: densities above 4 lowered to 4, fixed-point
// densities written positive.
Label written(Label l) {
  Word d = l[DENSITY_WORD];
  if (d > 4) d = 4;
  if (d < -4) d = -4;
  if (d <= -2) d = -d;
  l[DENSITY_WORD] = d;
  return l;
}

// A series: every set holds the same levels; value(set, level, k) gives the field.
struct Series {
  std::string kind = "GRID";
  std::string name = "TEMP";
  Word nx = 3, ny = 2, word7 = 0, density = 1;
  std::vector<Word> levels{1000, 850, 500};
  Word sets = 2;
  Word first_step = 6, step_inc = 6;
  // Every fifth value is far out, so a quantisation step is coarse and a sum taken from
  // the unquantised values would be written with other codes.
  std::function<double(Word, Word, Word)> value = [](Word s, Word l, Word k) {
    const double far = k % 5 == 4 ? 700.0 * static_cast<double>(s + 1) : 0.0;
    return 0.1 * static_cast<double>(k + 1) + 0.37 * static_cast<double>(s) - 1.3 * static_cast<double>(l) +
           0.013 * static_cast<double>(k * k) + far;
  };

  Label label(Word s, Word l) const {
    return testkit::label(kind, first_step + s * step_inc, name, levels[l], nx, ny, word7, density);
  }
  std::vector<double> field(Word s, Word l) const {
    std::vector<double> v;
    for (Word k = 0; k < count_of(label(s, l)); ++k) v.push_back(value(s, l, k));
    return v;
  }
  std::string input() const {
    RecordBytes b;
    for (Word s = 0; s < sets; ++s)
      for (Word l = 0; l < static_cast<Word>(levels.size()); ++l) {
        auto v = field(s, l);
        b.label(label(s, l)).record(data_words(label(s, l), v));
      }
    return b.bytes();
  }
  // The running sum, as korvan must write it: the first set as read, then the sum of each
  // later set added to what was written for the set before.
  std::string output() const {
    RecordBytes b;
    std::vector<std::vector<double>> avg(levels.size());
    for (Word s = 0; s < sets; ++s)
      for (std::size_t l = 0; l < levels.size(); ++l) {
        const Label in = label(s, static_cast<Word>(l));
        auto f = field(s, static_cast<Word>(l));
        data_words(in, f);  // what the input record holds
        zero_on_read(in, f);
        if (s == 0)
          avg[l] = f;
        else
          for (std::size_t i = 0; i < f.size(); ++i) avg[l][i] = avg[l][i] + f[i];
        b.label(written(in)).record(data_words(written(in), avg[l]));
      }
    return b.bytes();
  }
  std::string levels_line() const {
    std::string s = "0LEVELS =";
    for (Word lev : levels) s += integer(lev, 5);
    return s;
  }
  // The listing of a normal end (levels on one line).
  std::vector<std::string> listing(std::vector<std::string> warnings = {}) const {
    std::vector<std::string> out{ECHO, levels_line(), label_line(label(0, 0))};
    out.insert(out.end(), warnings.begin(), warnings.end());
    const std::vector<std::string> tail{read_line(sets, name), "",
        label_line(label(sets - 1, static_cast<Word>(levels.size()) - 1)), banner("KORVAN", 0)};
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
  }
};

// ---------------------------------------------------------------------------------------

struct Workdir {
  TempDir dir;
  RunResult result;
  std::string in() const { return testkit::read_file(dir.file("in.dat")); }
  std::string out() const { return testkit::read_file(dir.file("out.dat")); }
};

void korvan_run(Workdir& r, const std::vector<std::string>& args = {"in.dat", "out.dat"}) {
  r.result = run_in(r.dir, args);
}

// An abnormal end's last line on standard error is the abort notice (the lines korvan adds
// before it are tested on their own, KorvanNotices).
void expect_run(const Workdir& r, int exit_status, const std::vector<std::string>& listing) {
  EXPECT_EQ(r.result.exit_status, exit_status) << r.result.err;
  EXPECT_EQ(r.result.out, joined(listing));
  if (exit_status == ABORT) {
    const std::string& err = r.result.err;
    const std::size_t end = err.size() > 1 ? err.rfind('\n', err.size() - 2) : std::string::npos;
    EXPECT_EQ(err.compare(end == std::string::npos ? 0 : end + 1, 7, "abort: "), 0) << err;
  }
}

Label pres(Word step, Word level) { return testkit::label("GRID", step, "PRES", level, 2, 1, 0, 1); }

// ---------------------------------------------------------------------------------------

TEST(KorvanRun, FourSetsOfThreeLevelsListTheFirstAndLastLabelsAndWriteTwelveSums) {
  Series s;
  s.nx = 10;
  s.ny = 5;
  s.density = 2;
  s.sets = 4;
  Workdir r;
  testkit::write_file(r.dir.file("in.dat"), s.input());
  korvan_run(r);
  expect_run(r, 0,
      {"0** korvan(in.dat,out.dat)", "0LEVELS = 1000  850  500",
          " GRID         6  TEMP      1000    10     5     0     2", "0KORVAN READ    4  SETS OF  TEMP", "",
          " GRID        24  TEMP       500    10     5     0     2",
          "0--------  END  KORVAN  ------------------------------------------------------------------------"
          "       0"});
  EXPECT_EQ(testkit::hex(r.out()), testkit::hex(s.output()));
}

TEST(KorvanRun, SampleSeriesFromSergenGivesTheSameListing) {
  Workdir r;
  auto gen = testkit::run(testkit::tool_bin("sergen"), "sergen",
      {"in.dat", "--sets", "4", "--level-list", "1000,850,500", "--kind", "GRID", "--name", "TEMP", "--dims", "10", "5",
          "--density", "2"},
      r.dir.path());
  ASSERT_EQ(gen.exit_status, 0) << gen.err;
  korvan_run(r);
  expect_run(r, 0,
      {ECHO, "0LEVELS = 1000  850  500", " GRID         6  TEMP      1000    10     5     0     2",
          "0KORVAN READ    4  SETS OF  TEMP", "", " GRID        24  TEMP       500    10     5     0     2",
          banner("KORVAN", 0)});
  // 12 pairs of 10 x 5 values at density 2: label 72 bytes, data (2 + 25) words + markers.
  EXPECT_EQ(r.out().size(), 12u * (72 + 8 + 27 * 8));
  EXPECT_EQ(r.out().size(), r.in().size());
}

// Running sums, checked against the bit patterns of the model above for each density.
struct SumCase {
  const char* what;
  std::string kind;
  Word nx, ny, word7, density, sets;
  std::vector<std::string> warnings;
};

void PrintTo(const SumCase& c, std::ostream* os) { *os << c.what; }

class KorvanSums : public ::testing::TestWithParam<SumCase> {};

TEST_P(KorvanSums, WritesTheRunningSumOfEveryLevel) {
  const SumCase& c = GetParam();
  Series s;
  s.kind = c.kind;
  s.nx = c.nx;
  s.ny = c.ny;
  s.word7 = c.word7;
  s.density = c.density;
  s.sets = c.sets;
  Workdir r;
  testkit::write_file(r.dir.file("in.dat"), s.input());
  korvan_run(r);
  expect_run(r, 0, s.listing(c.warnings));
  EXPECT_EQ(testkit::hex(r.out()), testkit::hex(s.output()));
}

const std::vector<std::string> DENSITY_LIMIT{
    "", "0 RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON ALL WRITTEN RECORDS.", ""};

INSTANTIATE_TEST_SUITE_P(Densities, KorvanSums,
    ::testing::Values(SumCase{"single_set_density_1", "GRID", 3, 2, 0, 1, 1, {}},
        SumCase{"two_sets_three_levels", "GRID", 3, 2, 0, 1, 2, {}}, SumCase{"density_0", "GRID", 4, 3, 0, 0, 4, {}},
        SumCase{"density_1", "GRID", 4, 3, 0, 1, 4, {}}, SumCase{"density_2", "GRID", 4, 3, 0, 2, 4, {}},
        SumCase{"density_4", "GRID", 4, 3, 0, 4, 4, {}}, SumCase{"density_minus_2", "GRID", 4, 3, 0, -2, 2, {}},
        SumCase{"density_7_written_as_4", "GRID", 4, 3, 0, 7, 3, DENSITY_LIMIT},
        SumCase{"spec_density_2", "SPEC", 3, 2, 2000, 2, 3, {}}, SumCase{"four_density_2", "FOUR", 3, 2, 0, 2, 3, {}}),
    [](const auto& p) { return std::string(p.param.what); });

TEST(KorvanRun, DensityOneSumsArePlainDoubleAdditionsInFileOrder) {
  // 0.1 + 0.2 is 0.30000000000000004; adding 0.3 then gives 0.6000000000000001.
  RecordBytes in, out;
  pair(in, temp(6, 1000), {0.1, 1.5});
  pair(in, temp(12, 1000), {0.2, -0.5});
  pair(in, temp(18, 1000), {0.3, 1e-300});
  pair(out, temp(6, 1000), {0.1, 1.5});
  out.label(temp(12, 1000)).record({0x3FD3333333333334, 0x3FF0000000000000});
  out.label(temp(18, 1000)).record({0x3FE3333333333334, std::bit_cast<Word>(1.0 + 1e-300)});
  Workdir r;
  testkit::write_file(r.dir.file("in.dat"), in.bytes());
  korvan_run(r);
  expect_run(r, 0,
      {ECHO, "0LEVELS = 1000", label_line(temp(6, 1000)), read_line(3), "", label_line(temp(18, 1000)),
          banner("KORVAN", 0)});
  EXPECT_EQ(testkit::hex(r.out()), testkit::hex(out.bytes()));
}

TEST(KorvanRun, ASumBeyondTheDoubleRangeTrapsWithoutABanner) {
  RecordBytes in, out;
  pair(in, temp(6, 1000), {1.5e308, 1.0});
  pair(in, temp(12, 1000), {1.5e308, 1.0});
  pair(out, temp(6, 1000), {1.5e308, 1.0});
  Workdir r;
  testkit::write_file(r.dir.file("in.dat"), in.bytes());
  korvan_run(r);
  EXPECT_EQ(r.result.exit_status, ABORT);
  EXPECT_EQ(r.result.out, joined({ECHO, "0LEVELS = 1000", label_line(temp(6, 1000))}));
  EXPECT_NE(r.result.err.find("overflow"), std::string::npos) << r.result.err;
  EXPECT_EQ(testkit::hex(r.out()), testkit::hex(out.bytes()));
}

TEST(KorvanRun, SingleSetAtDensityFourIsWrittenBackAsRead) {
  // Values 0, 1, 2.5, 10 and 5 in codes of 16 bits: these two code words.
  const Label l = testkit::label("GRID", 6, "TEMP", 1000, 5, 1, 0, 4);
  RecordBytes in;
  in.label(l).record({0, std::bit_cast<Word>(10.0), 0x0000199A4000FFFF, static_cast<Word>(0x8000000000000000)});
  Workdir r;
  testkit::write_file(r.dir.file("in.dat"), in.bytes());
  korvan_run(r);
  expect_run(r, 0, {ECHO, "0LEVELS = 1000", label_line(l), read_line(1), "", label_line(l), banner("KORVAN", 0)});
  EXPECT_EQ(testkit::hex(r.out()), testkit::hex(in.bytes()));
}

// ---------------------------------------------------------------------------------------
// Runs that end early or read unusual series: each case gives the input, the command line,
// and what must come out.

struct EndCase {
  const char* what;
  std::function<void(const TempDir&)> setup;
  std::vector<std::string> args;
  int exit_status;
  std::vector<std::string> listing;
  std::string output;  // expected bytes of out.dat
  bool output_exists = true;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.what; }

class KorvanEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(KorvanEnds, ListingStatusAndOutput) {
  const EndCase& c = GetParam();
  Workdir r;
  if (c.setup) c.setup(r.dir);
  korvan_run(r, c.args);
  expect_run(r, c.exit_status, c.listing);
  EXPECT_EQ(testkit::file_exists(r.dir.file("out.dat")), c.output_exists);
  if (c.output_exists) {
    EXPECT_EQ(testkit::hex(r.out()), testkit::hex(c.output));
  }
}

std::function<void(const TempDir&)> input(const RecordBytes& b) {
  const std::string bytes = b.bytes();
  return [bytes](const TempDir& d) { testkit::write_file(d.file("in.dat"), bytes); };
}

RecordBytes one_pair() {
  RecordBytes b;
  return pair(b, temp(6, 1000), {1.0, 2.0});
}

// The levels of the two sets most cases run over: values 1..6 and 10..60.
const std::vector<Word> LEVELS{1000, 850, 500};

const std::string LEVELS_3 = "0LEVELS = 1000  850  500";

std::vector<EndCase> end_cases() {
  std::vector<EndCase> cases;
  {
    RecordBytes b;
    b.label(testkit::label("LABL", 0, "TEXT", 0, 10, 1, 0, 1)).text(std::string(80, 'x'));
    cases.push_back({"only_text_records", input(b), {"in.dat", "out.dat"}, ABORT,
        {ECHO, "0..KORVAN INPUT FILE IS EMPTY", banner("KORVAN", -2)}, "", false});
  }
  cases.push_back({"only_input_named", input(one_pair()), {"in.dat"}, ABORT,
      {"0** korvan(in.dat)", banner("KORVAN", -1)}, "", false});
  cases.push_back({"output_left_unbound", input(one_pair()), {"in.dat", "_"}, ABORT,
      {"0** korvan(in.dat,_)", banner("KORVAN", -1)}, "", false});
  {
    // A first record one value beyond the capacity, and a SPEC grid whose points fit but
    // whose values (two a point) do not: 100 x 93 at the default capacity.
    const Label labels[] = {testkit::label("GRID", 6, "TEMP", 1000, MAXX + 1, 1, 0, 1),
        testkit::label("SPEC", 6, "TEMP", 1000, 100, MAXX / 200 + 1, 0, 1)};
    for (const Label& l : labels) {
      RecordBytes b;
      b.label(l).record({});
      cases.push_back(
          {l[DIM2_WORD] == 1 ? "grid_one_value_beyond_the_capacity" : "spec_pairs_beyond_the_capacity", input(b),
              {"in.dat", "out.dat"}, ABORT, {ECHO, "0LEVELS = 1000", label_line(l), banner("KORVAN", -4)}, "", false});
    }
  }
  {
    RecordBytes b;
    const Label l = testkit::label("GRID", 6, "TEMP", 1000, Word{1} << 62, 4, 0, 1);
    b.label(l).record({});
    cases.push_back({"dimensions_overflow", input(b), {"in.dat", "out.dat"}, ABORT,
        {ECHO, "0LEVELS = 1000", " GRID         6  TEMP      1000******     4     0     1", banner("KORVAN", -4)}, "",
        false});
  }
  {
    RecordBytes b;
    b.label(testkit::label("GRID", 6, "TEMP", 1000, -3, 5, 0, 1)).record({});
    cases.push_back({"negative_dimension", input(b), {"in.dat", "out.dat"}, ABORT,
        {ECHO, "0LEVELS = 1000", " GRID         6  TEMP      1000    -3     5     0     1", banner("KORVAN", -4)}, "",
        false});
  }
  {
    // The data record at 850 is shorter than its label says: the level scan counts it, the
    // read of the first set cannot take it.
    RecordBytes b, out;
    pair(b, temp(6, 1000), {1, 2});
    b.label(temp(6, 850)).doubles({3});
    pair(out, temp(6, 1000), {1, 2});
    cases.push_back({"first_set_record_unreadable", input(b), {"in.dat", "out.dat"}, ABORT,
        {ECHO, "0LEVELS = 1000  850", label_line(temp(6, 1000)), banner("KORVAN", -6)}, out.bytes()});
  }
  {
    RecordBytes b = two_sets(LEVELS), out = two_sets_summed(LEVELS);
    pair(b, temp(18, 1000), {100, 200});
    pair(out, temp(18, 1000), {111, 222});
    cases.push_back({"incomplete_last_set", input(b), {"in.dat", "out.dat"}, ABORT,
        {ECHO, LEVELS_3, label_line(temp(6, 1000)), "0..KORVAN INPUT ERROR - NAME,L=  TEMP  850", banner("KORVAN", -7)},
        out.bytes()});
  }
  {
    // A set whose first pair is damaged is not the end of the series: cut inside that
    // pair's label or its data, the run ends as for a missing level, never with status 0.
    const std::size_t whole = two_sets(LEVELS).bytes().size();
    const struct {
      const char* name;
      std::size_t cut;
    } cuts[] = {
        {"set_cut_inside_its_first_label", whole + 4 + 20}, {"set_cut_inside_its_first_data", whole + 72 + 4 + 8}};
    for (const auto& c : cuts) {
      RecordBytes b = two_sets(LEVELS);
      pair(b, temp(18, 1000), {100, 200}).cut(c.cut);
      cases.push_back({c.name, input(b), {"in.dat", "out.dat"}, ABORT,
          {ECHO, LEVELS_3, label_line(temp(6, 1000)), "0..KORVAN INPUT ERROR - NAME,L=  TEMP 1000",
              banner("KORVAN", -7)},
          two_sets_summed(LEVELS).bytes()});
    }
  }
  {
    RecordBytes b, out;
    pair(b, temp(6, 1000), {1, 2});
    pair(b, temp(6, 850), {3, 4});
    pair(b, temp(12, 1000), {10, 20});
    pair(b, temp(12, 850, 2, 2), {1, 1, 1, 1});
    pair(out, temp(6, 1000), {1, 2});
    pair(out, temp(6, 850), {3, 4});
    pair(out, temp(12, 1000), {11, 22});
    cases.push_back({"later_shape_change", input(b), {"in.dat", "out.dat"}, ABORT,
        {ECHO, "0LEVELS = 1000  850", label_line(temp(6, 1000)), label_line(temp(6, 1000)),
            label_line(temp(12, 850, 2, 2)), banner("KORVAN", -8)},
        out.bytes()});
  }
  {
    // A later record of the series far larger than F: refused, never unpacked.
    RecordBytes b, out;
    pair(b, temp(6, 1000), {1, 2});
    const Label big = testkit::label("GRID", 12, "TEMP", 1000, 200, 100, 0, 2);
    std::vector<Word> data(2 + 10000, 0);
    data[1] = std::bit_cast<Word>(1.0);
    b.label(big).record(data);
    pair(out, temp(6, 1000), {1, 2});
    cases.push_back({"later_record_larger_than_a_field", input(b), {"in.dat", "out.dat"}, ABORT,
        {ECHO, "0LEVELS = 1000", label_line(temp(6, 1000)), label_line(temp(6, 1000)), label_line(big),
            banner("KORVAN", -8)},
        out.bytes()});
  }
  {
    // In the first set a record with more values than the first label's does not fit.
    RecordBytes b, out;
    pair(b, temp(6, 1000), {1, 2});
    pair(b, temp(6, 850, 3, 1), {3, 4, 5});
    pair(out, temp(6, 1000), {1, 2});
    cases.push_back({"first_set_record_with_more_values", input(b), {"in.dat", "out.dat"}, ABORT,
        {ECHO, "0LEVELS = 1000  850", label_line(temp(6, 1000)), label_line(temp(6, 1000)),
            label_line(temp(6, 850, 3, 1)), banner("KORVAN", -8)},
        out.bytes()});
  }
  {
    // Another variable between the series' records is passed over in the later sets; the
    // last label line is the trailing record of that variable, the last one read.
    RecordBytes b, out;
    pair(b, temp(6, 1000), {1, 2});
    pair(b, temp(6, 850), {3, 4});
    pair(b, pres(12, 1000), {-1, -1});
    pair(b, temp(12, 1000), {10, 20});
    pair(b, pres(12, 850), {-1, -1});
    pair(b, temp(12, 850), {30, 40});
    pair(b, temp(18, 1000), {100, 200});
    pair(b, pres(18, 500), {-1, -1});
    pair(b, temp(18, 850), {300, 400});
    pair(b, pres(24, 1000), {-1, -1});
    pair(out, temp(6, 1000), {1, 2});
    pair(out, temp(6, 850), {3, 4});
    pair(out, temp(12, 1000), {11, 22});
    pair(out, temp(12, 850), {33, 44});
    pair(out, temp(18, 1000), {111, 222});
    pair(out, temp(18, 850), {333, 444});
    cases.push_back({"interleaved_other_variable", input(b), {"in.dat", "out.dat"}, 0,
        {ECHO, "0LEVELS = 1000  850", label_line(temp(6, 1000)), read_line(3), "", label_line(pres(24, 1000)),
            banner("KORVAN", 0)},
        out.bytes()});
  }
  {
    // The first set reads by level only: another variable first at 850 is taken into it.
    RecordBytes b, out;
    pair(b, temp(6, 1000), {1, 2});
    pair(b, pres(6, 850), {5, 6});
    pair(b, temp(12, 1000), {10, 20});
    pair(b, temp(12, 850), {30, 40});
    pair(out, temp(6, 1000), {1, 2});
    pair(out, pres(6, 850), {5, 6});
    pair(out, temp(12, 1000), {11, 22});
    pair(out, temp(12, 850), {35, 46});
    cases.push_back({"first_set_takes_another_variable", input(b), {"in.dat", "out.dat"}, 0,
        {ECHO, "0LEVELS = 1000  850", label_line(temp(6, 1000)), read_line(2), "", label_line(temp(12, 850)),
            banner("KORVAN", 0)},
        out.bytes()});
  }
  {
    // Set 2 lacks level 500: the search takes set 3's 500 and passes over its 1000 and
    // 850, so one set fewer is counted and nothing is said.
    RecordBytes b, out;
    pair(b, temp(6, 1000), {1, 2});
    pair(b, temp(6, 850), {3, 4});
    pair(b, temp(6, 500), {5, 6});
    pair(b, temp(12, 1000), {10, 20});
    pair(b, temp(12, 850), {30, 40});
    pair(b, temp(18, 1000), {100, 200});
    pair(b, temp(18, 850), {300, 400});
    pair(b, temp(18, 500), {500, 600});
    pair(out, temp(6, 1000), {1, 2});
    pair(out, temp(6, 850), {3, 4});
    pair(out, temp(6, 500), {5, 6});
    pair(out, temp(12, 1000), {11, 22});
    pair(out, temp(12, 850), {33, 44});
    pair(out, temp(18, 500), {505, 606});
    cases.push_back({"later_set_missing_a_level", input(b), {"in.dat", "out.dat"}, 0,
        {ECHO, LEVELS_3, label_line(temp(6, 1000)), read_line(2), "", label_line(temp(18, 500)), banner("KORVAN", 0)},
        out.bytes()});
  }
  {
    // An old output file longer than the new one ends after the last record written.
    const RecordBytes in = two_sets(LEVELS);
    cases.push_back({"longer_output_file_cut",
        [in](const TempDir& d) {
          testkit::write_file(d.file("in.dat"), in.bytes());
          testkit::write_file(d.file("out.dat"), std::string(100000, '\x55'));
        },
        {"in.dat", "out.dat"}, 0,
        {ECHO, LEVELS_3, label_line(temp(6, 1000)), read_line(2), "", label_line(temp(12, 500)), banner("KORVAN", 0)},
        two_sets_summed(LEVELS).bytes()});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KorvanEnds, ::testing::ValuesIn(end_cases()), [](const auto& p) { return std::string(p.param.what); });

// The lines korvan adds on standard error before the abort notice: the usage hint when a
// file is not named, and for a field beyond the capacity its count, the capacity and the
// setting that raises it (none for dimensions that give no count at all).
TEST(KorvanNotices, StandardErrorSaysWhatToDo) {
  const std::string hint = "usage: korvan input output [listing]    (korvan --help tells more)\n";
  auto over = [](Word values) {
    return "korvan: the first record holds " + std::to_string(values) + " values, more than korvan's capacity of " +
           std::to_string(MAXX) + " values a field; korvan built with cmake -DKORVAN_MAXX=" + std::to_string(values) +
           " sums it, and recinfo, rec2nc and the Python package take any size\n";
  };
  struct Case {
    const char* what;
    Label first;
    std::vector<std::string> args;
    Word status;
    std::string notice;
  };
  const Case cases[] = {
      {"no file", temp(6, 1000), {}, -1, hint},
      {"input only", temp(6, 1000), {"in.dat"}, -1, hint},
      {"output unbound", temp(6, 1000), {"in.dat", "_"}, -1, hint},
      {"one value beyond", testkit::label("GRID", 6, "TEMP", 1000, MAXX + 1, 1, 0, 1), {"in.dat", "out.dat"}, -4,
          over(MAXX + 1)},
      {"SPEC pairs beyond", testkit::label("SPEC", 6, "TEMP", 1000, 100, MAXX / 200 + 1, 0, 1), {"in.dat", "out.dat"},
          -4, over(2 * 100 * (MAXX / 200 + 1))},
      {"dimensions overflow", testkit::label("GRID", 6, "TEMP", 1000, Word{1} << 62, 4, 0, 1), {"in.dat", "out.dat"},
          -4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    RecordBytes b;
    b.label(c.first).doubles({1.0, 2.0});
    testkit::write_file(dir.file("in.dat"), b.bytes());
    const RunResult r = run_in(dir, c.args);
    EXPECT_EQ(r.exit_status, ABORT);
    EXPECT_EQ(r.err, c.notice + abort_notice("KORVAN", c.status));
  }
}

// ---------------------------------------------------------------------------------------
// The number of levels: the wrap of the levels line and the limit of MAXLEV (100 by default).

std::string level_run(Word nlev, RunResult& result, std::string& in, std::string& out) {
  Series s;
  s.nx = 1;
  s.ny = 1;
  s.sets = 1;
  s.levels.clear();
  for (Word k = 0; k < nlev; ++k) s.levels.push_back(2000 - 10 * k);
  Workdir r;
  in = s.input();
  testkit::write_file(r.dir.file("in.dat"), in);
  korvan_run(r);
  result = r.result;
  out = r.out();
  return label_line(s.label(0, 0));
}

TEST(KorvanLevels, TwentyLevelsFillOneLineAndLeaveAnEmptyLine) {
  RunResult res;
  std::string in, out;
  const std::string first = level_run(20, res, in, out);
  EXPECT_EQ(res.exit_status, 0);
  EXPECT_EQ(res.out, joined({ECHO,
                         "0LEVELS = 2000 1990 1980 1970 1960 1950 1940 1930 1920 1910 1900 1890 1880 1870 1860"
                         " 1850 1840 1830 1820 1810",
                         "", first, read_line(1), "", " GRID         6  TEMP      1810     1     1     0     1",
                         banner("KORVAN", 0)}));
  EXPECT_EQ(out, in);
}

TEST(KorvanLevels, TwentyOneLevelsWrapOntoALineOfNineBlanks) {
  RunResult res;
  std::string in, out;
  const std::string first = level_run(21, res, in, out);
  EXPECT_EQ(res.exit_status, 0);
  EXPECT_EQ(res.out, joined({ECHO,
                         "0LEVELS = 2000 1990 1980 1970 1960 1950 1940 1930 1920 1910 1900 1890 1880 1870 1860"
                         " 1850 1840 1830 1820 1810",
                         "          1800", first, read_line(1), "",
                         " GRID         6  TEMP      1800     1     1     0     1", banner("KORVAN", 0)}));
  EXPECT_EQ(out, in);
}

// A hundred levels by default, on five lines of twenty.
TEST(KorvanLevels, AsManyLevelsAsASetHoldsAreAccepted) {
  RunResult res;
  std::string in, out;
  level_run(MAXLEV, res, in, out);
  EXPECT_EQ(res.exit_status, 0) << res.out;
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t nl; (nl = res.out.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(res.out.substr(at, nl - at));
  const std::size_t last = static_cast<std::size_t>((MAXLEV + 19) / 20);  // the levels' last line
  ASSERT_GE(lines.size(), last + 2);
  EXPECT_EQ(lines[1].substr(0, 14), "0LEVELS = 2000");
  for (std::size_t k = 2; k <= last; ++k) EXPECT_EQ(lines[k].substr(0, 9), std::string(9, ' ')) << lines[k];
  EXPECT_EQ(lines[last].size(), 9u + 5u * static_cast<std::size_t>(MAXLEV - 20 * static_cast<Word>(last - 1)));
  EXPECT_EQ(lines[last].substr(lines[last].size() - 5), integer(2000 - 10 * (MAXLEV - 1), 5));
  EXPECT_EQ(lines[last + 1], " GRID         6  TEMP      2000     1     1     0     1");
  EXPECT_EQ(out, in);
}

TEST(KorvanLevels, OneLevelBeyondWhatASetHoldsIsRefused) {
  RunResult res;
  std::string in, out;
  level_run(MAXLEV + 1, res, in, out);
  EXPECT_EQ(res.exit_status, ABORT);
  EXPECT_EQ(res.out, joined({ECHO, banner("KORVAN", -3)}));
  EXPECT_EQ(out, "");
}

TEST(KorvanRun, GridOf100By93IsAccepted) {
  Series s;
  s.nx = 100;
  s.ny = 93;
  s.levels = {1000};
  s.sets = 2;
  s.density = 2;
  Workdir r;
  testkit::write_file(r.dir.file("in.dat"), s.input());
  korvan_run(r);
  expect_run(r, 0, s.listing());
  EXPECT_EQ(r.out(), s.output());
}

// ---------------------------------------------------------------------------------------
// Where the listing goes (the files the run must not mix up: e2e/output_faults_test.cpp).

TEST(KorvanRun, ListingFileKeepsItsOldLinesAndGetsTheTrace) {
  Workdir r;
  testkit::write_file(r.dir.file("in.dat"), two_sets(LEVELS).bytes());
  testkit::write_file(r.dir.file("run.lst"), "an earlier run\nits last line\n");
  korvan_run(r, {"in.dat", "out.dat", "run.lst"});
  EXPECT_EQ(r.result.exit_status, 0);
  EXPECT_EQ(r.result.out, "");
  EXPECT_EQ(testkit::read_file(r.dir.file("run.lst")),
      joined({"an earlier run", "its last line", " ** korvan(in.dat,out.dat,output=run.lst) **", LEVELS_3,
          label_line(temp(6, 1000)), read_line(2), "", label_line(temp(12, 500)), banner("KORVAN", 0)}));
  EXPECT_EQ(r.out(), two_sets_summed(LEVELS).bytes());
}

}  // namespace
}  // namespace korvan
