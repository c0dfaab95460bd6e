// The tools on fields and sets beyond korvan's capacities: a 0.25 degree grid (1440 x 720
// values) from netCDF through nc2rec, recinfo (its inventory and its picture) and rec2nc and
// back, and a set of more than 100 levels.
#include <gtest/gtest.h>

#include <sstream>

#include "records/format.h"

#include "inspect/peers.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using peers::shell;
using peers::tool;

using testkit::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

// Two steps of a smooth 1440 x 720 field with values whose every bit counts.
constexpr const char* MAKE_GRID =
    "import netCDF4, numpy as np\n"
    "d = netCDF4.Dataset('g.nc', 'w')\n"
    "d.createDimension('time', None); d.createDimension('lat', 720); d.createDimension('lon', 1440)\n"
    "t = d.createVariable('time', 'f8', ('time',)); t.axis = 'T'; t[:] = [6, 12]\n"
    "v = d.createVariable('tas', 'f8', ('time', 'lat', 'lon'))\n"
    "y, x = np.meshgrid(np.arange(720), np.arange(1440), indexing='ij')\n"
    "for k in range(2): v[k] = 250 + 40 * np.cos(y / 229.0) * np.sin(x / 97.0 + k) + 1e-3 * x / 7.0\n"
    "d.close()\n";

// recinfo's line of each field of g.nc, its statistics summed in file order as recinfo sums.
constexpr const char* GRID_LINES =
    "import netCDF4\n"
    "v = netCDF4.Dataset('g.nc')['tas'][:].filled()\n"
    "for k, step in enumerate((6, 12)):\n"
    "    f = v[k].ravel().tolist(); s = 0.0\n"
    "    for x in f: s += x\n"
    "    print(' GRID%10d  tas %10d%8d%8d%8d%8d%9d%15.7E%15.7E%15.7E' % (step, 0, 1440, 720, 0, 1, len(f), min(f),"
    " max(f), s / len(f)))\n";

// Compares the values of b.nc with those of g.nc: equal bit for bit, or within one step of
// the codec of `bits` bits over each field's range.
std::string compare_values(int bits) {
  return "import netCDF4, numpy as np, sys\n"
         "a = netCDF4.Dataset('g.nc')['tas'][:].filled()\n"
         "b = netCDF4.Dataset('b.nc')['tas'][:].filled()[:, 0]\n"
         "assert a.shape == b.shape == (2, 720, 1440), (a.shape, b.shape)\n"
         "bits = " +
         std::to_string(bits) +
         "\n"
         "for k in range(2):\n"
         "    if bits == 0:\n"
         "        bad = int((a[k].view('u8') != b[k].view('u8')).sum())\n"
         "    else:\n"
         "        step = (a[k].max() - a[k].min()) / (2.0 ** bits - 1)\n"
         "        bad = int((np.abs(b[k] - a[k]) > step).sum())\n"
         "    if bad: sys.exit('field %d: %d values off' % (k + 1, bad))\n";
}

// What a tool says once of the quarter-degree field where korvan's capacity is below it.
std::string beyond_capacity(const std::string& tool) {
  if (MAXX >= 1440 * 720) return "";
  return tool + ": r.dat: each field holds 1036800 values, more than korvan's capacity of " + std::to_string(MAXX) +
         " values a field: korvan built with cmake -DKORVAN_MAXX=1036800 sums the file; recinfo, rec2nc and the "
         "Python package take any size\n";
}

