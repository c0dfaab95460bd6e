// The round trip nc2rec --steps=date -> korvan -> rec2nc --like through files made by cdo,
// NCO and xarray: the grid, the dates, the calendar and the attributes come back, cdo
// regrids the result, and each part that does not match the template is named.
#include <gtest/gtest.h>

#include "inspect/peers.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using peers::shell;
using peers::tool;

using testkit::TempDir;

// The ASSERT lines leave the function they stand in, so the check has to be a macro: in a helper
// function a failed ASSERT would leave the helper alone and the test would run on without its
// tools. A missing tool makes the test fail, it is not skipped. The do/while (0) makes the whole a
// single statement, and the probe directory lives only inside it, apart from the test's own
// directory.
#define NEED_PEERS()                                                                               \
  do {                                                                                             \
    TempDir probe;                                                                                 \
    ASSERT_TRUE(testkit::file_exists(testkit::tool_bin("rec2nc"))) << "built without netCDF-C";    \
    ASSERT_EQ(shell(probe, "command -v cdo && command -v ncatted").exit_status, 0)                 \
        << "cdo or NCO is missing (Debian cdo nco)";                                               \
    ASSERT_EQ(shell(probe, "/usr/bin/python3 -c 'import xarray, netCDF4, cftime'").exit_status, 0) \
        << "xarray is missing (Debian python3-xarray python3-netcdf4 python3-cftime)";             \
  } while (0)

// A 4D file as xarray writes one: pressure levels in Pa, latitude from north to south,
// bounds, a name longer than four characters, and a time axis in "days since" 12-hourly.
const char* const XARRAY_4D = R"(/usr/bin/python3 -c "
import numpy, xarray
lat = numpy.arange(85.0, -90.0, -10.0); lon = numpy.arange(0.0, 360.0, 10.0)
plev = numpy.array([100000.0, 85000.0, 50000.0])
v = numpy.fromfunction(lambda t, k, j, i: 200 + t + k * 10 + j * 0.5 + numpy.sin(i / 3.0), (3, 3, 18, 36))
ds = xarray.Dataset({'temperature': (('time', 'plev', 'lat', 'lon'), v,
        {'units': 'K', 'standard_name': 'air_temperature', 'long_name': 'Air temperature'})},
    coords={'time': ('time', [0.0, 0.5, 1.0], {'units': 'days since 1999-12-31 06:00:00', 'calendar': 'standard',
                                               'standard_name': 'time', 'axis': 'T'}),
            'plev': ('plev', plev, {'units': 'Pa', 'positive': 'down', 'standard_name': 'air_pressure', 'axis': 'Z'}),
            'lat': ('lat', lat, {'units': 'degrees_north', 'standard_name': 'latitude', 'axis': 'Y', 'bounds': 'lat_bnds'}),
            'lon': ('lon', lon, {'units': 'degrees_east', 'standard_name': 'longitude', 'axis': 'X', 'bounds': 'lon_bnds'})},
    attrs={'title': 'four dimensions', 'institution': 'test', 'history': 'made by xarray'})
ds['lat_bnds'] = (('lat', 'bnds'), numpy.stack([lat + 5, lat - 5], axis=1))
ds['lon_bnds'] = (('lon', 'bnds'), numpy.stack([lon - 5, lon + 5], axis=1))
ds.to_netcdf('t.nc', encoding={'time': {'dtype': 'f8'}, 'temperature': {'dtype': 'f4'}})
")";

// Compares the output with its template: dates and calendar, coordinates with their
// attributes and bounds, the variable's attributes one by one, the globals and the history,
// and the values against a plain running sum of the template's. Prints "same" or the faults.
const char* const COMPARE = R"(/usr/bin/python3 -c "
import sys, numpy, xarray
tpl, out, var, methods = sys.argv[1:5]
a = xarray.open_dataset(tpl, use_cftime=True); b = xarray.open_dataset(out, use_cftime=True)
faults = []
def same(what, x, y):
    if x != y: faults.append('%s: %r, not %r' % (what, y, x))
