// Steps and dates between record files and netCDF as cdo reads them: steps that are dates
// YYYYMMDDHH are written as dates and come back from cdo as the same steps, other steps that
// would land past the year 9999 are named, and cdo's absolute and fractional-day time axes
// are read as dates.
#include <gtest/gtest.h>

#include <string>

#include "inspect/peers.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using peers::shell;
using peers::tool;
using testkit::TempDir;

// The steps of a record file as recinfo lists them (columns 6 to 15), one per line.
std::string steps_of(const TempDir& dir, const std::string& file) {
  return shell(dir, testkit::tool_bin("recinfo") + " " + file +
                        " | awk 'NR > 2 && /^ GRID/ { s = substr($0, 6, 10); gsub(/ /, \"\", s); print s }'")
      .out;
}

testkit::RunResult sergen(const TempDir& dir, const std::vector<std::string>& args) {
  return testkit::run(testkit::tool_bin("sergen"), "sergen", args, dir.path());
}

TEST(Dates, DateStepsTravelThroughCdoAsDates) {
  NEED_NETCDF_TOOLS();
  NEED_COMMAND("cdo", "cdo");
  struct Case {
    const char* what;
    Word start, increment;
    std::vector<std::string> options;
    std::string timestamps;  // cdo showtimestamp
  };
  const Case cases[] = {
      {"6-hourly", 2000010100, 6, {}, "  2000-01-01T00:00:00  2000-01-01T06:00:00  2000-01-01T12:00:00\n"},
      {"across a 360-day February", 2001022812, 100, {"--calendar", "360_day"},
          "  2001-02-28T12:00:00  2001-02-29T12:00:00  2001-02-30T12:00:00\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(sergen(dir, {"in.dat", "--sets", "3", "--levels", "1", "--dims", "4", "2", "--density", "1",
                              "--start-step", std::to_string(c.start), "--step-inc", std::to_string(c.increment)})
                  .exit_status,
        0);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"in.dat", "in.nc"});
    const testkit::RunResult r = tool(dir, "rec2nc", args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(shell(dir, "cdo -s showtimestamp in.nc").out, c.timestamps);
    peers::make_with(dir, "cdo -s timcumsum in.nc sum.nc");
    ASSERT_EQ(tool(dir, "nc2rec", {"sum.nc", "TEMP", "sum.dat"}).exit_status, 0);
    EXPECT_EQ(steps_of(dir, "sum.dat"), steps_of(dir, "in.dat"));
    EXPECT_NE(steps_of(dir, "in.dat").find(std::to_string(c.start)), std::string::npos);
  }
}

TEST(Dates, StepsPastTheYear9999AreNamed) {
  NEED_NETCDF_TOOLS();
  TempDir dir;
  // 2000013300 is no date (day 33): the steps stand as they are, as hours since 1900.
  ASSERT_EQ(sergen(dir, {"in.dat", "--sets", "2", "--levels", "1", "--density", "1", "--start-step", "2000013200",
                            "--step-inc", "100"})
                .exit_status,
      0);
  const testkit::RunResult r = tool(dir, "rec2nc", {"in.dat", "in.nc"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err,
      "rec2nc: in.dat: step 2000013200 as hours since 1900-01-01 lands outside the years 1 to 9999; --steps=date "
      "writes steps YYYYMMDDHH as dates, --time-units names another unit or origin\n");
  EXPECT_EQ(tool(dir, "rec2nc", {"--steps=value", "--time-units", "hours since 1-1-1", "in.dat", "b.nc"}).err, "");
  // Steps that are small counts stand as they are, without a word.
  ASSERT_EQ(sergen(dir, {"s.dat", "--sets", "2", "--levels", "1", "--density", "1"}).exit_status, 0);
  EXPECT_EQ(tool(dir, "rec2nc", {"s.dat", "s.nc"}).err, "");
  EXPECT_NE(shell(dir, "ncdump -h s.nc").out.find("long_name = \"time step\""), std::string::npos);
}

TEST(Dates, CdoAbsoluteAndFractionalDayAxesAreDates) {
  NEED_NETCDF_TOOLS();
  NEED_COMMAND("cdo", "cdo");
  TempDir dir;
  peers::make_with(dir, "cdo -s -f nc -settaxis,2000-01-01,00:00:00,6hour -duplicate,3 -topo,r12x6 t.nc");
  peers::make_with(dir, "cdo -s -a copy t.nc abs.nc && cdo -s -settunits,days t.nc days.nc");
  ASSERT_NE(shell(dir, "ncdump -h abs.nc").out.find("time:units = \"day as %Y%m%d.%f\""), std::string::npos);
  const std::string dates = "2000010100\n2000010106\n2000010112\n";
  const testkit::RunResult a = tool(dir, "nc2rec", {"abs.nc", "topo", "abs.dat"});
  ASSERT_EQ(a.exit_status, 0) << a.err;
  EXPECT_EQ(steps_of(dir, "abs.dat"), dates);
  const testkit::RunResult d = tool(dir, "nc2rec", {"days.nc", "topo", "days.dat"});
  EXPECT_EQ(d.exit_status, 1);
  EXPECT_NE(d.err.find("is 0.25, not a whole number as a record step must be; --steps=date"), std::string::npos)
      << d.err;
  ASSERT_EQ(tool(dir, "nc2rec", {"--steps=date", "days.nc", "topo", "days.dat"}).exit_status, 0);
  EXPECT_EQ(steps_of(dir, "days.dat"), dates);
}

}  // namespace
}  // namespace korvan
