// Damaged and hostile input files given to the built korvan: every case ends with the
// listing, the status banner, the exit status and the output bytes stated here, never with
// a crash, a hang or an unbounded allocation. Each bad file is built from a few lines of
// description (records, markers, a cut at byte N).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/support.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using namespace e2e;

constexpr Word MAX_WORD = std::numeric_limits<Word>::max();
constexpr Word MIN_WORD = std::numeric_limits<Word>::min();

// ---------------------------------------------------------------------------------------
// Listing lines and messages of these runs (the shared ones in e2e/support.h).

const std::string READ_ERROR = "WARNING: ERROR OCCURRED DURING READ";
const std::string UNEXPECTED_END = "WARNING: UNEXPECTED END OF FILE";
const std::string EMPTY = "0..KORVAN INPUT FILE IS EMPTY";
const std::string TRAP = "korvan: floating-point trap: invalid operation\n";

std::string input_error(Word level) { return "0..KORVAN INPUT ERROR - NAME,L=  TEMP" + integer(level, 5); }

// ---------------------------------------------------------------------------------------
// Inputs: pairs of density 1 unless said otherwise, of levels 1000 and 850; each pair is
// 96 bytes (72 label, 24 data).

const std::vector<Word> LEVELS{1000, 850};
constexpr std::size_t PAIR = 96, LABEL_RECORD = 72;

RecordBytes first_set() { return sets_of(LEVELS, {1}); }
RecordBytes first_set_and_sum_at_1000() {
  RecordBytes b = first_set();
  pair(b, temp(12, 1000), {11, 22});
  return b;
}

const std::string LEVELS_2 = "0LEVELS = 1000  850";