same('dates', [t.isoformat() for t in a.time.values], [t.isoformat() for t in b.time.values])
same('calendar', a.time.encoding.get('calendar'), b.time.encoding.get('calendar'))
same('time units', a.time.encoding.get('units'), b.time.encoding.get('units'))
for c in a[var].dims:
    if c == 'time': continue
    same(c + ' values', a[c].values.tolist(), b[c].values.tolist())
    same(c + ' attributes', a[c].attrs, b[c].attrs)
    if 'bounds' in a[c].attrs:
        same(c + ' bounds', a[a[c].bounds].values.tolist(), b[b[c].bounds].values.tolist())
for k, v in a[var].attrs.items():
    same(var + ':' + k, v + ' ' + methods if k == 'cell_methods' else v, b[var].attrs.get(k))
if 'cell_methods' not in a[var].attrs: same(var + ':cell_methods', methods, b[var].attrs.get('cell_methods'))
for k, v in a.attrs.items():
    if k != 'history': same('global ' + k, v, b.attrs.get(k))
h = b.attrs['history'].split(chr(10), 1)
same('older history', a.attrs.get('history'), h[1] if len(h) > 1 else None)
if 'rec2nc --like' not in h[0]: faults.append('new history line: ' + h[0])
same(var + ' type', a[var].encoding.get('dtype'), b[var].encoding.get('dtype'))
same(var + ' dimensions', a[var].dims, b[var].dims)
sums = numpy.cumsum(a[var].values.astype('f8'), axis=0).astype(b[var].dtype)
got = b[var].values.reshape(sums.shape)
if not numpy.array_equal(sums, got): faults.append('values differ from the running sum')
print(chr(10).join(faults) or 'same')
")";