TEST(NetcdfLargeFields, AQuarterDegreeGridConvertsBothWaysAndIsInspected) {
  ASSERT_TRUE(testkit::file_exists(testkit::tool_bin("nc2rec"))) << "nc2rec was not built (Debian libnetcdf-dev)";
  TempDir dir;
  testkit::write_file(dir.file("make.py"), MAKE_GRID);
  testkit::write_file(dir.file("lines.py"), GRID_LINES);
  auto py = shell(dir, "/usr/bin/python3 make.py");
  ASSERT_EQ(py.exit_status, 0) << "python3-netcdf4: " << py.err;
  py = shell(dir, "/usr/bin/python3 lines.py");
  ASSERT_EQ(py.exit_status, 0) << py.err;
  const auto expected_lines = lines_of(py.out);
  ASSERT_EQ(expected_lines.size(), 2u);

  struct Case {
    Word density;
    int bits;  // of the codec; 0 for the values as they stand
  };
  for (const Case c : {Case{1, 0}, Case{2, 32}, Case{3, 21}, Case{4, 16}}) {
    SCOPED_TRACE("density " + std::to_string(c.density));
    const std::string d = std::to_string(c.density);
    auto r = tool(dir, "nc2rec", {"--density", d, "g.nc", "tas", "r.dat"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, beyond_capacity("nc2rec"));
    EXPECT_NE(r.out.find("nc2rec: 2 sets of 1 levels of GRID tas  written to r.dat\n"), std::string::npos) << r.out;

    r = tool(dir, "recinfo", {"r.dat"});
    EXPECT_EQ(r.exit_status, 0) << r.out;
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 5u) << r.out;
    for (int k = 0; k < 2; ++k) {
      if (c.density == 1) {
        EXPECT_EQ(lines[2 + k], expected_lines[k]);
      } else {
        // The label and the value count; the statistics are those of the quantised values.
        const std::string head = expected_lines[k].substr(0, 72);
        EXPECT_EQ(lines[2 + k].substr(0, 72), head.substr(0, 62) + d + head.substr(63));
      }
    }
    EXPECT_EQ(lines[4], "r.dat: 2 pairs, 2 sets of 1 level: 0");
    if (c.density == 1) {
      r = tool(dir, "recinfo", {"--png", "q.png", "--step", "12", "r.dat"});
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_NE(r.out.find("PICTURE q.png 1168 x 574"), std::string::npos) << r.out << r.err;
    }

    r = tool(dir, "rec2nc", {"r.dat", "b.nc"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, beyond_capacity("rec2nc"));
    EXPECT_EQ(r.out, "rec2nc: tas: 2 sets of 1 levels, 1440 x 720 values, density " + d + "\n");
    testkit::write_file(dir.file("compare.py"), compare_values(c.bits));
    py = shell(dir, "/usr/bin/python3 compare.py");
    EXPECT_EQ(py.exit_status, 0) << py.err;

    // And back: the record file again, byte for byte.
    r = tool(dir, "nc2rec", {"b.nc", "tas", "back.dat"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(testkit::read_file(dir.file("back.dat")) == testkit::read_file(dir.file("r.dat")));
  }
}

TEST(NetcdfLargeFields, ASetOfMoreThanAHundredLevels) {
  TempDir dir;
  auto r = testkit::run(testkit::tool_bin("sergen"), "sergen",
      {"s.dat", "--levels", "150", "--sets", "2", "--dims", "3", "2", "--density", "1"}, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  r = tool(dir, "recinfo", {"s.dat"});
  EXPECT_EQ(r.exit_status, 0) << r.out;
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 303u);
  EXPECT_EQ(lines.back(),
      "s.dat: 300 pairs, 2 sets of 150 levels: 1500 1490 1480 1470 1460 1450 1440 1430 1420 1410 1400 1390 1380 "
      "1370 1360 1350 1340 1330 1320 1310 ...");
  r = tool(dir, "rec2nc", {"s.dat", "s.nc"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "rec2nc: TEMP: 2 sets of 150 levels, 3 x 2 values, density 1\n");
  r = tool(dir, "nc2rec", {"s.nc", "TEMP", "back.dat"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "nc2rec: 2 sets of 150 levels of GRID TEMP written to back.dat\n");
  EXPECT_EQ(r.err, MAXLEV >= 150 ? ""
                                 : "nc2rec: back.dat: each set holds 150 levels, more than korvan's capacity of " +
                                       std::to_string(MAXLEV) +
                                       " levels a set: korvan built with cmake -DKORVAN_MAXLEV=150 sums the file; "
                                       "recinfo, rec2nc and the Python package take any size\n");
  EXPECT_TRUE(testkit::read_file(dir.file("back.dat")) == testkit::read_file(dir.file("s.dat")));
}

}  // namespace
}  // namespace korvan
