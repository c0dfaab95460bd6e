// The cross-check of korvan against an independent peer: cdo timcumsum of the same series,
// carried to netCDF by rec2nc and back by nc2rec, is korvan's output byte for byte at
// density 1, labels included; at densities 2 and 4, where korvan re-quantises its sum at
// every set, the labels agree exactly and the values within the quantisation steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>

#include "inspect/peers.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using peers::shell;
using peers::tool;

using testkit::label;
using testkit::RecordBytes;
using testkit::TempDir;

// The label records (odd = false) or the data records of a record file, in order.
std::vector<std::string> data_records(const std::string& file, bool data = true) {
  std::vector<std::string> records, out;
  std::size_t at = 0;
  while (at + 8 <= file.size()) {
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) n = (n << 8) | std::uint8_t(file[at + k]);
    records.push_back(file.substr(at + 4, n));
    at += 8 + n;
  }
  for (std::size_t i = data ? 1 : 0; i < records.size(); i += 2) out.push_back(records[i]);
  return out;
}

TEST(Crosscheck, KorvanRunningSumEqualsCdoTimcumsum) {
  ASSERT_TRUE(testkit::file_exists(testkit::tool_bin("rec2nc"))) << "built without netCDF-C (libnetcdf-dev)";
  TempDir dir;
  ASSERT_EQ(shell(dir, "command -v cdo").exit_status, 0) << "cdo is missing (Debian cdo)";

  // 5 sets of TEMP at 3 levels, 10 x 5 values at density 1, whose sums round at almost every
  // addition, so that the order of the additions shows.
  RecordBytes in;
  for (Word step : {6, 12, 18, 24, 30})
    for (Word level : {1000, 850, 500}) {
      std::vector<double> v;
      for (int i = 0; i < 50; ++i)
        v.push_back(std::sin(i * 0.37 + double(step)) * double(level) / 3.0 + 0.1 * double(step));
      in.label(label("GRID", step, "TEMP", level, 10, 5, 0, 1)).doubles(v);
    }
  testkit::write_file(dir.file("in.dat"), in.bytes());

  auto k = testkit::run(testkit::korvan_bin(), "korvan", {"in.dat", "out.dat"}, dir.path());
  ASSERT_EQ(k.exit_status, 0) << k.out << k.err;
  ASSERT_EQ(tool(dir, "rec2nc", {"in.dat", "in.nc"}).exit_status, 0);
  auto c = shell(dir, "cdo -s timcumsum in.nc cum.nc");
  ASSERT_EQ(c.exit_status, 0) << c.err;
  auto b = tool(dir, "nc2rec", {"cum.nc", "TEMP", "cum.dat", "1"});
  ASSERT_EQ(b.exit_status, 0) << b.err;

  const auto ours = data_records(testkit::read_file(dir.file("out.dat")));
  const auto theirs = data_records(testkit::read_file(dir.file("cum.dat")));
  ASSERT_EQ(ours.size(), 15u);
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t r = 0; r < ours.size(); ++r)
    EXPECT_EQ(testkit::hex(theirs[r]), testkit::hex(ours[r])) << "record " << r;
  EXPECT_NE(ours[14], data_records(in.bytes())[14]) << "the last set holds sums, not the input";
  EXPECT_EQ(
      testkit::hex(testkit::read_file(dir.file("cum.dat"))), testkit::hex(testkit::read_file(dir.file("out.dat"))))
      << "labels and steps as well as the values";
}

TEST(Crosscheck, SpectralPairsAndPackedSeriesAgreeWithCdo) {
  ASSERT_TRUE(testkit::file_exists(testkit::tool_bin("rec2nc"))) << "built without netCDF-C (libnetcdf-dev)";
  TempDir dir;
  ASSERT_EQ(shell(dir, "command -v cdo").exit_status, 0) << "cdo is missing (Debian cdo)";
  ASSERT_EQ(shell(dir, "/usr/bin/python3 -c 'import xarray, netCDF4'").exit_status, 0)
      << "xarray is missing (Debian python3-xarray python3-netcdf4)";
  struct Case {
    const char* kind;
    int density;
  };
  for (const Case c : {Case{"SPEC", 1}, Case{"GRID", 2}, Case{"GRID", 4}, Case{"FOUR", 4}}) {
    SCOPED_TRACE(std::string(c.kind) + " at density " + std::to_string(c.density));
    const std::string d = std::to_string(c.density);
    auto g = tool(dir, "sergen", {"in.dat", "--kind", c.kind, "--sets=6", "--dims", "10", "5", "--density", d});
    ASSERT_EQ(g.exit_status, 0) << g.err;
    ASSERT_EQ(testkit::run(testkit::korvan_bin(), "korvan", {"in.dat", "out.dat"}, dir.path()).exit_status, 0);
    auto c1 = shell(dir, testkit::tool_bin("rec2nc") + " in.dat in.nc && cdo -s timcumsum in.nc cum.nc && " +
                             testkit::tool_bin("nc2rec") + " cum.nc TEMP cum.dat");
    ASSERT_EQ(c1.exit_status, 0) << c1.err;
    const std::string ours = testkit::read_file(dir.file("out.dat")), theirs = testkit::read_file(dir.file("cum.dat"));
    EXPECT_EQ(data_records(theirs, false), data_records(ours, false)) << "the labels";
    if (c.density == 1) {
      EXPECT_EQ(testkit::hex(theirs), testkit::hex(ours));
      continue;
    }
    // Each written sum is within one code step of its field's range per set summed.
    auto x = shell(dir, testkit::tool_bin("rec2nc") + " out.dat k.nc >/dev/null && " + testkit::tool_bin("rec2nc") +
                            " cum.dat c.nc >/dev/null && /usr/bin/python3 -c \"import xarray, numpy\n"
                            "a = xarray.open_dataset('k.nc').TEMP.values; b = xarray.open_dataset('c.nc').TEMP.values\n"
                            "r = a.max(axis=(2, 3)) - a.min(axis=(2, 3))\n"
                            "print(repr((abs(a - b).max(axis=(2, 3)) / r).max()))\"");
    ASSERT_EQ(x.exit_status, 0) << x.err;
    const double largest = std::stod(x.out);
    std::cout << c.kind << " density " << c.density << ": largest difference " << largest << " of the field's range\n";
    EXPECT_GT(largest, 0.0) << "korvan re-quantises, cdo does not";
    EXPECT_LE(largest, 6 * std::ldexp(1.0, -64 / c.density));
  }
}

}  // namespace
}  // namespace korvan
