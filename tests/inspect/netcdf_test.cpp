// rec2nc and nc2rec: byte-exact round trips of record series, the refusal of what netCDF
// cannot carry, and foreign netCDF input.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "support/testkit.h"

namespace korvan {
namespace {

using testkit::label;
using testkit::RecordBytes;
using testkit::TempDir;

bool have(const std::string& tool) { return testkit::file_exists(testkit::tool_bin(tool)); }

testkit::RunResult tool(const TempDir& dir, const std::string& name, const std::vector<std::string>& args) {
  return testkit::run(testkit::tool_bin(name), name, args, dir.path());
}

testkit::RunResult shell(const TempDir& dir, const std::string& command) {
  return testkit::run("/bin/sh", "sh", {"-c", command}, dir.path());
}

bool on_path(const std::string& command) {
  TempDir dir;
  return shell(dir, "command -v " + command + " >/dev/null").exit_status == 0;
}

#define NEED_NETCDF_TOOLS()                                                     \
  if (!have("rec2nc") || !have("nc2rec")) GTEST_SKIP() << "built without netCDF"

// Sets of one variable: steps x levels, each field nx x ny values from `value`.
RecordBytes series(const std::string& kind, const std::string& name, const std::vector<Word>& steps,
                   const std::vector<Word>& levels, Word nx, Word ny, Word word7, Word density,
                   double (*value)(Word step, Word level, Word i)) {
  RecordBytes f;
  const Word n = nx * ny * ((kind == "SPEC" || kind == "FOUR") ? 2 : 1);
  for (Word s : steps)
    for (Word l : levels) {
      f.label(label(kind, s, name, l, nx, ny, word7, density));
      std::vector<double> v;
      for (Word i = 0; i < n; ++i) v.push_back(value(s, l, i));
      f.doubles(v);
    }
  return f;
}

double smooth(Word s, Word l, Word i) { return 0.1 * double(i) + double(l) / 7.0 - double(s) * 1.3; }

// The round trip record file -> netCDF -> record file gives back every byte.
TEST(NetcdfInterchange, RoundTripIsByteExact) {
  NEED_NETCDF_TOOLS();
  // Density 0 keeps every bit pattern: a negative zero and a signalling NaN among them.
  RecordBytes raw;
  raw.label(label("GRID", 1, "BITS", 10, 3, 1, 0, 0))
      .record({std::bit_cast<Word>(-0.0), 0x7FF4000000000001, std::bit_cast<Word>(1e-310)});
  raw.label(label("GRID", 2, "BITS", 10, 3, 1, 0, 0))
      .record({std::bit_cast<Word>(2.5), std::bit_cast<Word>(-HUGE_VAL), 0});
  RecordBytes interleaved;  // the TEMP pairs of a file where PRES is interleaved with them
  struct Case {
    const char* what;
    std::string var;
    std::string bytes;
  };
  const Case cases[] = {
      {"density 1, 3 sets of 2 levels", "TEMP",
       series("GRID", "TEMP", {6, 12, 18}, {1000, 850}, 3, 2, 0, 1, smooth).bytes()},
      {"density -1 keeps its sign", "TEMP", series("GRID", "TEMP", {6}, {500}, 2, 2, 7, -1, smooth).bytes()},
      {"density 0 keeps every bit", "BITS", raw.bytes()},
      {"SPEC pairs with a 64-bit word 7", "VORT",
       series("SPEC", "VORT", {0, 1}, {1}, 3, 2, Word{1} << 40, 1, smooth).bytes()},
      {"steps and levels beyond 32 bits", "Q",
       series("GRID", "Q", {5000000000, 5000000006}, {-1, 2147483647}, 1, 1, 0, 1, smooth).bytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testkit::write_file(dir.file("in.dat"), c.bytes);
    auto a = tool(dir, "rec2nc", {"in.dat", "in.nc"});
    ASSERT_EQ(a.exit_status, 0) << a.err;
    auto b = tool(dir, "nc2rec", {"in.nc", c.var, "back.dat"});
    ASSERT_EQ(b.exit_status, 0) << b.err;
    EXPECT_EQ(testkit::hex(testkit::read_file(dir.file("back.dat"))), testkit::hex(c.bytes));
  }
}

TEST(NetcdfInterchange, EachNameBecomesAVariableAndTextIsDropped) {
  NEED_NETCDF_TOOLS();
  TempDir dir;
  RecordBytes mixed, temp, pres;
  mixed.label(label("LABL", 0, "INFO", 0, 0, 0, 0, 1)).text(std::string(80, 'x'));
  for (Word s : {6, 12})
    for (Word l : {1000, 500}) {
      auto t = series("GRID", "TEMP", {s}, {l}, 2, 1, 0, 1, smooth);
      auto p = series("GRID", "PRES", {s}, {l}, 4, 4, 0, 1, smooth);
      mixed.raw(t.bytes()).raw(p.bytes());
      temp.raw(t.bytes());
      pres.raw(p.bytes());
    }
  testkit::write_file(dir.file("in.dat"), mixed.bytes());
  auto a = tool(dir, "rec2nc", {"in.dat", "in.nc"});
  ASSERT_EQ(a.exit_status, 0) << a.err;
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
  auto grid = [](Word step, Word level, Word nx = 2) {
    return series("GRID", "TEMP", {step}, {level}, nx, 1, 0, 1, smooth).bytes();
  };
  RecordBytes text_only, cut;
  text_only.label(label("CHAR", 0, "NOTE", 0, 1, 1, 0, 1)).text("ABCDEFGH");
  cut.raw(grid(6, 1000)).raw(grid(6, 850)).cut(180);
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"text records only", text_only.bytes(), "no numeric record to convert"},
      {"last set incomplete", grid(6, 1000) + grid(6, 850) + grid(12, 1000),
       "TEMP: the last set is incomplete (1 of 2 levels)"},
      {"levels out of order", grid(6, 1000) + grid(6, 850) + grid(6, 500) + grid(12, 1000) + grid(12, 500) + grid(12, 850),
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
    EXPECT_EQ(r.err, "rec2nc: in.dat: " + c.message + "; nothing written\n");
    EXPECT_FALSE(testkit::file_exists(dir.file("out.nc")));
  }
}

// A netCDF file of another program: (time, lat, lon) floats become GRID records named after
// the variable, the time values as steps, level 0, density 1.
TEST(NetcdfInterchange, Nc2recReadsForeignFilesAndRefusesWhatNoRecordHolds) {
  NEED_NETCDF_TOOLS();
  if (!on_path("ncgen")) GTEST_SKIP() << "ncgen (netcdf-bin) is not installed";
  TempDir dir;
  auto cdl = [](const std::string& time, int nlat, int nlon) {
    std::string values;
    for (int i = 0; i < 2 * nlat * nlon; ++i) values += (i ? "," : "") + std::to_string(i + 1);
    return "netcdf f { dimensions: time = 2; lat = " + std::to_string(nlat) + "; lon = " +
           std::to_string(nlon) + "; variables: double time(time); float tas(time, lat, lon); " +
           "data: time = " + time + "; tas = " + values + "; }";
  };
  testkit::write_file(dir.file("ok.cdl"), cdl("0, 6", 2, 3));
  testkit::write_file(dir.file("half.cdl"), cdl("0, 0.5", 2, 3));
  testkit::write_file(dir.file("big.cdl"), cdl("0, 6", 200, 100));
  for (const char* f : {"ok", "half", "big"})
    ASSERT_EQ(shell(dir, std::string("ncgen -o ") + f + ".nc " + f + ".cdl").exit_status, 0);

  auto r = tool(dir, "nc2rec", {"ok.nc", "tas", "out.dat"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "nc2rec: 2 sets of 1 levels of GRID tas  written to out.dat\n");
  RecordBytes expected;
  expected.label(label("GRID", 0, "tas", 0, 3, 2, 0, 1)).doubles({1, 2, 3, 4, 5, 6});
  expected.label(label("GRID", 6, "tas", 0, 3, 2, 0, 1)).doubles({7, 8, 9, 10, 11, 12});
  EXPECT_EQ(testkit::hex(testkit::read_file(dir.file("out.dat"))), testkit::hex(expected.bytes()));

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"half.nc", "tas", "x.dat"}, 1,
       "nc2rec: half.nc: coordinate time holds 0.500000, not a whole number of a label word\n"},
      {{"big.nc", "tas", "x.dat"}, 1,
       "nc2rec: big.nc: tas: a field of 100 x 200 values does not fit a record of 18528 values\n"},
      {{"ok.nc", "pr", "x.dat"}, 1, "nc2rec: ok.nc: no variable pr\n"},
      {{"ok.nc", "time", "x.dat"}, 1, "nc2rec: ok.nc: time has 1 dimension; a record series is (time, level, y, x), (time, y, x), (level, y, x) or (y, x)\n"},
      {{"ok.cdl", "tas", "x.dat"}, 1, "nc2rec: ok.cdl: NetCDF: Unknown file format\n"},
      {{"ok.nc", "tas", "ok.nc"}, 1, "nc2rec: ok.nc: the output would replace the input\n"},
      {{"ok.nc", "tas", "x.dat", "40"}, 2,
       "nc2rec: the density is a whole number from -32 to 32\nTry 'nc2rec --help' for the usage.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto e = tool(dir, "nc2rec", c.args);
    EXPECT_EQ(e.exit_status, c.status);
    EXPECT_EQ(e.err, c.err);
    EXPECT_FALSE(testkit::file_exists(dir.file("x.dat")));
  }
}

TEST(NetcdfInterchange, Nc2recWritesFixedPointOnlyFromFiniteValues) {
  NEED_NETCDF_TOOLS();
  TempDir dir;
  RecordBytes f;
  f.label(label("GRID", 1, "T", 1, 2, 1, 0, 0)).record({std::bit_cast<Word>(1.0), 0x7FF8000000000000});
  testkit::write_file(dir.file("in.dat"), f.bytes());
  ASSERT_EQ(tool(dir, "rec2nc", {"in.dat", "in.nc"}).exit_status, 0);
  auto r = tool(dir, "nc2rec", {"in.nc", "T", "out.dat", "2"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
            "nc2rec: in.nc: T holds a value that is not a finite number; it can be written at density 0 or 1 "
            "only\n");
  EXPECT_FALSE(testkit::file_exists(dir.file("out.dat")));
}

}  // namespace
}  // namespace korvan
