// The cross-check of korvan against an independent peer: cdo timcumsum of the same series,
// carried to netCDF by rec2nc and back by nc2rec, equals korvan's running sum bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "support/testkit.h"

namespace korvan {
namespace {

using testkit::label;
using testkit::RecordBytes;
using testkit::TempDir;

testkit::RunResult shell(const TempDir& dir, const std::string& command) {
  return testkit::run("/bin/sh", "sh", {"-c", command}, dir.path());
}

testkit::RunResult tool(const TempDir& dir, const std::string& name, const std::vector<std::string>& args) {
  return testkit::run(testkit::tool_bin(name), name, args, dir.path());
}

// The data records of a record file, in order.
std::vector<std::string> data_records(const std::string& file) {
  std::vector<std::string> records, out;
  std::size_t at = 0;
  while (at + 8 <= file.size()) {
    std::uint32_t n = 0;
    for (int k = 0; k < 4; ++k) n = (n << 8) | std::uint8_t(file[at + k]);
    records.push_back(file.substr(at + 4, n));
    at += 8 + n;
  }
  for (std::size_t i = 1; i < records.size(); i += 2) out.push_back(records[i]);
  return out;
}

TEST(Crosscheck, KorvanRunningSumEqualsCdoTimcumsum) {
  if (!testkit::file_exists(testkit::tool_bin("rec2nc"))) GTEST_SKIP() << "built without netCDF";
  TempDir dir;
  if (shell(dir, "command -v cdo").exit_status != 0) GTEST_SKIP() << "cdo is not installed";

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
}

}  // namespace
}  // namespace korvan
