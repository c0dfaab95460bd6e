// rec2nc writes a variable as its --like template has it: the template's type (--type
// overrides), no time or level dimension the template's variable lacks, its packing with
// --pack-like and no long_name that no source gave.
#include <gtest/gtest.h>

#include <string>

#include "inspect/peers.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using peers::shell;
using peers::tool;
using testkit::TempDir;

// An int16 field packed by float factors with a _FillValue, latitudes north to south, as
// NCO or a data centre writes one.
constexpr const char* PACKED_CDL =
    "netcdf p { dimensions: time = UNLIMITED; lat = 3; lon = 4; variables: double time(time); "
    "time:units = \"hours since 2000-01-01\"; time:axis = \"T\"; double lat(lat); lat:units = \"degrees_north\"; "
    "lat:axis = \"Y\"; double lon(lon); lon:units = \"degrees_east\"; lon:axis = \"X\"; short t(time, lat, lon); "
    "t:scale_factor = 0.01f; t:add_offset = 280.f; t:_FillValue = -32767s; t:units = \"K\"; "
    "data: time = 0, 6; lat = 80, 0, -80; lon = 0, 90, 180, 270; "
    "t = -32767, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 30000, "
    "-32767, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 30000; }\n";

TEST(VariableForm, TypeAndShapeAsTheTemplateHasThem) {
  NEED_NETCDF_TOOLS();
  NEED_COMMAND("cdo", "cdo");
  NEED_COMMAND("ncgen", "netcdf-bin");
  struct Case {
    const char* what;
    std::string make;  // writes t.nc
    const char* var;
    std::vector<std::string> options;
    std::string declared;  // the variable's line in ncdump -h
    std::string absent;    // text the header must not hold
  };
  const std::string cdo = "cdo -s -f nc ";
  const Case cases[] = {
      {"topography without time: no time, no level", cdo + "topo,r36x18 t.nc", "topo", {"--like", "t.nc"},
          "float topo(lat, lon) ;", "time"},
      {"a surface series: no level", cdo + "-settaxis,2000-01-01,00:00:00,6hour -duplicate,3 -topo,r36x18 t.nc", "topo",
          {"--like", "t.nc"}, "float topo(time, lat, lon) ;", "level"},
      {"4 height levels",
          cdo + "-b F32 -settaxis,2000-01-01,00:00:00,6hour -duplicate,2 -enlarge,r36x18 "
                "-selname,T -stdatm,0,100,500,1000 t.nc",
          "T", {"--like", "t.nc"}, "float T(time, level, lat, lon) ;", "long_name = \"T\""},
      {"double stays double", cdo + "-b F64 topo,r36x18 t.nc", "topo", {"--like", "t.nc"}, "double topo(lat, lon) ;",
          "float"},
      {"--type f8 over a float template", cdo + "topo,r36x18 t.nc", "topo", {"--like", "t.nc", "--type=f8"},
          "double topo(lat, lon) ;", "float topo"},
      {"without a template: the record file's own form", cdo + "topo,r36x18 t.nc", "topo", {},
          "double topo(time, level, y, x) ;", "long_name = \"topo\""},
      {"--type f4 without a template", cdo + "topo,r36x18 t.nc", "topo", {"--type", "f4"},
          "float topo(time, level, y, x) ;", "double topo"},
      {"int16 packed by float factors: float", "ncgen -k nc4 -o t.nc p.cdl", "t", {"--like", "t.nc"},
          "float t(time, lat, lon) ;", "scale_factor"},
      {"--pack-like: int16 with the template's factors", "ncgen -k nc4 -o t.nc p.cdl", "t",
          {"--like", "t.nc", "--pack-like"}, "short t(time, lat, lon) ;\n\t\tt:_FillValue = -32767s ;", "float t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testkit::write_file(dir.file("p.cdl"), PACKED_CDL);
    peers::make_with(dir, c.make);
    ASSERT_EQ(tool(dir, "nc2rec", {"t.nc", c.var, "t.dat"}).exit_status, 0);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"t.dat", "out.nc"});
    const testkit::RunResult r = tool(dir, "rec2nc", args);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string header = shell(dir, "ncdump -h out.nc").out;
    EXPECT_NE(header.find("\t" + c.declared), std::string::npos) << header;
    EXPECT_EQ(header.find(c.absent), std::string::npos) << header;
    // And back: the same record file, whatever form the netCDF file took.
    ASSERT_EQ(tool(dir, "nc2rec", {"out.nc", c.var, "back.dat"}).exit_status, 0);
    EXPECT_TRUE(testkit::read_file(dir.file("back.dat")) == testkit::read_file(dir.file("t.dat")));
  }
}

// Packed values are those of the template, and a sum beyond the packed range is refused
// naming the value and the way out.
TEST(VariableForm, PackLikeWritesTheTemplatesCodesOrRefuses) {
  NEED_NETCDF_TOOLS();
  NEED_COMMAND("ncdump", "netcdf-bin");
  TempDir dir;
  testkit::write_file(dir.file("p.cdl"), PACKED_CDL);
  peers::make_with(dir, "ncgen -k nc4 -o t.nc p.cdl");
  ASSERT_EQ(tool(dir, "nc2rec", {"t.nc", "t", "t.dat"}).exit_status, 0);
  ASSERT_EQ(tool(dir, "rec2nc", {"--like", "t.nc", "--pack-like", "t.dat", "same.nc"}).exit_status, 0);
  EXPECT_EQ(shell(dir, "ncdump -v t same.nc | sed -n '/^ t =/,/;/p'").out,
      shell(dir, "ncdump -v t t.nc | sed -n '/^ t =/,/;/p'").out);
  ASSERT_EQ(peers::korvan(dir, {"t.dat", "sum.dat"}).exit_status, 0);
  const testkit::RunResult r = tool(dir, "rec2nc", {"--like", "t.nc", "--pack-like", "sum.dat", "sum.nc"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
      "rec2nc: sum.nc: t at step 6, level 0 holds 1160, which int16 packed by the template's scale_factor and "
      "add_offset cannot hold; without --pack-like it is written unpacked\n");
  EXPECT_FALSE(testkit::file_exists(dir.file("sum.nc")));
  ASSERT_EQ(tool(dir, "rec2nc", {"--like", "t.nc", "sum.dat", "sum.nc"}).exit_status, 0);
  struct Refused {
    std::vector<std::string> args;
    std::string err;
  };
  const Refused refused[] = {
      {{"--pack-like", "t.dat", "x.nc"}, "rec2nc: --pack-like packs as the --like template does"},
      {{"--like", "t.nc", "--pack-like", "--type=f4", "t.dat", "x.nc"},
          "rec2nc: --pack-like and --type contradict each other"},
      {{"--type=f2", "t.dat", "x.nc"}, "rec2nc: --type: f2 is not f4 or f8"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.err);
    const testkit::RunResult e = tool(dir, "rec2nc", c.args);
    EXPECT_EQ(e.exit_status, 2);
    EXPECT_EQ(e.err, c.err + "\nTry 'rec2nc --help' for the usage.\n");
  }
}

}  // namespace
}  // namespace korvan
