// rec2nc and nc2rec: byte-exact round trips of record series, the refusal of what netCDF
// cannot carry, and foreign netCDF input.
#include <gtest/gtest.h>

#include <unistd.h>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "inspect/peers.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using peers::shell;
using peers::tool;

using testkit::label;
using testkit::RecordBytes;
using testkit::TempDir;

// Sets of one variable: steps x levels, each field nx x ny values from `value`.
RecordBytes series(const std::string& kind, const std::string& name, const std::vector<Word>& steps,
    const std::vector<Word>& levels, Word nx, Word ny, Word word7, Word density,
    double (*value)(Word step, Word level, Word i)) {
  // The series is built as raw record bytes, each field being a label record followed by its data
  // record. The tests use it both as tool input and as the expected output, so its layout is what
  // the byte comparisons rest on.
  RecordBytes f;
  // SPEC and FOUR fields hold two numbers per point, so a 3 x 2 SPEC field has 12 values where a
  // GRID field of that shape has 6. The label still carries nx = 3 and ny = 2.
  const Word n = nx * ny * ((kind == "SPEC" || kind == "FOUR") ? 2 : 1);
  // Steps are the outer loop and levels the inner one, so each set of levels is complete before
  // the next step begins. rec2nc refuses a series whose later sets break the level order of the
  // first.
  for (Word s : steps)
    for (Word l : levels) {
      f.label(label(kind, s, name, l, nx, ny, word7, density));
      std::vector<double> v;
      for (Word i = 0; i < n; ++i) v.push_back(value(s, l, i));
      f.doubles(v);
    }
  return f;
}

// Step, level and index each change the value, so a swapped pair or point shows up in a
// comparison. For step 6, level 1000, index 1 it gives 0.1 + 142.857... - 7.8, about 135.157. Such
// fractions have no exact binary form, so a detour through 32-bit floats would change their bytes.
double smooth(Word s, Word l, Word i) { return 0.1 * double(i) + double(l) / 7.0 - double(s) * 1.3; }

