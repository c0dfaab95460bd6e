// A file of another kind given to korvan or a tool is named for what it is, with the tool
// that converts it; korvan keeps its status and banner.
#include <gtest/gtest.h>

#include <string>

#include "inspect/peers.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using peers::korvan;
using peers::tool;
using testkit::TempDir;

// The smallest file that serves both tests: ncgen turns it into each netCDF format, and as it
// stands it is the text file.
constexpr const char* CDL = "netcdf f { dimensions: x = 2; variables: float v(x); data: v = 1, 2; }\n";

// All three programs must end their line with the same words, so the expected text is built once
// for each file and only the program's name in front differs.
TEST(WrongFile, KorvanRecinfoAndRec2ncNameWhatTheyWereGiven) {
  NEED_NETCDF_TOOLS();
  NEED_COMMAND("ncgen", "netcdf-bin");
  NEED_COMMAND("cdo", "cdo");
  TempDir dir;
  testkit::write_file(dir.file("f.cdl"), CDL);
  struct Case {
    const char* file;
    const char* make;
    const char* is;  // what the line says the file is
    const char* converts;
  };
  // The netCDF formats are listed one by one because they differ in their first bytes. f.cdl
  // exists already, so its command does nothing, and as no tool converts plain text its line ends
  // after "not a record file".
  const Case cases[] = {
      {"classic.nc", "ncgen -k classic -o classic.nc f.cdl", "a netCDF file", ": nc2rec converts it"},
      {"offset.nc", "ncgen -k 64-bit-offset -o offset.nc f.cdl", "a netCDF file", ": nc2rec converts it"},
      {"cdf5.nc", "ncgen -k cdf5 -o cdf5.nc f.cdl", "a netCDF file", ": nc2rec converts it"},
      {"four.nc", "ncgen -k nc4 -o four.nc f.cdl", "a netCDF-4/HDF5 file", ": nc2rec converts it"},
      {"topo.grb", "cdo -s -f grb -setcode,130 -const,1,r12x6 topo.grb 2>/dev/null", "a GRIB file",
          ": cdo -f nc copy and nc2rec convert it"},
      {"f.cdl", "true", "a text file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    peers::make_with(dir, c.make);
    const std::string said = std::string(" is ") + c.is + ", not a record file" + c.converts + "\n";
    const testkit::RunResult k = korvan(dir, {c.file, "out.rec"});
    EXPECT_EQ(k.exit_status, 134);
    // The line that names the file comes before the abort line, while stdout still carries the
    // empty-input message and the end banner.
    EXPECT_EQ(k.err, std::string("korvan: ") + c.file + said + "abort: KORVAN ended the run with status -2\n");
    EXPECT_NE(k.out.find("0..KORVAN INPUT FILE IS EMPTY"), std::string::npos) << k.out;
    EXPECT_NE(k.out.find("END  KORVAN"), std::string::npos) << k.out;
    const testkit::RunResult r = tool(dir, "recinfo", {c.file});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, std::string("recinfo: ") + c.file + said);
    EXPECT_EQ(r.out, "");
    const testkit::RunResult n = tool(dir, "rec2nc", {c.file, "out.nc"});
    EXPECT_EQ(n.exit_status, 1);
    EXPECT_EQ(n.err, std::string("rec2nc: ") + c.file + said);
    // Refused before any output is created, or with it removed again.
    EXPECT_FALSE(testkit::file_exists(dir.file("out.nc")));
  }
}

TEST(WrongFile, Nc2recNamesARecordFileAndWhatConvertsIt) {
  NEED_NETCDF_TOOLS();
  TempDir dir;
  // A complete record, label and two values, so that nc2rec meets a real record file and not
  // merely unknown bytes.
  testkit::write_file(dir.file("in.rec"),
      testkit::RecordBytes().label(testkit::label("GRID", 6, "TEMP", 1, 2, 1, 0, 1)).doubles({1, 2}).bytes());
  testkit::write_file(dir.file("f.cdl"), CDL);
  const testkit::RunResult r = tool(dir, "nc2rec", {"in.rec", "TEMP", "out.rec"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "nc2rec: in.rec is a record file, not a netCDF file: rec2nc converts it\n");
  const testkit::RunResult t = tool(dir, "nc2rec", {"f.cdl", "v", "out.rec"});
  EXPECT_EQ(t.exit_status, 1);
  EXPECT_EQ(t.err, "nc2rec: f.cdl is a text file, not a netCDF file\n");
  // Both runs name the same output, so one check covers them.
  EXPECT_FALSE(testkit::file_exists(dir.file("out.rec")));
}

}  // namespace
}  // namespace korvan
