// The first-bytes recogniser: each kind from a few literal bytes, and the line a tool prints.
#include "format/filekind.h"

#include <gtest/gtest.h>

#include <string>

#include "support/testkit.h"

namespace korvan {
namespace {

using testkit::RecordBytes;

// The span only views the bytes of `bytes`, which outlive the call. Its length comes from size(),
// so a NUL inside the head counts as a byte like the others.
FileKind kind_of(const std::string& bytes) {
  return file_kind(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

TEST(FileKind, EachKindFromItsFirstBytes) {
  // Eight bytes with no NUL among them, so the plain literal keeps them all; `\x89` ends before
  // the H, which is not a hexadecimal digit.
  const std::string hdf5 = "\x89HDF\r\n\x1a\n";
  struct Case {
    const char* what;
    // A std::string rather than a char pointer, since several heads hold NULs.
    std::string head;
    FileKind kind;
  };
  // A literal with a NUL inside is given its length, or the string would end at the first one:
  // "abc\0def" without the 7 would be "abc", plain text. The marker cases differ in one byte: 0x40
  // is 64, the length of a label of eight 8-byte words, while 0x50 is 80 and gives `other`. The
  // two shifted HDF5 heads need the signature looked for at 512 and 1024, not only at 0.
  const Case cases[] = {
      {"nothing", "", FileKind::empty},
      {"a label record's marker", RecordBytes().label(testkit::label("GRID", 6, "TEMP", 1, 2, 1, 0, 1)).bytes(),
          FileKind::record},
      {"a cut after the first marker", std::string("\0\0\0\x40", 4), FileKind::record},
      {"netCDF classic", std::string("CDF\x01\0\0\0\x02", 8), FileKind::netcdf_classic},
      {"64-bit offset", std::string("CDF\x02\0\0\0\0", 8), FileKind::netcdf_64bit},
      {"CDF5", std::string("CDF\x05", 4), FileKind::netcdf_cdf5},
      {"an unknown CDF version", std::string("CDF\x03", 4), FileKind::other},
      {"HDF5 at the start", hdf5 + std::string(8, '\0'), FileKind::hdf5},
      {"HDF5 after a 512-byte user block", std::string(512, ' ') + hdf5, FileKind::hdf5},
      {"HDF5 after 1024 bytes", std::string(1024, '\0') + hdf5, FileKind::hdf5},
      {"GRIB", std::string("GRIB\0\0\x5c\x01", 8), FileKind::grib},
      {"text with tabs and UTF-8", "lat\tlon\r\n12.5\t\xc3\xa9t\xc3\xa9\n", FileKind::text},
      {"CDL text", "netcdf f { dimensions: x = 2; }\n", FileKind::text},
      {"a marker of another length", std::string("\0\0\0\x50", 4), FileKind::other},
      {"text with a NUL", std::string("abc\0def", 7), FileKind::other},
      {"text with an escape byte", "abc\x1b[0m", FileKind::other},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_of(c.head), c.kind) << c.what;
}

TEST(FileKind, TheLineNamesTheKindAndWhatConvertsIt) {
  struct Case {
    // `kind` is what the file was found to be, `want` what the tool reads.
    FileKind kind, want;
    const char* line;
  };
  // An empty line means nothing to report: the kind suits the tool, or, for `empty` and `other`,
  // there is no kind to name. Wanting netcdf_classic stands for netCDF in general, so CDF5 and
  // HDF5 files pass there too.
  const Case cases[] = {
      {FileKind::netcdf_classic, FileKind::record,
          "korvan: in.nc is a netCDF file, not a record file: nc2rec converts it"},
      {FileKind::netcdf_64bit, FileKind::record,
          "korvan: in.nc is a netCDF file, not a record file: nc2rec converts it"},
      {FileKind::hdf5, FileKind::record,
          "korvan: in.nc is a netCDF-4/HDF5 file, not a record file: nc2rec converts it"},
      {FileKind::grib, FileKind::record,
          "korvan: in.nc is a GRIB file, not a record file: cdo -f nc copy and nc2rec convert it"},
      {FileKind::text, FileKind::record, "korvan: in.nc is a text file, not a record file"},
      {FileKind::record, FileKind::netcdf_classic,
          "korvan: in.nc is a record file, not a netCDF file: rec2nc converts it"},
      {FileKind::grib, FileKind::netcdf_classic,
          "korvan: in.nc is a GRIB file, not a netCDF file: cdo -f nc copy converts it"},
      {FileKind::record, FileKind::record, ""},
      {FileKind::netcdf_cdf5, FileKind::netcdf_classic, ""},
      {FileKind::hdf5, FileKind::netcdf_classic, ""},
      {FileKind::empty, FileKind::record, ""},
      {FileKind::other, FileKind::record, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(wrong_file_line("korvan", "in.nc", c.kind, c.want), c.line);
  // A newline in the file name is printed as a backslash and an n, which keeps the message on one
  // line.
  EXPECT_EQ(wrong_file_line("recinfo", "a\nb", FileKind::text, FileKind::record),
      "recinfo: a\\nb is a text file, not a record file");
}

}  // namespace
}  // namespace korvan