// The records go through korvan's running sum before they come back, so the output has the
// template's metadata but values of its own. COMPARE can therefore tell data that went through the
// records from data copied out of the template. A case passes only if no step complains, COMPARE
// finds no difference and cdo can work on the result.
TEST(TemplateRoundTrip, GridDatesAndAttributesComeBack) {
  NEED_PEERS();
  struct Case {
    const char* what;
    // Run by the shell in the case's own directory. The file must be called t.nc, the name that
    // nc2rec, --like and COMPARE are given below.
    std::string make;  // writes t.nc
    const char* var;
  };
  // cdo operators chained in one command work from right to left: -topo makes the field,
  // -duplicate repeats it and the -settaxis to its left dates the copies.
  const std::string topo = "cdo -s -f nc ";
  // The axes differ on purpose. Four 6-hourly steps in days are 0, 0.25, 0.5 and 0.75, so the
  // offsets are fractions while the dates are whole hours. The noleap days run from 27 February to
  // 2 March, and the 360_day months from 16 January to 16 March. The xarray offsets 0, 0.5 and 1
  // from 1999-12-31 06:00 give 06:00, 18:00 and then 06:00 in the next year. In the last case the
  // cell_methods must come back as "area: mean time: sum", the new method after the old.
  const Case cases[] = {
      {"6-hourly steps in days since",
          topo + "-settunits,days -settaxis,2000-01-01,00:00:00,6hour -duplicate,4 "
                 "-topo,r36x18 t.nc",
          "topo"},
      {"daily noleap across the end of February",
          topo + "-setcalendar,365_day -settaxis,2001-02-27,00:00:00,1day -duplicate,4 -topo,r36x18 t.nc", "topo"},
      {"monthly 360_day",
          topo + "-setcalendar,360_day -settaxis,2001-01-16,00:00:00,1mon -duplicate,3 -topo,r36x18 t.nc", "topo"},
      {"4D plev in Pa, latitude north to south, bounds, a long name", XARRAY_4D, "temperature"},
      {"units, standard_name and cell_methods set by ncatted",
          topo + "-settaxis,1990-06-01,12:00:00,1day -duplicate,3 -topo,r36x18 c.nc && ncatted -O "
                 "-a units,topo,o,c,m -a standard_name,topo,c,c,surface_altitude "
                 "-a cell_methods,topo,c,c,'area: mean' -a long_name,topo,c,c,'surface height' c.nc t.nc",
          "topo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case: the file names are the same in all of them, and a file left
    // by one case must not be read by the next.
    TempDir dir;
    auto m = shell(dir, c.make);
    ASSERT_EQ(m.exit_status, 0) << m.err;
    // With --steps=date each record carries its time as the number YYYYMMDDHH, 2000-01-01 06:00 as
    // 2000010106. The units and the calendar are not part of that number, so they have to come
    // from the template or from options on the way back.
    auto n = tool(dir, "nc2rec", {"--steps=date", "t.nc", c.var, "in.dat"});
    ASSERT_EQ(n.exit_status, 0) << n.err;
    // Record n of sum.dat is the sum of records 1 to n under the date of record n, so the count of
    // times and the dates still match the template. For the duplicated topography it is n times
    // the field.
    auto k = testkit::run(testkit::korvan_bin(), "korvan", {"in.dat", "sum.dat"}, dir.path());
    ASSERT_EQ(k.exit_status, 0) << k.out;
    auto r = tool(dir, "rec2nc", {"--like", "t.nc", "--cell-methods", "time: sum", "sum.dat", "out.nc"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The exit status cannot show this: rec2nc also ends with 0 when it passes over a part of the
    // template and names it on stderr, as the next test has it.
    EXPECT_EQ(r.err, "") << "every part matches";

    // COMPARE prints its faults and still ends with status 0, so a status other than 0 means that
    // the script itself broke off, and the printed text has to be checked as well. The inner
    // quotes keep "time: sum" a single argument.
    auto cmp = shell(dir, std::string(COMPARE) + " t.nc out.nc " + c.var + " 'time: sum'");
    ASSERT_EQ(cmp.exit_status, 0) << cmp.err;
    EXPECT_EQ(cmp.out, "same\n");
    auto info = shell(dir, "cdo -s sinfo out.nc");
    ASSERT_EQ(info.exit_status, 0) << info.err;
    // cdo calls a grid lonlat only when it recognises the coordinates as longitude and latitude;
    // equal numbers in COMPARE do not show that.
    EXPECT_NE(info.out.find(": lonlat "), std::string::npos) << info.out;
    // Bilinear remapping needs the positions of the grid points and fldmean weights by cell area,
    // so both depend on the coordinates that were written.
    EXPECT_EQ(shell(dir, "cdo -s remapbil,r18x9 out.nc r.nc && cdo -s fldmean out.nc f.nc").exit_status, 0);

    // Without the template, --steps=date and the calendar alone give back the same dates.
    auto cal = shell(dir, "ncdump -h t.nc | sed -n 's/.*time:calendar = \"\\(.*\\)\" ;/\\1/p'");
    // Cuts off the newline that sed leaves, which would otherwise become part of the option's
    // value.
    std::string calendar = cal.out.substr(0, cal.out.find('\n'));
    // The calendar is named because the steps do not hold it; without the option they would be
    // read as proleptic_gregorian dates.
    auto d = tool(dir, "rec2nc", {"--steps=date", "--calendar", calendar, "sum.dat", "d.nc"});
    ASSERT_EQ(d.exit_status, 0) << d.err;
    // Only the decoded dates are compared, not the units: without a template d.nc may count from
    // another origin or in another unit and still mean the same times.
    auto dates = shell(dir,
        "/usr/bin/python3 -c \"import xarray\n"
        "a, b = (xarray.open_dataset(f, use_cftime=True).time.values for f in ('t.nc', 'd.nc'))\n"
        "print([t.isoformat() for t in a] == [t.isoformat() for t in b])\"");
    EXPECT_EQ(dates.out, "True\n") << dates.err;
  }
}

// A template that does not match in one part: that part is named in one line and written
// as without a template, the others are taken.
TEST(TemplateRoundTrip, EachMismatchIsNamedAndFallsBack) {
  NEED_PEERS();
  TempDir dir;
  // The records of every case: three steps, 2000010100, 2000010106 and 2000010112, on 18 x 36
  // points. Each like.nc below departs from this in one respect.
  ASSERT_EQ(
      shell(dir, "cdo -s -f nc -settaxis,2000-01-01,00:00:00,6hour -duplicate,3 -topo,r36x18 t.nc").exit_status, 0);
  ASSERT_EQ(tool(dir, "nc2rec", {"--steps=date", "t.nc", "topo", "in.dat"}).exit_status, 0);
  struct Case {
    const char* what;
    std::string make;  // writes like.nc
    std::string err;
    std::string absent, present;  // a name that must be missing from, and one that must be in, the output
  };
  // The second template also has three times, so an equal count is not enough: its dates end at
  // 2000010300, those of the records at 2000010112. In the third, grid and times would fit, but
  // elev neither is topo nor begins with it, so not even the latitude is taken. The match by
  // beginning serves shortened record names, as temp for temperature.
  const Case cases[] = {
      {"another grid", "cdo -s -f nc -settaxis,2000-01-01,00:00:00,6hour -duplicate,3 -topo,r18x9 like.nc",
          "rec2nc: like.nc: lat x lon is 9 x 18, the records 18 x 36: y and x are written without coordinates\n",
          "degrees_east", "time:calendar = \"proleptic_gregorian\""},
      {"other times", "cdo -s -f nc -settaxis,2000-01-01,00:00:00,1day -duplicate,3 -topo,r36x18 like.nc",
          "rec2nc: like.nc: time holds 3 times 0 to 2 (3 dates 2000010100 to 2000010300), the records 3 steps "
          "2000010100 to 2000010112: the time axis is written from the steps\n",
          "days since 2000-1-1", "lat:units = \"degrees_north\""},
      {"another name", "cdo -s -f nc -chname,topo,elev t.nc like.nc",
          "rec2nc: like.nc: no variable of two or more dimensions is named topo or begins with it: topo takes "
          "nothing from it\n",
          "lat", "topo:record_name = \"topo\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The directory is shared by the cases, so the last template and output go first and the
    // header read below is that of this run. t.nc and in.dat stay, for they are the input of each
    // case.
    ASSERT_EQ(shell(dir, "rm -f like.nc out.nc && " + c.make).exit_status, 0);
    auto r = tool(dir, "rec2nc", {"--like", "like.nc", "--steps=date", "in.dat", "out.nc"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // The whole of stderr is compared, so a second complaint about a part that does match would
    // fail the case too.
    EXPECT_EQ(r.err, c.err);
    auto h = shell(dir, "ncdump -h out.nc");
    EXPECT_EQ(h.out.find(c.absent), std::string::npos) << h.out;
    EXPECT_NE(h.out.find(c.present), std::string::npos) << h.out;
  }
}

// recinfo --png --like takes the order of the rows from the template's latitude: north up
// for a file stored from north to south as for one stored from south to north.
TEST(TemplateRoundTrip, RecinfoDrawsNorthUpByTheTemplate) {
  NEED_PEERS();
  TempDir dir;
  ASSERT_EQ(shell(dir, XARRAY_4D).exit_status, 0);
  ASSERT_EQ(
      shell(dir, "cdo -s -f nc -settaxis,2000-01-01,00:00:00,6hour -duplicate,2 -topo,r36x18 s.nc").exit_status, 0);
  ASSERT_EQ(tool(dir, "nc2rec", {"--steps=date", "t.nc", "temperature", "n.dat"}).exit_status, 0);
  ASSERT_EQ(tool(dir, "nc2rec", {"s.nc", "topo", "s.dat"}).exit_status, 0);
  // Returns the bytes of the picture, so the comparisons below rest on recinfo writing identical
  // files for identical drawings. The checks are EXPECT because ASSERT returns without a value and
  // cannot stand in a lambda that returns a string.
  auto png = [&](const std::string& out, std::vector<std::string> args) {
    args.insert(args.begin(), {"--png", out});
    auto r = tool(dir, "recinfo", args);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return testkit::read_file(dir.file(out));
  };
  // The titles with --like name the template's long name and units: an order given beside
  // it changes the rows alone.
  const std::string north_up = png("a.png", {"--like", "t.nc", "n.dat"});
  EXPECT_EQ(north_up, png("b.png", {"--north-first", "--like", "t.nc", "n.dat"}));
  // The counterpart of the line above: if the order had no effect on the picture, the equality
  // there would hold as well and show nothing.
  EXPECT_NE(north_up, png("c.png", {"--south-first", "--like", "t.nc", "n.dat"}));
  EXPECT_EQ(png("d.png", {"--like", "s.nc", "s.dat"}), png("e.png", {"--south-first", "--like", "s.nc", "s.dat"}))
      << "south first: the default";
  // s.nc has 18 latitudes, as many as the records have rows, but its variable is topo and not
  // temp, so its order is not used. recinfo says so, still draws and ends with 0.
  auto none = tool(dir, "recinfo", {"--png", "f.png", "--like", "s.nc", "n.dat"});
  EXPECT_EQ(none.exit_status, 0);
  EXPECT_EQ(none.err, "recinfo: s.nc: no y coordinate of temp for 18 rows: row 1 is drawn at the bottom\n");
}

// Status 2 with the hint stands for a command line that is wrong in itself, status 1 for one that
// is well formed but does not suit the files. In both the message is compared in full and no
// output may be left behind.
TEST(TemplateRoundTrip, OptionsAreChecked) {
  NEED_PEERS();
  TempDir dir;
  // The first time is 00:30, which YYYYMMDDHH cannot express, so nc2rec must refuse --steps=date
  // for this file. With --steps=index the records are numbered instead, and the first step, 1, is
  // in turn no date for rec2nc.
  ASSERT_EQ(
      shell(dir, "cdo -s -f nc -settaxis,2000-01-01,00:30:00,6hour -duplicate,2 -topo,r36x18 t.nc").exit_status, 0);
  ASSERT_EQ(tool(dir, "nc2rec", {"--steps=index", "t.nc", "topo", "i.dat"}).exit_status, 0);
  // The length is given because the text holds zero bytes: 4 bytes of signature, 4 zeros and 12 of
  // junk make 20. Without it the string would end at the first zero, after 4 bytes.
  testkit::write_file(dir.file("bad.nc"), std::string("CDF\1\0\0\0\0junkjunkjunk", 20));
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string hint = "Try 'rec2nc --help' for the usage.\n";
  const Case cases[] = {
      {"rec2nc", {"--calendar", "bogus", "i.dat", "o.nc"}, 2,
          "rec2nc: --calendar: bogus is not one of the CF calendars standard, gregorian, proleptic_gregorian, julian, "
          "noleap, "
          "365_day, all_leap, 366_day, 360_day\n" +
              hint},
      {"rec2nc", {"--time-units", "hours after 2000-01-01", "i.dat", "o.nc"}, 2,
          "rec2nc: --time-units: \"hours after 2000-01-01\" is not CF time units \"UNIT since YYYY-MM-DD[ "
          "hh:mm:ss]\"\n" +
              hint},
      {"rec2nc", {"--time-units", "days since 2001-02-29", "--calendar", "noleap", "i.dat", "o.nc"}, 2,
          "rec2nc: --time-units: \"days since 2001-02-29\" names a date the calendar does not have\n" + hint},
      {"rec2nc", {"--steps=date", "i.dat", "o.nc"}, 1,
          "rec2nc: i.dat: step 1 is not a date YYYYMMDDHH of the proleptic_gregorian calendar (--steps=value writes "
          "the steps as they stand); nothing written\n"},
      {"rec2nc", {"--like", "bad.nc", "i.dat", "o.nc"}, 1,
          "rec2nc: i.dat: cannot open the template bad.nc: Invalid argument; nothing written\n"},
      {"nc2rec", {"--steps=month", "t.nc", "topo", "o.dat"}, 2,
          "nc2rec: --steps: month is not date, index or value\nTry 'nc2rec --help' for the usage.\n"},
      {"nc2rec", {"--steps=date", "t.nc", "topo", "o.dat"}, 1,
          "nc2rec: t.nc: the time axis cannot be dated: time 0 (2000-01-01 00:30:00) is not a whole hour; "
          "--steps=index numbers the times, --steps=value takes whole-number values as they stand\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto r = tool(dir, c.tool, c.args);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, c.err);
    // The rec2nc cases name o.nc and the nc2rec cases o.dat, so one check serves both. As the
    // directory is shared, a file left by one case fails those after it too.
    EXPECT_FALSE(testkit::file_exists(dir.file("o.nc")) || testkit::file_exists(dir.file("o.dat")));
  }
}

}  // namespace
}  // namespace korvan
