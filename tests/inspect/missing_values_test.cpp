// Missing values end to end, on a land-masked field cdo makes: nc2rec writes them as NaN,
// korvan keeps them masked, rec2nc declares them, and cdo's statistics of the round trip are
// those of the original, the count of missing points among them.
#include <gtest/gtest.h>

#include <string>

#include "inspect/peers.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using peers::shell;
using peers::tool;
using testkit::TempDir;

// Four 6-hourly steps of a 96 x 48 float field whose land points (1519 of 4608) are missing,
// as cdo writes them: _FillValue and missing_value -9e33.
constexpr const char* MASKED_SST =
    "cdo -s -f nc -b F32 -settaxis,2000-01-01,00:00:00,6hour -add -setrtomiss,0,100000 -topo,r96x48 "
    "-enlarge,r96x48 -for,1,4 sst.nc";

std::string cdo(const TempDir& dir, const std::string& op, const std::string& file) {
  const testkit::RunResult r = shell(dir, "cdo -s " + op + " " + file + " 2>/dev/null");
  EXPECT_EQ(r.exit_status, 0) << op << " " << file;
  return r.out;
}

TEST(MissingValues, CdoSeesTheRoundTripAsTheOriginal) {
  NEED_NETCDF_TOOLS();
  NEED_COMMAND("cdo", "cdo");
  TempDir dir;
  peers::make_with(dir, MASKED_SST);
  const testkit::RunResult n = tool(dir, "nc2rec", {"sst.nc", "topo", "sst.dat"});
  ASSERT_EQ(n.exit_status, 0) << n.err;
  EXPECT_EQ(n.err,
      "nc2rec: sst.nc: topo: 6076 of 18432 points are missing (_FillValue, missing_value or outside the valid "
      "range): written as NaN\n");
  const testkit::RunResult r = tool(dir, "rec2nc", {"--like", "sst.nc", "sst.dat", "back.nc"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  for (const char* op : {"infon", "outputf,%.9g -fldmean", "outputf,%.9g -fldmax", "infon -timcumsum"}) {
    SCOPED_TRACE(op);
    const std::string original = cdo(dir, op, "sst.nc");
    ASSERT_FALSE(original.empty());
    EXPECT_EQ(cdo(dir, op, "back.nc"), original);
  }
  EXPECT_NE(cdo(dir, "infon", "back.nc").find(" 4608    1519 : "), std::string::npos);
  // The template's declaration, written in place of the NaNs.
  const std::string header = shell(dir, "ncdump -h back.nc").out;
  EXPECT_NE(header.find("topo:_FillValue = -9.e+33f ;\n\t\ttopo:missing_value = -9.e+33f ;"), std::string::npos)
      << header;

  // Without a template NaN itself is declared missing: cdo counts the same points.
  ASSERT_EQ(tool(dir, "rec2nc", {"sst.dat", "plain.nc"}).exit_status, 0);
  EXPECT_NE(shell(dir, "ncdump -h plain.nc").out.find("topo:_FillValue = NaN ;"), std::string::npos);
  const std::string plain = cdo(dir, "infon", "plain.nc");
  EXPECT_EQ(plain.find(" 4608    1519 : ") != std::string::npos, true) << plain;
  EXPECT_EQ(plain.substr(plain.find("\n") + 1).find("nan"), std::string::npos) << plain;

  // At density 2 the field is refused, naming the count and --fill; with --fill it is written.
  const testkit::RunResult d = tool(dir, "nc2rec", {"--density=2", "sst.nc", "topo", "d2.dat"});
  EXPECT_EQ(d.exit_status, 1);
  EXPECT_EQ(d.err,
      "nc2rec: sst.nc: topo: 6076 of 18432 points are missing (_FillValue, missing_value or outside the valid range; "
      "the first at step 0, level 0): density 2 cannot hold them; --fill=VALUE writes them as VALUE, density 1 as "
      "NaN\n");
  EXPECT_FALSE(testkit::file_exists(dir.file("d2.dat")));
  EXPECT_EQ(tool(dir, "nc2rec", {"--density=2", "--fill=0", "sst.nc", "topo", "d2.dat"}).exit_status, 0);
}

// korvan's running sum of the masked series, back through rec2nc --like: the masked points
// stay missing for cdo, and every other value is the plain running sum of the original's.
TEST(MissingValues, KorvanSumKeepsTheMask) {
  NEED_NETCDF_TOOLS();
  NEED_COMMAND("cdo", "cdo");
  TempDir dir;
  peers::make_with(dir, MASKED_SST);
  ASSERT_EQ(tool(dir, "nc2rec", {"sst.nc", "topo", "sst.dat"}).exit_status, 0);
  const testkit::RunResult k = peers::korvan(dir, {"sst.dat", "sum.dat"});
  ASSERT_EQ(k.exit_status, 0) << k.out << k.err;
  ASSERT_EQ(
      tool(dir, "rec2nc", {"--like", "sst.nc", "--cell-methods", "time: sum", "sum.dat", "sum.nc"}).exit_status, 0);
  const std::string info = cdo(dir, "infon", "sum.nc");
  std::size_t lines = 0;
  for (std::size_t at = info.find(" 4608    1519 : "); at != std::string::npos;
       at = info.find(" 4608    1519 : ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 4u) << info;
  const testkit::RunResult same = shell(dir,
      "/usr/bin/python3 -c \"import numpy, xarray\n"
      "a = xarray.open_dataset('sst.nc').topo.values.astype('f8'); b = xarray.open_dataset('sum.nc').topo\n"
      "assert b.dtype == numpy.float32, b.dtype\n"
      "s = numpy.cumsum(a, axis=0).astype('f4')\n"
      "print(numpy.array_equal(s, b.values, equal_nan=True), int(numpy.isnan(b.values).sum()))\"");
  EXPECT_EQ(same.out, "True 6076\n") << same.err;
}

}  // namespace
}  // namespace korvan