// A run that ends at the first set's end with status -7 at `level`.
std::vector<std::string> input_error_listing(Word level, const std::vector<std::string>& before = {}) {
  std::vector<std::string> out{ECHO};
  out.insert(out.end(), before.begin(), before.end());
  const std::vector<std::string> tail{LEVELS_2, label_line(temp(6, 1000)), input_error(level), banner("KORVAN", -7)};
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

struct BadInput {
  const char* what;
  std::string input;
  int exit_status;
  std::vector<std::string> listing;
  std::string err;     // standard error, exactly
  std::string output;  // the output file's bytes
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.what; }

std::vector<BadInput> cases() {
  std::vector<BadInput> c;
  const std::string whole = two_sets(LEVELS).bytes();
  const std::size_t last = 3 * PAIR;  // the pair of set 2 at level 850

  // A cut anywhere in a later set's second pair: the level is missing, status -7, and the
  // output holds every pair written before.
  const struct {
    const char* what;
    std::size_t at;
  } late_cuts[] = {
      {"cut_inside_label_marker", last + 2},
      {"cut_inside_label", last + 4 + 20},
      {"cut_inside_label_trailing_marker", last + LABEL_RECORD - 1},
      {"cut_between_label_and_data", last + LABEL_RECORD},
      {"cut_inside_data_marker", last + LABEL_RECORD + 3},
      {"cut_inside_data", last + LABEL_RECORD + 4 + 8},
      {"cut_inside_data_trailing_marker", last + PAIR - 2},
  };
  for (const auto& cut : late_cuts) {
    c.push_back({cut.what, whole.substr(0, cut.at), ABORT, input_error_listing(850), abort_notice("KORVAN", -7),
        first_set_and_sum_at_1000().bytes()});
  }

  // A cut in a later set's first pair is damage too, never the end of the series.
  // The level scan reads that label too, to find the end of the first set, and warns.
  const struct {
    const char* what;
    std::size_t at;
    const std::string& warning;
  } first_level_cuts[] = {
      {"set_2_cut_inside_label", 2 * PAIR + 30, READ_ERROR},
      {"set_2_cut_between_label_and_data", 2 * PAIR + LABEL_RECORD, UNEXPECTED_END},
      {"set_2_cut_inside_data", 2 * PAIR + LABEL_RECORD + 10, READ_ERROR},
  };
  for (const auto& cut : first_level_cuts) {
    c.push_back({cut.what, whole.substr(0, cut.at), ABORT, input_error_listing(1000, {cut.warning}),
        abort_notice("KORVAN", -7), first_set().bytes()});
  }
  // A cut exactly between two pairs is a clean end: one set read.
  c.push_back({"cut_between_pairs", whole.substr(0, 2 * PAIR), 0,
      {ECHO, LEVELS_2, label_line(temp(6, 1000)), read_line(1), "", label_line(temp(6, 850)), banner("KORVAN", 0)}, "",
      first_set().bytes()});

  // Cuts in the first set: the level scan warns and keeps the levels before the cut; the
  // read of the first set then stops at the damaged pair.
  {
    RecordBytes out;
    pair(out, temp(6, 1000), {1, 2});
    c.push_back({"first_set_cut_inside_data", whole.substr(0, PAIR + LABEL_RECORD + 10), ABORT,
        {ECHO, READ_ERROR, "0LEVELS = 1000", label_line(temp(6, 1000)), input_error(1000), banner("KORVAN", -7)},
        abort_notice("KORVAN", -7), out.bytes()});
    c.push_back({"first_set_cut_between_label_and_data", whole.substr(0, PAIR + LABEL_RECORD), ABORT,
        {ECHO, UNEXPECTED_END, "0LEVELS = 1000", label_line(temp(6, 1000)), input_error(1000), banner("KORVAN", -7)},
        abort_notice("KORVAN", -7), out.bytes()});
  }
  c.push_back({"first_pair_cut_inside_data", whole.substr(0, LABEL_RECORD + 10), ABORT,
      {ECHO, READ_ERROR, EMPTY, banner("KORVAN", -2)}, abort_notice("KORVAN", -2), ""});
  c.push_back({"first_pair_cut_inside_label", whole.substr(0, 40), ABORT,
      {ECHO, READ_ERROR, EMPTY, banner("KORVAN", -2)}, abort_notice("KORVAN", -2), ""});

  // Markers that lie.
  {
    RecordBytes b = first_set();
    b.label(temp(12, 1000)).marker(0xFFFFFFFFu).word(0).word(0).marker(0xFFFFFFFFu);
    c.push_back({"data_marker_claims_2_to_the_32_minus_1", b.bytes(), ABORT, input_error_listing(1000, {READ_ERROR}),
        abort_notice("KORVAN", -7), first_set().bytes()});
  }
  {
    RecordBytes b = first_set();
    b.label(temp(12, 1000)).marker(0xFFFFFFF8u).word(0).word(0).marker(0xFFFFFFF8u);
    c.push_back({"data_marker_claims_4_gigabytes", b.bytes(), ABORT, input_error_listing(1000, {READ_ERROR}),
        abort_notice("KORVAN", -7), first_set().bytes()});
  }
  {
    RecordBytes b;
    b.marker(0xFFFFFFFFu).raw(std::string(64, '\0')).marker(0xFFFFFFFFu);
    c.push_back({"label_marker_claims_2_to_the_32_minus_1", b.bytes(), ABORT,
        {ECHO, READ_ERROR, EMPTY, banner("KORVAN", -2)}, abort_notice("KORVAN", -2), ""});
  }
  {
    RecordBytes b = first_set();
    pair(b, temp(12, 1000), {10, 20});
    b.label(temp(12, 850)).marker(16).word(0).word(0).marker(24);
    c.push_back({"trailing_marker_differs", b.bytes(), ABORT, input_error_listing(850), abort_notice("KORVAN", -7),
        first_set_and_sum_at_1000().bytes()});
  }
  {
    RecordBytes b = first_set();
    pair(b, temp(12, 1000), {10, 20});
    b.label(temp(12, 850)).marker(12).raw(std::string(12, '\0')).marker(12);
    c.push_back({"payload_not_a_multiple_of_8", b.bytes(), ABORT, input_error_listing(850), abort_notice("KORVAN", -7),
        first_set_and_sum_at_1000().bytes()});
  }
  {
    // A label record of 7 words.
    RecordBytes b;
    b.record({1, 2, 3, 4, 5, 6, 7}).doubles({1, 2});
    c.push_back({"label_record_of_7_words", b.bytes(), ABORT, {ECHO, READ_ERROR, EMPTY, banner("KORVAN", -2)},
        abort_notice("KORVAN", -2), ""});
  }

  // Dimensions.
  {
    // Zero values: labels and empty data records, summed as nothing.
    RecordBytes b;
    b.label(temp(6, 1000, 0, 5)).record({});
    b.label(temp(12, 1000, 0, 5)).record({});
    c.push_back({"zero_dimension", b.bytes(), 0,
        {ECHO, "0LEVELS = 1000", label_line(temp(6, 1000, 0, 5)), read_line(2), "", label_line(temp(12, 1000, 0, 5)),
            banner("KORVAN", 0)},
        "", b.bytes()});
  }
  {
    // Two negative dimensions make a count of 2, like 2 by 1.
    RecordBytes b, out;
    pair(b, temp(6, 1000, -2, -1), {1, 2});
    pair(b, temp(12, 1000, -2, -1), {10, 20});
    pair(out, temp(6, 1000, -2, -1), {1, 2});
    pair(out, temp(12, 1000, -2, -1), {11, 22});
    c.push_back({"two_negative_dimensions", b.bytes(), 0,
        {ECHO, "0LEVELS = 1000", label_line(temp(6, 1000, -2, -1)), read_line(2), "",
            label_line(temp(12, 1000, -2, -1)), banner("KORVAN", 0)},
        "", out.bytes()});
  }
  {
    RecordBytes b;
    b.label(temp(6, 1000, -3, 5)).record({});
    c.push_back({"negative_dimension_first", b.bytes(), ABORT,
        {ECHO, "0LEVELS = 1000", label_line(temp(6, 1000, -3, 5)), banner("KORVAN", -4)}, abort_notice("KORVAN", -4),
        ""});
  }
  {
    // A later record with a negative count: read as no values, refused by its shape.
    RecordBytes b = first_set(), out = first_set();
    b.label(temp(12, 1000, -3, 5)).record({});
    c.push_back({"negative_dimension_later", b.bytes(), ABORT,
        {ECHO, LEVELS_2, label_line(temp(6, 1000)), label_line(temp(6, 1000)), label_line(temp(12, 1000, -3, 5)),
            banner("KORVAN", -8)},
        abort_notice("KORVAN", -8), out.bytes()});
  }
  {
    RecordBytes b;
    b.label(temp(6, 1000, Word{1} << 62, 4)).record({});
    c.push_back({"dimension_product_overflows_first", b.bytes(), ABORT,
        {ECHO, "0LEVELS = 1000", label_line(temp(6, 1000, Word{1} << 62, 4)), banner("KORVAN", -4)},
        abort_notice("KORVAN", -4), ""});
  }
  {
    // A later record whose count overflows is larger than any buffer.
    RecordBytes b = first_set();
    const Label big = temp(12, 1000, MAX_WORD, 3);
    b.label(big).record({});
    c.push_back({"dimension_product_overflows_later", b.bytes(), ABORT,
        {ECHO, LEVELS_2, label_line(temp(6, 1000)), buffer_too_small_line(big), banner("RECGET", -1)},
        abort_notice("RECGET", -1), first_set().bytes()});
  }

  // Densities outside 0 to 32: the matching label is printed and the run ends in lblchk.
  for (const Word density : {Word{33}, Word{-33}, MAX_WORD, MIN_WORD}) {
    RecordBytes b;
    const Label l = temp(6, 1000, 2, 1, 0, density);
    b.label(l).doubles({1, 2});
    c.push_back({density == 33    ? "density_33"
                 : density == -33 ? "density_minus_33"
                 : density > 0    ? "density_2_to_the_63_minus_1"
                                  : "density_minus_2_to_the_63",
        b.bytes(), ABORT, {ECHO, "0LEVELS = 1000", label_line(l), lblchk_line(l), banner("LBLCHK", -1)},
        abort_notice("LBLCHK", -1), ""});
  }
  {
    // A pair of another variable is passed over unmeasured, whatever its density.
    RecordBytes b = first_set(), out = first_set();
    const Label other = testkit::label("GRID", 12, "PRES", 1000, 2, 1, 0, MAX_WORD);
    b.label(other).doubles({5, 5});
    pair(b, temp(12, 1000), {10, 20});
    pair(b, temp(12, 850), {30, 40});
    pair(out, temp(12, 1000), {11, 22});
    pair(out, temp(12, 850), {33, 44});
    c.push_back({"other_variable_with_density_2_to_the_63_minus_1", b.bytes(), 0,
        {ECHO, LEVELS_2, label_line(temp(6, 1000)), read_line(2), "", label_line(temp(12, 850)), banner("KORVAN", 0)},
        "korvan: record pairs of other names than the series' passed over: 1 (PRES)\n", out.bytes()});
  }

  // "SPEC" word 7 that would zero beyond the field: values 2 and 4 of the 4 are zeroed and
  // nothing past them. Data: XMIN 0, XMAX 4, value 1 = 7, and the codes of 4, 4, 4.
  {
    const Word spec_words7[] = {5000, 999999999, MAX_WORD};
    for (const Word word7 : spec_words7) {
      const Label l = testkit::label("SPEC", 6, "TEMP", 1000, 2, 1, word7, 2);
      RecordBytes b, out;
      b.label(l).record(
          {0, std::bit_cast<Word>(4.0), std::bit_cast<Word>(7.0), 0x7FFFFFFF7FFFFFFF, 0x7FFFFFFF00000000});
      // Read back as 7, 0, 4, 0 and written as such: values 2 to 4 have codes 0, max, 0.
      out.label(l).record({0, std::bit_cast<Word>(4.0), std::bit_cast<Word>(7.0), 0x000000007FFFFFFF, 0});
      c.push_back({word7 == 5000       ? "spec_word7_zeroes_past_the_field"
                   : word7 == MAX_WORD ? "spec_word7_2_to_the_63_minus_1"
                                       : "spec_word7_above_99999",
          b.bytes(), 0, {ECHO, "0LEVELS = 1000", label_line(l), read_line(1), "", label_line(l), banner("KORVAN", 0)},
          "", out.bytes()});
    }
  }

  // More than MAXLEV levels in the first set: 150 by default.
  {
    RecordBytes b;
    for (Word level = 1; level <= MAXLEV + 50; ++level) b.label(temp(6, level)).doubles({1, 2});
    c.push_back({"fifty_levels_beyond_the_capacity", b.bytes(), ABORT, {ECHO, banner("KORVAN", -3)},
        "korvan: the first set holds " + std::to_string(MAXLEV + 50) + " levels, more than korvan's capacity of " +
            std::to_string(MAXLEV) +
            " levels a set; korvan built with cmake -DKORVAN_MAXLEV=" + std::to_string(MAXLEV + 50) +
            " sums it, and recinfo, rec2nc and the Python package take any size\n" + abort_notice("KORVAN", -3),
        ""});
  }
  return c;
}

class KorvanBadInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(KorvanBadInput, EndsAsStated) {
  const BadInput& c = GetParam();
  TempDir dir;
  testkit::write_file(dir.file("in.dat"), c.input);
  const RunResult r = run_in(dir);
  EXPECT_EQ(r.exit_status, c.exit_status);
  EXPECT_EQ(r.out, joined(c.listing));
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(testkit::hex(testkit::read_file(dir.file("out.dat"))), testkit::hex(c.output));
  EXPECT_EQ(testkit::read_file(dir.file("in.dat")), c.input) << "the input was changed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KorvanBadInput, ::testing::ValuesIn(cases()), [](const auto& p) { return std::string(p.param.what); });

// ---------------------------------------------------------------------------------------
// Arguments and settings korvan refuses, and inputs it does not take: what standard output
// and standard error say, the exit status, and the files the directory holds afterwards
// (every file there before keeps its bytes). An old output out.dat stands in each case,
// so that what is written, created or kept shows.

const std::string OLD_OUTPUT = "old output, kept";
const std::string USAGE_HINT = "usage: korvan input output [listing]    (korvan --help tells more)\n";

std::string no_option(const std::string& shown) {
  return "korvan: " + shown + ": no such option, and no file of that name\n" + USAGE_HINT;
}
std::string bad_setting(const std::string& name, const std::string& value, const std::string& wanted) {
  return "korvan: " + name + " is \"" + value + "\": " + wanted + ", or leave it unset; nothing was run\n";
}
const std::string THREADS_WANTED = "give a whole number from 1 to 64";
const std::string SYNC_WANTED = "give 0 (no sync before the move) or 1";

std::vector<std::string> names_in(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct Refusal {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // variables set for the run
  int exit_status;
  std::vector<std::string> listing;  // standard output
  std::string err;                   // standard error, exactly
  std::vector<std::string> names;    // the directory afterwards
  std::string output = OLD_OUTPUT;   // out.dat afterwards
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.what; }

std::vector<Refusal> refusals() {
  const std::string in_out = "in.dat,out.dat";
  const std::vector<std::string> BEFORE{"-x", "dangling", "in.dat", "out.dat", "run.rec"};
  std::vector<Refusal> c;
  // Options korvan does not have: nothing opened, created or changed.
  c.push_back({"dash_O_before_the_files", {"-O", "in.dat", "out.dat"}, {}, 2, {}, no_option("-O"), BEFORE});
  c.push_back({"double_dash_option", {"--bogus", "in.dat", "out.dat"}, {}, 2, {}, no_option("--bogus"), BEFORE});
  c.push_back({"dash_alone_as_output", {"in.dat", "-"}, {}, 2, {}, no_option("-"), BEFORE});
  c.push_back({"help_beside_a_file", {"in.dat", "out.dat", "-h"}, {}, 2, {}, no_option("-h"), BEFORE});
  c.push_back(
      {"option_named_escaped", {"in.dat", "out.dat", "-\x1b[2J\n"}, {}, 2, {}, no_option("-\\x1B[2J\\n"), BEFORE});
  // A file whose name begins with "-" is a file like any other.
  c.push_back({"existing_file_named_dash_x", {"-x", "out.dat"}, {}, 0,
      {"0** korvan(-x,out.dat)", LEVELS_2, label_line(temp(6, 1000)), read_line(1), "", label_line(temp(6, 850)),
          banner("KORVAN", 0)},
      "", BEFORE, first_set().bytes()});
  // A missing input is never created, nor the target of a link to none.
  c.push_back({"missing_input", {"missing.dat", "out.dat"}, {}, ABORT,
      {"0** korvan(missing.dat,out.dat)", EMPTY, banner("KORVAN", -2)},
      "korvan: input file missing.dat does not exist; it is not created\n" + abort_notice("KORVAN", -2), BEFORE});
  c.push_back({"dangling_link_as_input", {"dangling", "out.dat"}, {}, ABORT,
      {"0** korvan(dangling,out.dat)", EMPTY, banner("KORVAN", -2)},
      "korvan: input file dangling is a symbolic link to a file that does not exist; it is not created\n" +
          abort_notice("KORVAN", -2),
      BEFORE});
  c.push_back({"missing_input_named_escaped", {"in\n\x1b[2J.dat", "out.dat"}, {}, ABORT,
      {"0** korvan(in\\n\\x1B[2J.dat,out.dat)", EMPTY, banner("KORVAN", -2)},
      "korvan: input file in\\n\\x1B[2J.dat does not exist; it is not created\n" + abort_notice("KORVAN", -2), BEFORE});
  // Devices other than block devices are refused before they are read.
  for (const std::string device : {"/dev/urandom", "/dev/null", "/dev/zero"}) {
    c.push_back({device == "/dev/urandom" ? "dev_urandom_as_input"
                 : device == "/dev/null"  ? "dev_null_as_input"
                                          : "dev_zero_as_input",
        {device, "out.dat"}, {}, ABORT,
        {"0** korvan(" + device + ",out.dat)",
            "0..KORVAN INPUT FILE " + device + " IS NOT A REGULAR FILE OR A BLOCK DEVICE", banner("KORVAN", -5)},
        abort_notice("KORVAN", -5), BEFORE});
  }
  // A listing file that holds record pairs is left as it was, and so is the output.
  for (const std::string listing : {"run.rec", "output=run.rec"}) {
    c.push_back({listing == "run.rec" ? "record_file_as_listing" : "record_file_as_output_equals_listing",
        {"in.dat", "out.dat", listing}, {}, ABORT,
        {"0** korvan(" + in_out + ",output=run.rec)", "0..KORVAN LISTING FILE HOLDS RECORD PAIRS: IT IS NOT WRITTEN TO",
            banner("KORVAN", -5)},
        "JCLPNT: cannot open listing file \"run.rec\" (it holds record pairs); the listing goes to standard output\n" +
            abort_notice("KORVAN", -5),
        BEFORE});
  }
  // Settings that are not valid values: refused, never replaced by a default.
  for (const std::string value : {"0", "-1", "65", "1000", "abc", "", "4x", " 4", "+4"}) {
    c.push_back({"threads", {"in.dat", "out.dat"}, {{"KORVAN_THREADS", value}}, 2, {},
        bad_setting("KORVAN_THREADS", value, THREADS_WANTED), BEFORE});
  }
  for (const std::string value : {"", "00", "yes", "off", " 0"}) {
    c.push_back({"sync", {"in.dat", "out.dat"}, {{"KORVAN_SYNC", value}}, 2, {},
        bad_setting("KORVAN_SYNC", value, SYNC_WANTED), BEFORE});
  }
  c.push_back({"threads_named_escaped", {"in.dat", "out.dat"}, {{"KORVAN_THREADS", "4\n"}}, 2, {},
      bad_setting("KORVAN_THREADS", "4\\n", THREADS_WANTED), BEFORE});
  // The valid values run.
  for (const auto& env : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"KORVAN_THREADS", "1"}, {"KORVAN_SYNC", "0"}}, {{"KORVAN_THREADS", "64"}, {"KORVAN_SYNC", "1"}}}) {
    c.push_back({"valid_settings", {"in.dat", "out.dat"}, env, 0,
        {ECHO, LEVELS_2, label_line(temp(6, 1000)), read_line(1), "", label_line(temp(6, 850)), banner("KORVAN", 0)},
        "", BEFORE, first_set().bytes()});
  }
  return c;
}

