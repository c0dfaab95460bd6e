// recinfo --png: the picture is a well-formed PNG (signature, chunk checksums, header) of
// the size the layout gives for the field's dimensions, and only a numeric field is drawn.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/testkit.h"

namespace korvan {
namespace {

using testkit::label;
using testkit::RecordBytes;

// Joins four bytes, most significant first, as PNG stores its integers. Each byte goes through
// uint8_t before it is widened; where char is signed, a byte such as 0x89 would otherwise fill the
// upper bits with ones. The caller must make sure that four bytes exist from `at`.
std::uint32_t be32(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// Bitwise CRC-32 as PNG defines it, over n bytes from `at`, starting from all ones and inverted at
// the end.
std::uint32_t crc32(const std::string& s, std::size_t at, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = at; i < at + n; ++i) {
    c ^= std::uint8_t(s[i]);
    // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Result of check_png. `why` is filled on every path that leaves `valid` false, and width and
// height stay 0 until IHDR has been read.
struct PngInfo {
  bool valid = false;
  std::string why;
  std::uint32_t width = 0, height = 0;
};

// Walks the chunks: IHDR first (8-bit RGB), at least one IDAT, IEND last, every CRC right.
PngInfo check_png(const std::string& f) {
  PngInfo info;
  // The comma expression stores the reason and then returns info, with valid still false.
  if (f.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return info.why = "no PNG signature", info;
  std::size_t at = 8;
  bool idat = false, first = true;
  // Twelve bytes are the smallest chunk: length, type and CRC with no data between them.
  while (at + 12 <= f.size()) {
    std::uint32_t len = be32(f, at);
    // Checked before the type, CRC and header reads below, which all rely on the whole chunk being
    // present.
    if (at + 12 + len > f.size()) return info.why = "chunk runs past the end", info;
    std::string type = f.substr(at + 4, 4);
    // The CRC covers the type and the data but not the length field, hence the start at at + 4 and
    // the 4 + len bytes.
    if (crc32(f, at + 4, 4 + len) != be32(f, at + 8 + len)) return info.why = "bad CRC in " + type, info;
    if (first) {
      if (type != "IHDR" || len != 13) return info.why = "IHDR is not first", info;
      info.width = be32(f, at + 8);
      info.height = be32(f, at + 12);
      if (f[at + 16] != 8 || f[at + 17] != 2) return info.why = "not 8-bit RGB", info;
      first = false;
    }
    if (type == "IDAT") idat = true;
    at += 12 + len;
    if (type == "IEND") {
      info.valid = idat && at == f.size();
      if (!info.valid) info.why = "no IDAT, or bytes after IEND";
      return info;
    }
  }
  info.why = "no IEND";
  return info;
}

// Values from -3.0 in steps of 0.5, so n = 1 gives a constant field whose minimum equals its
// maximum.
std::vector<double> ramp(std::size_t n) {
  std::vector<double> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = double(i) * 0.5 - 3.0;
  return v;
}

bool png_supported(const testkit::RunResult& r) { return r.err.find("no PNG support") == std::string::npos; }

TEST(Quicklook, DrawsTheChosenFieldAtTheSizeOfItsLayout) {
  // Cells of max(1, 480 div the larger dimension) pixels, one scale for both sides, the
  // larger at most 1024 and the smaller at least 32, plus the colour bar (at least 120 high)
  // and its labels (144 wide in all) and the title (62 high in all).
  struct Case {
    Word nx, ny;
    std::uint32_t width, height;
  };
  // For 10 x 5 the cell is 480 / 10 = 48, the plot 480 x 240 and the picture 624 x 302. For 300 x
  // 1 the plot is only 32 high, so the bar's 120 sets the height: 120 + 62 = 182.
  const Case cases[] = {{10, 5, 624, 302}, {150, 100, 594, 362}, {300, 1, 444, 182}, {1, 1, 624, 542},
      {1100, 40, 1168, 182}, {40, 1100, 402, 1086}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny));
    testkit::TempDir dir;
    RecordBytes f;
    const auto values = ramp(std::size_t(c.nx * c.ny));
    f.label(label("GRID", 6, "TEMP", 1000, c.nx, c.ny, 0, 1)).doubles(values);
    // Differs from the record before it only in its level, so --level 850 has to pass over the
    // first match for step 6.
    f.label(label("GRID", 6, "TEMP", 850, c.nx, c.ny, 0, 1)).doubles(values);
    testkit::write_file(dir.file("in.dat"), f.bytes());
    auto r = testkit::run(testkit::tool_bin("recinfo"), "recinfo",
        {"--png", "q.png", "--step", "6", "--level", "850", "in.dat"}, dir.path());
    // Comes before the exit status check, so that a build without libpng fails with the package to
    // install.
    ASSERT_TRUE(png_supported(r)) << "recinfo was built without libpng (Debian libpng-dev)";
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height);
    EXPECT_NE(r.out.find("TEMP       850"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PICTURE q.png " + size), std::string::npos) << r.out;
    PngInfo png = check_png(testkit::read_file(dir.file("q.png")));
    EXPECT_TRUE(png.valid) << png.why;
    EXPECT_EQ(png.width, c.width);
    EXPECT_EQ(png.height, c.height);
  }
}

TEST(Quicklook, DrawsNothingWithoutANumericFieldToShow) {
  testkit::TempDir dir;
  RecordBytes f;
  f.label(label("GRID", 6, "TEMP", 1000, 2, 1, 0, 1)).doubles({1.0, 2.0});
  // Four doubles for dimensions 2 x 1, because a SPEC record holds a pair for each point.
  f.label(label("SPEC", 6, "VORT", 1000, 2, 1, 0, 1)).doubles({1.0, 2.0, 3.0, 4.0});
  testkit::write_file(dir.file("in.dat"), f.bytes());
  struct Case {
    std::vector<std::string> select;
    const char* message;
  };
  const Case cases[] = {
      {{"--step", "12"}, "recinfo: in.dat: no readable numeric record at step 12\n"},
      {{"--step=6", "--level=500", "--name=TEMP"},
          "recinfo: in.dat: no readable numeric record at step 6, level 500, name TEMP\n"},
      {{"--name", "VORT"}, "recinfo: in.dat: a SPEC record holds value pairs; no picture is drawn\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--png", "q.png"};
    args.insert(args.end(), c.select.begin(), c.select.end());
    args.push_back("in.dat");
    auto r = testkit::run(testkit::tool_bin("recinfo"), "recinfo", args, dir.path());
    ASSERT_TRUE(png_supported(r)) << "recinfo was built without libpng (Debian libpng-dev)";
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, c.message);
    // A refused request must leave no picture behind, not even an empty one.
    EXPECT_FALSE(testkit::file_exists(dir.file("q.png")));
  }
}

}  // namespace
}  // namespace korvan