// The round trip record file -> netCDF -> record file gives back every byte.
TEST(NetcdfInterchange, RoundTripIsByteExact) {
  NEED_NETCDF_TOOLS();
  // Density 0 keeps every bit pattern: a negative zero and a signalling NaN among them.
  RecordBytes raw;
  // The words go in through record() as bit patterns, with no arithmetic that could quiet the NaN.
  // The third value, 1e-310, lies below the smallest normal double (about 2.2e-308), so flushing
  // subnormals to zero would be noticed as well.
  raw.label(label("GRID", 1, "BITS", 10, 3, 1, 0, 0))
      .record({std::bit_cast<Word>(-0.0), 0x7FF4000000000001, std::bit_cast<Word>(1e-310)});
  // The second step adds an infinity and a plain zero word, which must stay distinct from the
  // negative zero of the first step.
  raw.label(label("GRID", 2, "BITS", 10, 3, 1, 0, 0))
      .record({std::bit_cast<Word>(2.5), std::bit_cast<Word>(-HUGE_VAL), 0});
  RecordBytes interleaved;  // the TEMP pairs of a file where PRES is interleaved with them
  struct Case {
    const char* what;
    // The variable nc2rec is asked for, which has to be the name used in the labels of `bytes`.
    std::string var;
    std::string bytes;
  };
  // Each case puts a label word at a value a careless conversion would lose: density -1 could come
  // back as 1, word 7 of 2^40 and step 5000000000 overflow 32 bits (the unsigned maximum is
  // 4294967295), and level -1 needs a sign. Level 2147483647 is the largest a signed 32-bit
  // integer holds.
  const Case cases[] = {
      {"density 1, 3 sets of 2 levels", "TEMP",
          series("GRID", "TEMP", {6, 12, 18}, {1000, 850}, 3, 2, 0, 1, smooth).bytes()},
      {"density -1 keeps its sign", "TEMP", series("GRID", "TEMP", {6}, {500}, 2, 2, 7, -1, smooth).bytes()},
      {"density 0 keeps every bit", "BITS", raw.bytes()},
      {"SPEC pairs (along x_pair) with a 64-bit word 7", "VORT",
          series("SPEC", "VORT", {0, 1}, {1}, 3, 2, Word{1} << 40, 1, smooth).bytes()},
      {"steps and levels beyond 32 bits", "Q",
          series("GRID", "Q", {5000000000, 5000000006}, {-1, 2147483647}, 1, 1, 0, 1, smooth).bytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case means a back.dat left by an earlier one can't stand in for
    // output that was not written.
    TempDir dir;
    testkit::write_file(dir.file("in.dat"), c.bytes);
    auto a = tool(dir, "rec2nc", {"in.dat", "in.nc"});
    ASSERT_EQ(a.exit_status, 0) << a.err;
    // No density or kind is passed here, so nc2rec has only in.nc to take them from. The kind,
    // word 7 and the density of the original labels therefore have to travel inside the netCDF
    // file.
    auto b = tool(dir, "nc2rec", {"in.nc", c.var, "back.dat"});
    ASSERT_EQ(b.exit_status, 0) << b.err;
    // Comparing hex text rather than numbers tells -0.0 from 0.0 and lets NaNs match by their
    // bits. It also keeps a failure message printable.
    EXPECT_EQ(testkit::hex(testkit::read_file(dir.file("back.dat"))), testkit::hex(c.bytes));
  }
}

TEST(NetcdfInterchange, EachNameBecomesAVariableAndTextIsDropped) {
  NEED_NETCDF_TOOLS();
  TempDir dir;
  RecordBytes mixed, temp, pres;
  // This leading text pair is left out of `temp` and `pres`. It accounts for the "1 text record
  // dropped" line, and it shows that text before the first numeric pair does not stop the
  // conversion.
  mixed.label(label("LABL", 0, "INFO", 0, 0, 0, 0, 1)).text(std::string(80, 'x'));
  for (Word s : {6, 12})
    for (Word l : {1000, 500}) {
      auto t = series("GRID", "TEMP", {s}, {l}, 2, 1, 0, 1, smooth);
      auto p = series("GRID", "PRES", {s}, {l}, 4, 4, 0, 1, smooth);
      // The pairs alternate between the names: TEMP 6/1000, PRES 6/1000, TEMP 6/500, PRES 6/500,
      // then the same for step 12. `temp` and `pres` collect the same bytes separately, as the
      // output expected for each variable. The shapes differ (2 x 1 and 4 x 4), which is allowed
      // because shapes are compared within one name.
      mixed.raw(t.bytes()).raw(p.bytes());
      temp.raw(t.bytes());
      pres.raw(p.bytes());
    }
  testkit::write_file(dir.file("in.dat"), mixed.bytes());
  auto a = tool(dir, "rec2nc", {"in.dat", "in.nc"});
  ASSERT_EQ(a.exit_status, 0) << a.err;
  // The variables are listed in the order their names first appear in the input, so TEMP precedes
  // PRES. The last line warns that converting each variable back can't restore the interleaving.
  EXPECT_EQ(a.out,
      "rec2nc: TEMP: 2 sets of 2 levels, 2 x 1 values, density 1\n"
      "rec2nc: PRES: 2 sets of 2 levels, 4 x 4 values, density 1\n"
      "rec2nc: 1 text record dropped\n"
      "rec2nc: the order of the pairs between variables is not kept\n");
  ASSERT_EQ(tool(dir, "nc2rec", {"in.nc", "TEMP", "t.dat"}).exit_status, 0);
  ASSERT_EQ(tool(dir, "nc2rec", {"in.nc", "PRES", "p.dat"}).exit_status, 0);
  EXPECT_EQ(testkit::read_file(dir.file("t.dat")), temp.bytes());
  EXPECT_EQ(testkit::read_file(dir.file("p.dat")), pres.bytes());
}

TEST(NetcdfInterchange, Rec2ncRefusesWhatItCannotCarry) {
  NEED_NETCDF_TOOLS();
  // A single label and data pair. With the default nx of 2 it takes 96 bytes: 72 for the label
  // record with its markers, and 24 for two 8-byte values with theirs.
  auto grid = [](Word step, Word level, Word nx = 2) {
    return series("GRID", "TEMP", {step}, {level}, nx, 1, 0, 1, smooth).bytes();
  };
  RecordBytes text_only, cut;
  text_only.label(label("CHAR", 0, "NOTE", 0, 1, 1, 0, 1)).text("ABCDEFGH");
  // Two pairs make 192 bytes, and the cut leaves 180. Pair 2 starts at byte 96 and its data record
  // at byte 168, so its label is whole and the data stops halfway. That is why the message names
  // pair 2 and not pair 1.
  cut.raw(grid(6, 1000)).raw(grid(6, 850)).cut(180);
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  // The first set fixes what later sets must look like. In "levels out of order" step 6 gives
  // 1000, 850, 500, so the second place of set 2 is due level 850 but holds 500. In "last set
  // incomplete" step 6 gives two levels, and the lone pair of step 12 makes 1 of 2.
  const Case cases[] = {
      {"text records only", text_only.bytes(), "no numeric record to convert"},
      {"last set incomplete", grid(6, 1000) + grid(6, 850) + grid(12, 1000),
          "TEMP: the last set is incomplete (1 of 2 levels)"},
      {"levels out of order",
          grid(6, 1000) + grid(6, 850) + grid(6, 500) + grid(12, 1000) + grid(12, 500) + grid(12, 850),
          "TEMP: set 2 holds level 500 where level 850 is due"},
      {"two steps in one set", grid(6, 1000) + grid(6, 850) + grid(12, 1000) + grid(18, 850),
          "TEMP: set 2 mixes steps 12 and 18"},
      {"a later shape differs", grid(6, 1000) + grid(12, 1000, 3),
          "pair 2 (TEMP) differs in kind, shape or density from the first pair of its name:\n"
          " GRID         6  TEMP      1000       2       1       0       1\n"
          " GRID        12  TEMP      1000       3       1       0       1"},
      {"a damaged pair", cut.bytes(), "pair 2 cannot be carried: it is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testkit::write_file(dir.file("in.dat"), c.bytes);
    auto r = tool(dir, "rec2nc", {"in.dat", "out.nc"});
    EXPECT_EQ(r.exit_status, 1);
    // Each refusal has the same frame around its reason: the tool, the input, and the assurance
    // that nothing was written. The table therefore holds only the middle part.
    EXPECT_EQ(r.err, "rec2nc: in.dat: " + c.message + "; nothing written\n");
    // The message alone would not prove that no output was left behind, so the absence of the file
    // is checked too.
    EXPECT_FALSE(testkit::file_exists(dir.file("out.nc")));
  }
}

// A netCDF file of another program: (time, lat, lon) floats become GRID records named after
// the variable, the time values as steps, level 0, density 1.
TEST(NetcdfInterchange, Nc2recReadsForeignFilesAndRefusesWhatNoRecordHolds) {
  NEED_NETCDF_TOOLS();
  NEED_COMMAND("ncgen", "netcdf-bin");
  TempDir dir;
  // Builds a CDL text with two times and the values 1, 2, 3... in storage order, longitude varying
  // fastest. For a 2 x 3 grid that is 12 values, of which 1 to 6 belong to the first time and 7 to
  // 12 to the second.
  auto cdl = [](const std::string& time, int nlat, int nlon) {
    std::string values;
    for (int i = 0; i < 2 * nlat * nlon; ++i) values += (i ? "," : "") + std::to_string(i + 1);
    return "netcdf f { dimensions: time = 2; lat = " + std::to_string(nlat) + "; lon = " + std::to_string(nlon) +
           "; variables: double time(time); float tas(time, lat, lon); " + "data: time = " + time +
           "; tas = " + values + "; }";
  };
  testkit::write_file(dir.file("ok.cdl"), cdl("0, 6", 2, 3));
  // Same field as the first, but its second time is 0.5, which can't become a whole record step.
  testkit::write_file(dir.file("half.cdl"), cdl("0, 0.5", 2, 3));
  testkit::write_file(dir.file("big.cdl"), cdl("0, 6", 200, 100));
  for (const char* f : {"ok", "half", "big"})
    ASSERT_EQ(shell(dir, std::string("ncgen -o ") + f + ".nc " + f + ".cdl").exit_status, 0);
  // A field whose data record no length marker can count (no data stored: a small file).
  testkit::write_file(dir.file("huge.cdl"),
      "netcdf h { dimensions: time = UNLIMITED; lat = 30000; lon = 20000; variables: double time(time); "
      "float tas(time, lat, lon); }");
  // The field has 30000 x 20000 = 600000000 points, or 4.8e9 bytes at 8 bytes each. A 4-byte
  // length marker counts up to 4294967295 bytes, so 536870911 values (4294967288 bytes) is the
  // most one record can take. The case must be refused from the declared shape, since no values
  // are stored.
  ASSERT_EQ(shell(dir, "ncgen -k nc4 -o huge.nc huge.cdl").exit_status, 0);

  auto r = tool(dir, "nc2rec", {"ok.nc", "tas", "out.dat"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "nc2rec: 2 sets of 1 levels of GRID tas  written to out.dat\n");
  RecordBytes expected;
  // The label takes nx = 3 from lon and ny = 2 from lat, the reverse of the order in which the
  // variable declares them. The floats come out as 8-byte values, since density 1 is the default.
  expected.label(label("GRID", 0, "tas", 0, 3, 2, 0, 1)).doubles({1, 2, 3, 4, 5, 6});
  expected.label(label("GRID", 6, "tas", 0, 3, 2, 0, 1)).doubles({7, 8, 9, 10, 11, 12});
  EXPECT_EQ(testkit::hex(testkit::read_file(dir.file("out.dat"))), testkit::hex(expected.bytes()));
  // A field larger than korvan's records (20000 values) converts.
  r = tool(dir, "nc2rec", {"big.nc", "tas", "big.dat"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "nc2rec: 2 sets of 1 levels of GRID tas  written to big.dat\n");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  // Status 1 marks an input that was refused, and status 2 a command line that is wrong, which
  // also gets the "Try" line. The --max-memory case holds a real line break in its argument and
  // expects it printed as \n in two characters, so the message stays on one line. The huge.nc
  // message gives the shape as x times y, 20000 x 30000.
  const Case cases[] = {
      {{"half.nc", "tas", "x.dat"}, 1,
          "nc2rec: half.nc: time 2 of 2 is 0.5, not a whole number as a record step must be; --steps=date "
          "writes the times as dates YYYYMMDDHH, --steps=index as 1, 2, 3...\n"},
      {{"huge.nc", "tas", "x.dat"}, 1,
          "nc2rec: huge.nc: tas: a field of 20000 x 30000 values does not fit a record of 536870911 values\n"},
      {{"ok.nc", "pr", "x.dat"}, 1, "nc2rec: ok.nc: no variable pr\n"},
      {{"ok.nc", "time", "x.dat"}, 1,
          "nc2rec: ok.nc: time has 1 dimension; a record series is (time, level, y, x), (time, y, x), (level, y, x) or "
          "(y, x)\n"},
      {{"ok.cdl", "tas", "x.dat"}, 1, "nc2rec: ok.cdl is a text file, not a netCDF file\n"},
      {{"ok.nc", "tas", "ok.nc"}, 1, "nc2rec: ok.nc: the output would replace the input\n"},
      // A device named twice replaces nothing: the input is refused for what it is.
      {{"/dev/null", "tas", "/dev/null"}, 1, "nc2rec: /dev/null: not a regular file\n"},
      {{"ok.nc", "tas", "x.dat", "40"}, 2,
          "nc2rec: DENSITY: 40 is not a whole number from -32 to 32\nTry 'nc2rec --help' for the usage.\n"},
      {{"--density=abc", "ok.nc", "tas", "x.dat"}, 2,
          "nc2rec: --density: abc is not a whole number from -32 to 32\nTry 'nc2rec --help' for the usage.\n"},
      {{"ok.nc", "tas", "x.dat", "--fill"}, 2, "nc2rec: --fill needs a value\nTry 'nc2rec --help' for the usage.\n"},
      {{"--max-memory", "1\n2", "ok.nc", "tas", "x.dat"}, 2,
          "nc2rec: --max-memory: 1\\n2 is not a number of MiB\nTry 'nc2rec --help' for the usage.\n"},
      {{"ok.nc", "tas", "-"}, 2,
          "nc2rec: -: no such option, and no file of that name\nTry 'nc2rec --help' for the usage.\n"},
      {{"-", "tas", "x.dat"}, 2,
          "nc2rec: -: no such option, and no file of that name\nTry 'nc2rec --help' for the usage.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto e = tool(dir, "nc2rec", c.args);
    EXPECT_EQ(e.exit_status, c.status);
    EXPECT_EQ(e.err, c.err);
    EXPECT_FALSE(testkit::file_exists(dir.file("x.dat")));
    // A lone dash must not be taken as an output name, or a file called "-" would appear in the
    // directory.
    EXPECT_FALSE(testkit::file_exists(dir.file("-")));
  }
}

TEST(NetcdfInterchange, Nc2recWritesFixedPointOnlyFromFiniteValues) {
  NEED_NETCDF_TOOLS();
  TempDir dir;
  RecordBytes f;
  // Density 0 stores the words as they are, so the second value reaches netCDF as a quiet NaN next
  // to an ordinary 1.0.
  f.label(label("GRID", 1, "T", 1, 2, 1, 0, 0)).record({std::bit_cast<Word>(1.0), 0x7FF8000000000000});
  testkit::write_file(dir.file("in.dat"), f.bytes());
  ASSERT_EQ(tool(dir, "rec2nc", {"in.dat", "in.nc"}).exit_status, 0);
  // The density is given here as the fourth positional argument; elsewhere the --density option
  // sets it.
  auto r = tool(dir, "nc2rec", {"in.nc", "T", "out.dat", "2"});
  EXPECT_EQ(r.exit_status, 1);
  // rec2nc declares NaN the variable's missing value: nc2rec counts it as such.
  EXPECT_EQ(r.err,
      "nc2rec: in.nc: T: 1 of 2 points is missing (_FillValue, missing_value or outside the valid range; the first at "
      "step 1, level 1): density 2 cannot hold them; --fill=VALUE writes them as VALUE, density 1 as NaN\n");
  EXPECT_FALSE(testkit::file_exists(dir.file("out.dat")));
}

// ncgen's netCDF form of a CDL text, written as NAME.nc in `dir`.
void ncgen(const TempDir& dir, const std::string& name, const std::string& cdl, const char* kind = "nc4") {
  testkit::write_file(dir.file(name + ".cdl"), cdl);
  auto r = shell(dir, std::string("ncgen -k ") + kind + " -o " + name + ".nc " + name + ".cdl");
  // A failed ASSERT returns from this helper only, so the calling test carries on after it. The
  // helper must return void for the macro to compile.
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

// CF packing and missing values, as a cdo or xarray user reads them: the record file holds
// the unpacked values, and each missing point is NaN (with one line counting them) or the
// value --fill names; at a density whose codes cannot hold NaN the field is refused.
TEST(NetcdfInterchange, Nc2recUnpacksAndMarksMissingValues) {
  NEED_NETCDF_TOOLS();
  NEED_COMMAND("ncgen", "netcdf-bin");
  TempDir dir;
  // The text stops inside the variables section, so each case goes on with its own declaration of
  // v, then the data, and the loop adds the closing brace.
  const std::string head =
      "netcdf f { dimensions: time = 2; y = 1; x = 2; variables: double time(time); "
      "time:units = \"hours since 2000-01-01\"; ";
  // The results are compared byte by byte, so nc2rec has to write a NaN with exactly these bits;
  // another NaN pattern would fail.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Shared by the cases where one of the four points is missing and no --fill is given. With
  // --fill the expected error text is empty, so the replacement is made without this line.
  const std::string one_missing =
      "nc2rec: f.nc: v: 1 of 4 points is missing (_FillValue, missing_value or outside the valid range): written as "
      "NaN\n";
  struct Case {
    const char* what;
    std::string var_and_data;
    std::vector<std::string> options;
    std::vector<double> step6, step12;  // expected values; empty: refused
    std::string err;
  };
  // Unpacking is stored value x scale_factor + add_offset: 20 x 0.5 + 100 = 110 and -4 x 0.5 + 100
  // = 98. With float factors the sum is done in float and then widened, so the expected values are
  // computed that way too. In the packed fill case the stored -1 is the missing one; compared
  // after scaling it would be -2 and slip through. In valid_range, 11 and -1 fall outside 0 to 10
  // and become the fill 0.
  const Case cases[] = {
      {"short packed by double scale_factor and add_offset",
          "short v(time, y, x); v:scale_factor = 0.5; v:add_offset = 100.; data: time = 6, 12; v = 20, -4, 0, 7;", {},
          {110, 98}, {100, 103.5}, ""},
      {"byte packed by float factors, in float arithmetic",
          "byte v(time, y, x); v:scale_factor = 0.1f; v:add_offset = 1.f; data: time = 6, 12; v = 3, 0, 1, 2;", {},
          {double(3.0f * 0.1f + 1.0f), 1.0}, {double(1.0f * 0.1f + 1.0f), double(2.0f * 0.1f + 1.0f)}, ""},
      {"_Unsigned bytes", "byte v(time, y, x); v:_Unsigned = \"true\"; data: time = 6, 12; v = -1, 1, -128, 0;", {},
          {255, 1}, {128, 0}, ""},
      {"_FillValue at step 12", "float v(time, y, x); v:_FillValue = 1e20f; data: time = 6, 12; v = 1, 2, 3, 1e20;", {},
          {1, 2}, {3, nan}, one_missing},
      {"_FillValue at density 2",
          "float v(time, y, x); v:_FillValue = 1e20f; data: time = 6, 12; v = 1e20, 2, 3, 1e20;", {"--density=2"}, {},
          {},
          "nc2rec: f.nc: v: 2 of 4 points are missing (_FillValue, missing_value or outside the valid range; the "
          "first at step 6, level 0): density 2 cannot hold them; --fill=VALUE writes them as VALUE, density 1 as "
          "NaN\n"},
      {"_FillValue written as --fill",
          "float v(time, y, x); v:_FillValue = 1e20f; data: time = 6, 12; v = 1, 2, 3, 1e20;", {"--fill=-999"}, {1, 2},
          {3, -999}, ""},
      {"packed fill compared before unpacking",
          "short v(time, y, x); v:scale_factor = 2.; v:_FillValue = -1s; data: time = 6, 12; v = -1, 1, 2, 3;", {},
          {nan, 2}, {4, 6}, one_missing},
      {"missing_value", "double v(time, y, x); v:missing_value = -9., -8.; data: time = 6, 12; v = 1, 2, -8, 4;", {},
          {1, 2}, {nan, 4}, one_missing},
      {"valid_range", "double v(time, y, x); v:valid_range = 0., 10.; data: time = 6, 12; v = 1, 11, -1, 4;",
          {"--fill", "0"}, {1, 0}, {0, 4}, ""},
      {"the library's default fill value of an unwritten float",
          "float v(time, y, x); data: time = 6, 12; v = 1, 2, 3, 9.96921e+36f;", {}, {1, 2}, {3, nan}, one_missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ncgen(dir, "f", head + c.var_and_data + " }");
    // The options come first and the positional arguments after them, so a value such as the 0 of
    // "--fill", "0" must be taken by its option and not as the input name.
    std::vector<std::string> args = c.options;
    for (const char* a : {"f.nc", "v", "out.dat"}) args.push_back(a);
    auto r = tool(dir, "nc2rec", args);
    EXPECT_EQ(r.err, c.err);
    // An empty step6 marks a refused case. It leaves the loop early because there are no records
    // to compare, and out.dat must not exist.
    if (c.step6.empty()) {
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_FALSE(testkit::file_exists(dir.file("out.dat")));
      continue;
    }
    ASSERT_EQ(r.exit_status, 0) << r.err;
    RecordBytes expected;
    // v has no level dimension, so its level is 0. The steps 6 and 12 are the time values
    // themselves, although the time axis has units.
    expected.label(label("GRID", 6, "v", 0, 2, 1, 0, 1)).doubles(c.step6);
    expected.label(label("GRID", 12, "v", 0, 2, 1, 0, 1)).doubles(c.step12);
    // All cases share one directory, so out.dat is removed after this comparison. Otherwise a
    // later refused case would find the old file and fail its existence check.
    EXPECT_EQ(testkit::hex(testkit::read_file(dir.file("out.dat"))), testkit::hex(expected.bytes()));
    ::unlink(dir.file("out.dat").c_str());
  }
}

// Axes by their attributes: the levels of cdo's standard atmosphere are levels, not steps;
// position decides only when nothing else does, and an order no record series has is refused.
TEST(NetcdfInterchange, Nc2recTellsAxesApartByTheirAttributes) {
  NEED_NETCDF_TOOLS();
  NEED_COMMAND("ncgen", "netcdf-bin");
  NEED_COMMAND("cdo", "cdo");
  TempDir dir;
  // The numbers passed to stdatm are the heights wanted, so T is a column of three levels at a
  // single point.
  ASSERT_EQ(shell(dir, "cdo -s -f nc stdatm,0,1000,5000 atm.nc").exit_status, 0);
  auto r = tool(dir, "nc2rec", {"atm.nc", "T", "t.dat"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "nc2rec: 1 sets of 3 levels of GRID T    written to t.dat\n");
  const std::string t = testkit::read_file(dir.file("t.dat"));
  // Each pair is a 72-byte label record (64 bytes and two 4-byte markers) and a 16-byte data
  // record (one 8-byte value and its markers), 88 bytes in all. The size has to be asserted first
  // because the loop below takes substrings at fixed offsets.
  ASSERT_EQ(t.size(), 3u * (72 + 16));
  // Pair k starts at byte 88 x k, and skipping the 4-byte marker leaves the 64 bytes of its label.
  // Only the labels are compared, with step 0 and levels 0, 1000 and 5000; the temperatures are
  // left to cdo.
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(testkit::hex(t.substr(k * 88 + 4, 64)),
        testkit::hex(RecordBytes()
                         .label(label("GRID", 0, "T", std::vector<Word>{0, 1000, 5000}[k], 1, 1, 0, 1))
                         .bytes()
                         .substr(4, 64)));

  // Latitude is recognisable only by its units and longitude only by its standard_name, so the
  // cases that use this text exercise both routes.
  const std::string coords =
      "double lat(lat); lat:units = \"degrees_north\"; double lon(lon); lon:standard_name = \"longitude\"; ";
  struct Case {
    const char* what;
    std::string cdl;
    std::string out, err;
    int status;
  };
  // In the first case t is known as time by its "days since" units and p as a level by its
  // positive attribute. Where position has to decide, a note on stderr names the dimension and the
  // status stays 0. In the case with four bare dimensions t is unlimited and gets no note, while n
  // is reported as level; the two values fill one step of two levels. Refused orders quote the
  // dimensions as the variable declares them.
  const Case cases[] = {
      {"(time, level, y, x) by axis, standard_name and units",
          "dimensions: t = 2; p = 2; lat = 1; lon = 1; variables: double t(t); t:units = \"days since 2000-1-1\"; "
          "double p(p); p:positive = \"down\"; " +
              coords +
              "double v(t, p, lat, lon); data: t = 1, 2; p = 850, 500; "
              "v = 1, 2, 3, 4;",
          "nc2rec: 2 sets of 2 levels of GRID v    written to o.dat\n", "", 0},
      {"(level, y, x) by standard_name",
          "dimensions: lev = 2; lat = 1; lon = 1; variables: double lev(lev); "
          "lev:standard_name = \"air_pressure\"; " +
              coords + "double v(lev, lat, lon); data: lev = 850, 500; v = 1, 2;",
          "nc2rec: 1 sets of 2 levels of GRID v    written to o.dat\n", "", 0},
      {"(y, x) alone",
          "dimensions: lat = 2; lon = 3; variables: " + coords + "double v(lat, lon); data: v = 1,2,3,4,5,6;",
          "nc2rec: 1 sets of 1 levels of GRID v    written to o.dat\n", "", 0},
      {"a first dimension without attributes is time, and said so",
          "dimensions: n = 2; lat = 1; lon = 1; variables: double v(n, lat, lon); data: v = 1, 2;",
          "nc2rec: 2 sets of 1 levels of GRID v    written to o.dat\n",
          "nc2rec: f.nc: dimension n has no axis attributes: taken as time, by its position\n", 0},
      {"four dimensions without attributes: time and level by position",
          "dimensions: t = UNLIMITED; n = 2; lat = 1; lon = 1; variables: double v(t, n, lat, lon); data: v = 1, 2;",
          "nc2rec: 1 sets of 2 levels of GRID v    written to o.dat\n",
          "nc2rec: f.nc: dimension n has no axis attributes: taken as level, by its position\n", 0},
      {"time after the level",
          "dimensions: t = 2; p = 2; lat = 1; lon = 1; variables: double t(t); "
          "t:axis = \"T\"; double p(p); p:axis = \"Z\"; " +
              coords + "double v(p, t, lat, lon); data: v = 1, 2, 3, 4;",
          "", "nc2rec: f.nc: v (p, t, lat, lon): time must come before the level\n", 1},
      {"time last",
          "dimensions: t = 2; lat = 1; lon = 1; variables: double t(t); t:standard_name = \"time\"; " + coords +
              "double v(lat, lon, t); data: v = 1, 2;",
          "", "nc2rec: f.nc: v (lat, lon, t): dimension t is a time axis, where y and x must come last\n", 1},
      {"x before y", "dimensions: lat = 1; lon = 2; variables: " + coords + "double v(lon, lat); data: v = 1, 2;", "",
          "nc2rec: f.nc: v (lon, lat): the last two dimensions must be y, x in this order\n", 1},
      {"five dimensions",
          "dimensions: a = 1; b = 1; c = 1; d = 1; e = 1; variables: double v(a, b, c, d, e); "
          "data: v = 1;",
          "",
          "nc2rec: f.nc: v has 5 dimensions; a record series is (time, level, y, x), (time, y, x), (level, y, x) or "
          "(y, x)\n",
          1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ncgen(dir, "f", "netcdf f { " + c.cdl + " }");
    auto e = tool(dir, "nc2rec", {"f.nc", "v", "o.dat"});
    EXPECT_EQ(e.exit_status, c.status);
    EXPECT_EQ(e.out, c.out);
    EXPECT_EQ(e.err, c.err);
    // The output must exist exactly when the status is 0. It is removed after each case so that
    // the next one starts without it.
    EXPECT_EQ(testkit::file_exists(dir.file("o.dat")), c.status == 0);
    ::unlink(dir.file("o.dat").c_str());
  }
}

// Counts a file declares but cannot hold are refused before anything is sized by them: a
// classic file of a few hundred bytes declaring 2e9 steps, a netCDF-4 file of a few
// kilobytes declaring 5e8, and a compressed one beyond what compression can give.
TEST(NetcdfInterchange, Nc2recRefusesCountsTheFileCannotHold) {
  NEED_NETCDF_TOOLS();
  NEED_COMMAND("ncgen", "netcdf-bin");
  ASSERT_TRUE(testkit::file_exists("/usr/bin/python3")) << "python3 is missing (Debian python3-netcdf4)";
  TempDir dir;
  ncgen(dir, "c",
      "netcdf c { dimensions: time = UNLIMITED; y = 1; x = 2; variables: double v(time, y, x); "
      "data: v = 1, 2; }",
      "classic");
  // The record count of a classic file: bytes 4 to 7, big-endian.
  std::string classic = testkit::read_file(dir.file("c.nc"));
  // The replacement has the same four bytes of length, so the rest of the header keeps its place.
  // The explicit 4 is needed because the value ends in a zero byte, which a plain C string would
  // lose.
  classic.replace(4, 4, std::string("\x77\x35\x94\x00", 4));  // 2000000000
  testkit::write_file(dir.file("c.nc"), classic);
  // No steps at all, and a level dimension of 2e9 (its length follows the name "level").
  ncgen(dir, "z",
      "netcdf z { dimensions: time = UNLIMITED; level = 2; y = 1; x = 1; "
      "variables: double v(time, level, y, x); }",
      "classic");
  std::string zero = testkit::read_file(dir.file("z.nc"));
  // In the classic header the five letters of the name are padded with three zeros to a multiple
  // of four, and the big-endian length 2 follows. That makes 12 bytes, with the length at offset 8
  // from the name.
  const std::size_t at = zero.find(std::string("level\0\0\0\0\0\0\x02", 12));
  ASSERT_NE(at, std::string::npos);
  // With 0 steps the total size works out as 0 bytes whatever the level count is, so a check on
  // the product alone would let 2000000000 levels through.
  zero.replace(at + 8, 4, std::string("\x77\x35\x94\x00", 4));
  testkit::write_file(dir.file("z.nc"), zero);
  // Writing only the last step makes the time dimension 500000000 long while a single chunk of v
  // is stored. z shares that dimension, is compressed and gets no data.
  auto py = shell(dir,
      "/usr/bin/python3 -c \"import netCDF4; d = netCDF4.Dataset('h.nc', 'w'); d.createDimension('time', None);"
      "d.createDimension('y', 1); d.createDimension('x', 2);"
      "v = d.createVariable('v', 'f8', ('time', 'y', 'x'), chunksizes=(1, 1, 2)); v[499999999] = [[1, 2]];"
      "z = d.createVariable('z', 'f8', ('time', 'y', 'x'), zlib=True, chunksizes=(1, 1, 2)); d.close()\"");
  ASSERT_EQ(py.exit_status, 0) << "python3-netcdf4: " << py.err;
  // The messages quote the real file sizes, which depend on the libraries that wrote the files, so
  // they are measured here rather than fixed in the table.
  const std::size_t classic_size = classic.size(), h_size = testkit::read_file(dir.file("h.nc")).size();
  // Confirms the premise of the case: v declares 500000000 x 2 values of 8 bytes, 8e9 bytes, in a
  // file below 100000.
  ASSERT_LT(h_size, 100000u);
  struct Case {
    const char* file;
    const char* var;
    std::string err;
  };
  // For c.nc, the file size less its one 16-byte record is the header, and 2000000000 records of
  // 16 bytes are added to that. The ull suffix keeps the product, 3.2e10, in 64 bits. z of h.nc is
  // judged by a separate bound that allows for compression, hence the different ending of its
  // message.
  const Case cases[] = {
      // The classic file is refused as cut before it is read: its one record of 16 bytes ended it.
      {"c.nc", "v",
          "nc2rec: c.nc: the file is cut: the data its header declares needs " +
              std::to_string(classic_size - 16 + 2000000000ull * 16) + " bytes, the file has " +
              std::to_string(classic_size) + "\n"},
      {"z.nc", "v",
          "nc2rec: z.nc: v declares 0 steps of 2000000000 levels of 1 values, more than a file of " +
              std::to_string(zero.size()) + " bytes can hold\n"},
      {"h.nc", "v",
          "nc2rec: h.nc: v declares 500000000 steps of 1 levels of 2 values, more than a file of " +
              std::to_string(h_size) + " bytes can hold\n"},
      {"h.nc", "z",
          "nc2rec: h.nc: z declares 500000000 steps of 1 levels of 2 values, more than a file of " +
              std::to_string(h_size) + " bytes can hold compressed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = tool(dir, "nc2rec", {c.file, c.var, "out.dat"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(testkit::file_exists(dir.file("out.dat")));
  }
  // A limit on the output stops a series the file can hold but the user did not expect.
  ncgen(dir, "s",
      "netcdf s { dimensions: time = 3; y = 1; x = 2; variables: double v(time, y, x); "
      "data: v = 1, 2, 3, 4, 5, 6; }");
  // Three pairs of 72 + 24 bytes come to 288, while the message gives 336: the limit is compared
  // with an estimate made beforehand, not with the bytes written.
  auto r = tool(dir, "nc2rec", {"--max-output=200", "s.nc", "v", "out.dat"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
      "nc2rec: s.nc: v: the record file would take about 336 bytes, more than the 200 allowed for "
      "this input (--max-output raises it)\n");
  // A limit equal to the estimate is accepted, so only a larger estimate is refused.
  EXPECT_EQ(tool(dir, "nc2rec", {"--max-output", "336", "s.nc", "v", "out.dat"}).exit_status, 0);
}

// rec2nc writes CF that cdo and xarray date: time units and calendar (the default or named
// ones), the level coordinate, Conventions and a dated history line, deflate on request;
// names with different steps are refused, and --name converts one of them.
TEST(NetcdfInterchange, Rec2ncWritesCfThatPeersRead) {
  NEED_NETCDF_TOOLS();
  NEED_COMMAND("ncdump", "netcdf-bin");
  NEED_COMMAND("cdo", "cdo");
  ASSERT_EQ(shell(TempDir(), "/usr/bin/python3 -c 'import xarray, netCDF4'").exit_status, 0)
      << "xarray is missing (Debian python3-xarray python3-netcdf4)";
  TempDir dir;
  testkit::write_file(dir.file("in.dat"), series("GRID", "TEMP", {6, 30}, {1000, 500}, 3, 2, 0, 1, smooth).bytes());
  ASSERT_EQ(tool(dir, "rec2nc", {"in.dat", "a.nc"}).exit_status, 0);
  // Options are given both as --name=value and as two arguments, so both spellings are covered.
  // The 365_day calendar has no leap days, which matters for the dates expected below.
  ASSERT_EQ(tool(dir, "rec2nc",
                {"--time-units=days since 2001-02-03", "--calendar", "365_day", "--deflate=5", "in.dat", "b.nc"})
                .exit_status,
      0);
  // Both headers land in one text, so the search shows that a declaration is present but not in
  // which file. The -s flag makes ncdump print special attributes such as _DeflateLevel.
  auto h = shell(dir, "ncdump -h -s a.nc; ncdump -h -s b.nc");
  for (const char* s : {"time:units = \"hours since 1900-01-01 00:00:00\" ;",
           "time:calendar = \"proleptic_gregorian\" ;", "time:axis = \"T\" ;", "time = UNLIMITED ;",
           "level:axis = \"Z\" ;", ":Conventions = \"CF-1.8\" ;", "Z: rec2nc in.dat a.nc\" ;",
           "time:units = \"days since 2001-02-03\" ;", "time:calendar = \"365_day\" ;", "TEMP:_DeflateLevel = 5 ;"})
    EXPECT_NE(h.out.find(s), std::string::npos) << s;
  auto x = shell(dir,
      "/usr/bin/python3 -c \"import xarray; print(xarray.open_dataset('a.nc').time.values);"
      "print(xarray.open_dataset('b.nc').time.values); print(xarray.open_dataset('a.nc').level.values)\"");
  ASSERT_EQ(x.exit_status, 0) << x.err;
  // In a.nc steps 6 and 30 are hours after 1900-01-01, so the second falls on 2 January at 06:00.
  // In b.nc they are days after 2001-02-03: 9 February, and 5 March because February has 28 days.
  // The levels print without a decimal point, so they were stored as integers.
  EXPECT_EQ(x.out,
      "['1900-01-01T06:00:00.000000000' '1900-01-02T06:00:00.000000000']\n"
      "[cftime.DatetimeNoLeap(2001, 2, 9, 0, 0, 0, 0, has_year_zero=True)\n"
      " cftime.DatetimeNoLeap(2001, 3, 5, 0, 0, 0, 0, has_year_zero=True)]\n"
      "[1000  500]\n");
  auto c = shell(dir, "cdo -s showtimestamp a.nc");
  EXPECT_EQ(c.out, "  1900-01-01T06:00:00  1900-01-02T06:00:00\n") << c.err;

  // Two names of different steps; --name takes one.
  RecordBytes two;
  // The names agree on the first step, 6, and differ in the second, 12 against 18. Comparing first
  // steps or step counts would not tell them apart.
  two.raw(series("GRID", "TEMP", {6, 12}, {1}, 1, 1, 0, 1, smooth).bytes())
      .raw(series("GRID", "PRES", {6, 18}, {1}, 1, 1, 0, 1, smooth).bytes());
  testkit::write_file(dir.file("two.dat"), two.bytes());
  auto r = tool(dir, "rec2nc", {"two.dat", "two.nc"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
      "rec2nc: two.dat: TEMP and PRES have different steps, and a netCDF file holds one time axis; "
      "convert one name at a time with --name; nothing written\n");
  // Limiting the conversion to one name leaves a single set of steps, so the same input is now
  // accepted and the output mentions PRES alone.
  r = tool(dir, "rec2nc", {"--name=PRES", "two.dat", "p.nc"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "rec2nc: PRES: 2 sets of 1 levels, 1 x 1 values, density 1\n");
}

}  // namespace
}  // namespace korvan