// The variables of a case set for one run, and the caller's own values put back after it.
class Environment {
 public:
  explicit Environment(const std::vector<std::pair<std::string, std::string>>& vars) {
    for (const char* name : {"KORVAN_THREADS", "KORVAN_SYNC"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
      ::unsetenv(name);
    }
    for (const auto& [name, value] : vars) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class KorvanRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(KorvanRefusals, SayWhyAndLeaveTheFilesAsStated) {
  const Refusal& c = GetParam();
  TempDir dir;
  testkit::write_file(dir.file("in.dat"), first_set().bytes());
  testkit::write_file(dir.file("-x"), first_set().bytes());
  testkit::write_file(dir.file("run.rec"), first_set().bytes());
  testkit::write_file(dir.file("out.dat"), OLD_OUTPUT);
  ASSERT_EQ(symlink("nowhere.dat", dir.file("dangling").c_str()), 0);
  RunResult r;
  {
    const Environment env(c.env);
    r = run_in(dir, c.args);
  }
  EXPECT_EQ(r.exit_status, c.exit_status);
  EXPECT_EQ(r.out, joined(c.listing));
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(names_in(dir), c.names);
  EXPECT_EQ(testkit::read_file(dir.file("out.dat")), c.output);
  for (const char* name : {"in.dat", "-x", "run.rec"})
    EXPECT_EQ(testkit::read_file(dir.file(name)), first_set().bytes()) << name << " was changed";
}

INSTANTIATE_TEST_SUITE_P(Cases, KorvanRefusals, ::testing::ValuesIn(refusals()),
    [](const auto& p) { return std::string(p.param.what) + "_" + std::to_string(p.index); });

// A listing that cannot be written ends the run with a line naming it, control characters
// escaped, and the system's reason; the old output stays.
TEST(KorvanMessages, ListingThatCannotBeWrittenIsNamedEscaped) {
  TempDir dir;
  testkit::write_file(dir.file("in.dat"), first_set().bytes());
  testkit::write_file(dir.file("out.dat"), OLD_OUTPUT);
  ASSERT_EQ(symlink("/dev/full", dir.file("run\n\x1b[2J.lst").c_str()), 0);
  const RunResult r = run_in(dir, {"in.dat", "out.dat", "run\n\x1b[2J.lst"});
  EXPECT_EQ(r.exit_status, ABORT);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
      "korvan: run\\n\\x1B[2J.lst (unit 6): cannot write: No space left on device\n"
      "abort: cannot write run\\n\\x1B[2J.lst (unit 6): No space left on device\n");
  EXPECT_EQ(testkit::read_file(dir.file("out.dat")), OLD_OUTPUT);
}

// ---------------------------------------------------------------------------------------
// Not-a-number and infinity. At density 1 the first set is copied without arithmetic, so
// every pattern passes bit for bit, signalling NaNs included; the sums of later sets are
// double additions under korvan's floating-point environment, where an invalid operation
// traps: the run ends with one line on standard error and exit status 134, no banner, and
// the output holds every pair written before the trap.

constexpr Word SIGNALLING_NAN = 0x7FF0000000000001;
constexpr Word QUIET_NAN = 0x7FF8000000000123;
const Word PLUS_INF = std::bit_cast<Word>(std::numeric_limits<double>::infinity());
const Word MINUS_INF = std::bit_cast<Word>(-std::numeric_limits<double>::infinity());

RecordBytes& raw_pair(RecordBytes& b, const Label& l, const std::vector<Word>& words) {
  return b.label(l).record(words);
}

TEST(KorvanNotANumber, FirstSetAtDensityOneIsCopiedBitForBit) {
  TempDir dir;
  RecordBytes b;
  const Label l = temp(6, 1000, 6, 1);
  raw_pair(b, l, {SIGNALLING_NAN, QUIET_NAN, PLUS_INF, MINUS_INF, 1, static_cast<Word>(0xFFF0000000000001)});
  testkit::write_file(dir.file("in.dat"), b.bytes());
  const RunResult r = run_in(dir);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(
      r.out, joined({ECHO, "0LEVELS = 1000", label_line(l), read_line(1), "", label_line(l), banner("KORVAN", 0)}));
  EXPECT_EQ(testkit::hex(testkit::read_file(dir.file("out.dat"))), testkit::hex(b.bytes()));
}

TEST(KorvanNotANumber, QuietNaNAndInfinityPassThroughASum) {
  TempDir dir;
  RecordBytes b, out;
  const Label first = temp(6, 1000, 3, 1), second = temp(12, 1000, 3, 1);
  raw_pair(b, first, {QUIET_NAN, PLUS_INF, std::bit_cast<Word>(1.5)});
  raw_pair(b, second, {std::bit_cast<Word>(1.0), std::bit_cast<Word>(1.0), QUIET_NAN});
  raw_pair(out, first, {QUIET_NAN, PLUS_INF, std::bit_cast<Word>(1.5)});
  // The accumulator is the first operand: x86 keeps its NaN's payload.
  raw_pair(out, second, {QUIET_NAN, PLUS_INF, QUIET_NAN});
  testkit::write_file(dir.file("in.dat"), b.bytes());
  const RunResult r = run_in(dir);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out,
      joined({ECHO, "0LEVELS = 1000", label_line(first), read_line(2), "", label_line(second), banner("KORVAN", 0)}));
  EXPECT_EQ(testkit::hex(testkit::read_file(dir.file("out.dat"))), testkit::hex(out.bytes()));
}

struct TrapCase {
  const char* what;
  std::vector<Word> first, second;
};

void PrintTo(const TrapCase& c, std::ostream* os) { *os << c.what; }

class KorvanTraps : public ::testing::TestWithParam<TrapCase> {};

TEST_P(KorvanTraps, InvalidSumEndsTheRunAfterTheFirstSet) {
  const TrapCase& c = GetParam();
  TempDir dir;
  RecordBytes b, out;
  const Label l1 = temp(6, 1000, 2, 1), l2 = temp(6, 850, 2, 1);
  raw_pair(b, l1, c.first).label(l2).doubles({1, 2});
  raw_pair(b, temp(12, 1000, 2, 1), c.second).label(temp(12, 850)).doubles({1, 2});
  raw_pair(out, l1, c.first).label(l2).doubles({1, 2});
  testkit::write_file(dir.file("in.dat"), b.bytes());
  const RunResult r = run_in(dir);
  EXPECT_EQ(r.exit_status, ABORT);
  EXPECT_EQ(r.err, TRAP);
  EXPECT_EQ(r.out, joined({ECHO, LEVELS_2, label_line(l1)}));
  EXPECT_EQ(testkit::hex(testkit::read_file(dir.file("out.dat"))), testkit::hex(out.bytes()));
}

INSTANTIATE_TEST_SUITE_P(Cases, KorvanTraps,
    ::testing::Values(TrapCase{"infinity_plus_minus_infinity", {PLUS_INF, 0}, {MINUS_INF, 0}},
        TrapCase{"signalling_nan_in_a_later_set", {0, 0}, {SIGNALLING_NAN, 0}},
        TrapCase{"signalling_nan_in_the_sum", {SIGNALLING_NAN, 0}, {0, 0}}),
    [](const auto& p) { return std::string(p.param.what); });

// At density 2 the header words XMIN and XMAX scale every value. Not-a-number or infinity
// there scales no field: the reader takes it as an invalid operation, so the run traps
// while the record is read, before anything is written, whichever the instructions the
// compiler chose for the later comparisons (a quiet NaN alone would trap only in a
// signalling one).
TEST(KorvanNotANumber, DensityTwoHeaderNaNOrInfinityTrapsBeforeTheRecordIsWritten) {
  const struct {
    const char* what;
    Word xmin, xmax;
  } headers[] = {{"quiet NaN minimum", QUIET_NAN, std::bit_cast<Word>(1.0)},
      {"signalling NaN maximum", 0, SIGNALLING_NAN}, {"infinite maximum", 0, PLUS_INF},
      {"minimum minus infinity", MINUS_INF, 0}};
  for (const auto& h : headers) {
    SCOPED_TRACE(h.what);
    TempDir dir;
    RecordBytes b;
    const Label l = temp(6, 1000, 2, 1, 0, 2);
    raw_pair(b, l, {h.xmin, h.xmax, 0x000000007FFFFFFF});
    testkit::write_file(dir.file("in.dat"), b.bytes());
    const RunResult r = run_in(dir);
    EXPECT_EQ(r.exit_status, ABORT);
    EXPECT_EQ(r.err, TRAP);
    EXPECT_EQ(r.out, joined({ECHO, "0LEVELS = 1000", label_line(l)}));
    EXPECT_EQ(testkit::read_file(dir.file("out.dat")), "");
  }
}

// ---------------------------------------------------------------------------------------
// Inputs that cannot be read at all: the open fails before the command line is echoed.

TEST(KorvanUnusableInput, DirectoryAsInput) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("in.dat").c_str(), 0755), 0);
  const RunResult r = run_in(dir);
  EXPECT_EQ(r.exit_status, ABORT);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "abort: cannot open in.dat (unit 11): Is a directory\n");
  EXPECT_FALSE(testkit::file_exists(dir.file("out.dat")));
}

TEST(KorvanUnusableInput, UnreadableInput) {
  TempDir dir;
  testkit::write_file(dir.file("in.dat"), first_set().bytes());
  ASSERT_EQ(chmod(dir.file("in.dat").c_str(), 0), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const RunResult r = run_unprivileged(dir, {"in.dat", "out.dat"});
  EXPECT_EQ(r.exit_status, ABORT);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "abort: cannot open in.dat (unit 11): Permission denied\n");
  EXPECT_FALSE(testkit::file_exists(dir.file("out.dat")));
}

}  // namespace
}  // namespace korvan
