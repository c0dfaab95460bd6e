// sergen --service: the SERVICE copy of a series holds, record for record, the header words
// and the values that reading the record file of the same options gives back.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "packing/field.h"
#include "platform/units.h"
#include "records/format.h"
#include "records/label.h"
#include "support/testkit.h"

namespace korvan {
namespace {

constexpr Word MAXPK = MAXX;

std::uint64_t be64(const std::string& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

std::uint32_t be32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(be64(std::string(4, '\0') + b.substr(at, 4), 0));
}

// The payloads of a file of framed records (4-byte big-endian markers).
std::vector<std::string> payloads(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t n = be32(bytes, at);
    EXPECT_LE(at + 8 + n, bytes.size());
    EXPECT_EQ(be32(bytes, at + 4 + n), n);
    out.push_back(bytes.substr(at + 4, n));
    at += 8 + n;
  }
  EXPECT_EQ(at, bytes.size());
  return out;
}

void generate(const testkit::TempDir& dir, const std::string& out, std::vector<std::string> args) {
  args.insert(args.begin(), out);
  auto r = testkit::run(testkit::tool_bin("sergen"), "sergen", args, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

TEST(SergenService, HeadersDatesAndValuesAsTheRecordFileReadsBack) {
  struct Case {
    const char* density;
  } cases[] = {{"1"}, {"2"}, {"3"}, {"4"}, {"-6"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("density ") + c.density);
    testkit::TempDir dir;
    const std::vector<std::string> opts = {"--sets", "6", "--levels", "2", "--dims", "5", "3", "--density", c.density};
    generate(dir, "series.dat", opts);
    auto service_opts = opts;
    service_opts.push_back("--service");
    generate(dir, "series.srv", service_opts);

    const auto srv = payloads(testkit::read_file(dir.file("series.srv")));
    ASSERT_EQ(srv.size(), 6u * 2u * 2u);

    nc4to8("    ");
    ASSERT_EQ(unit_open(13, dir.file("series.dat"), Form::unformatted, OpenStatus::old), 0);
    std::vector<Word> IBUF(8 + MAXPK);
    std::vector<double> G(15);
    // Sets 6 hours apart from 2000-01-01 00:00; levels 20 and 10.
    const std::uint64_t dates[] = {20000101, 20000101, 20000101, 20000101, 20000102, 20000102};
    const std::uint64_t times[] = {0, 60000, 120000, 180000, 0, 60000};
    for (int r = 0; r < 12; ++r) {
      const std::string& head = srv[2 * r];
      const std::string& data = srv[2 * r + 1];
      ASSERT_EQ(head.size(), 64u);
      const std::uint64_t want[8] = {1, r % 2 == 0 ? 20u : 10u, dates[r / 2], times[r / 2], 5, 3, 0, 0};
      for (int w = 0; w < 8; ++w) EXPECT_EQ(be64(head, 8 * w), want[w]) << "record " << r << " word " << w + 1;

      bool OK = false, FITS = false;
      getfld2(13, G, -1, -1, -1, -1, IBUF, MAXPK, OK, FITS);
      ASSERT_TRUE(OK && FITS);
      ASSERT_EQ(data.size(), 15u * 8u);
      for (int k = 0; k < 15; ++k)
        EXPECT_EQ(be64(data, 8 * k), std::bit_cast<std::uint64_t>(G[k])) << "record " << r << " value " << k;
    }
    unit_close(13);
  }
}

}  // namespace
}  // namespace korvan
