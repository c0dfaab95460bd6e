// The extent a classic-form netCDF header declares, on files ncgen writes in each form: the
// end of the last data byte, before any trailing padding; and no damaged header read past
// what it holds.
#include "inspect/ncextent.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/testkit.h"

namespace korvan::inspect {
namespace {

using testkit::TempDir;

NcExtent extent_of(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  const NcExtent e = classic_extent(fd, testkit::read_file(path).size());
  ::close(fd);
  return e;
}

struct Case {
  const char* what;
  const char* cdl;
  std::size_t padding;  // bytes after the last data byte
};
const Case CASES[] = {
    {"two record variables, a float last",
        "netcdf a { dimensions: time = UNLIMITED; y = 2; x = 3; variables: double time(time); float v(time, y, x); "
        "data: time = 6, 12; v = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12; }",
        0},
    {"a byte record variable last, its slice padded",
        "netcdf b { dimensions: time = UNLIMITED; x = 3; variables: short v(time, x); byte b(time); "
        "data: v = 1, 2, 3, 4, 5, 6; b = 1, 2; }",
        3},
    {"one record variable of shorts, unpadded",
        "netcdf c { dimensions: time = UNLIMITED; x = 3; variables: short v(time, x); data: v = 1, 2, 3, 4, 5, 6, 7, "
        "8, "
        "9; }",
        0},
    {"fixed variables only, with attributes",
        "netcdf d { dimensions: y = 2; x = 3; variables: float f(y, x); f:units = \"K\"; double g(x); :title = \"t\"; "
        "data: f = 1, 2, 3, 4, 5, 6; g = 1, 2, 3; }",
        0},
};

TEST(NcExtent, TheLastDataByteOfEachForm) {
  for (const char* form : {"nc3", "nc6", "nc5"}) {
    for (const Case& c : CASES) {
      SCOPED_TRACE(std::string(form) + ": " + c.what);
      TempDir dir;
      testkit::write_file(dir.file("f.cdl"), c.cdl);
      const auto r =
          testkit::run("/bin/sh", "sh", {"-c", std::string("ncgen -k ") + form + " -o f.nc f.cdl"}, dir.path());
      ASSERT_EQ(r.exit_status, 0) << "ncgen (Debian netcdf-bin): " << r.err;
      const std::size_t size = testkit::read_file(dir.file("f.nc")).size();
      const NcExtent e = extent_of(dir.file("f.nc"));
      EXPECT_TRUE(e.known);
      EXPECT_EQ(e.bytes, size - c.padding);
      EXPECT_EQ(cut_classic_file(dir.file("f.nc"), size), "");
    }
  }
}

TEST(NcExtent, NotAClassicHeaderIsUnknown) {
  TempDir dir;
  for (const std::string& bytes : {std::string(), std::string("CDF"), std::string("CDF\x03....", 8),
           std::string("\x89HDF\r\n\x1a\n", 8), std::string("CDF\x01\0\0\0\x02\0\0\0\x0B", 12)}) {
    testkit::write_file(dir.file("x.nc"), bytes);
    EXPECT_FALSE(extent_of(dir.file("x.nc")).known) << testkit::hex(bytes);
  }
}

// Every byte of each form's file set to 0x00, 0x7F and 0xFF: an extent or none, never a read
// past the header or a count that runs away (the sanitizer builds watch the reads).
TEST(NcExtent, DamagedHeadersAreReadWithinThemselves) {
  for (const char* form : {"nc3", "nc6", "nc5"}) {
    TempDir dir;
    testkit::write_file(dir.file("f.cdl"), CASES[0].cdl);
    ASSERT_EQ(testkit::run("/bin/sh", "sh", {"-c", std::string("ncgen -k ") + form + " -o f.nc f.cdl"}, dir.path())
                  .exit_status,
        0);
    const std::string whole = testkit::read_file(dir.file("f.nc"));
    const int fd = ::open(dir.file("f.nc").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    int known = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      for (char v : {'\x00', '\x7F', '\xFF'}) {
        ASSERT_EQ(::pwrite(fd, &v, 1, static_cast<off_t>(i)), 1);
        known += classic_extent(fd, whole.size()).known;
      }
      ASSERT_EQ(::pwrite(fd, &whole[i], 1, static_cast<off_t>(i)), 1);
    }
    ::close(fd);
    EXPECT_GT(known, 0);  // flips in the data leave the header as it was
  }
}

}  // namespace
}  // namespace korvan::inspect
