// A quarter-degree grid (1440 x 720 values) through korvan: summed where the build's capacity
// holds it (make test-capacity raises it), byte for byte as the record-file API's time sum;
// refused with status -4 by both at the default capacity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/support.h"
#include "recfile/timesum.h"
#include "records/format.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using namespace e2e;

constexpr Word NX = 1440, NY = 720;

TEST(KorvanCapacity, QuarterDegreeSeriesSumsAsTheApiSumsIt) {
  for (const char* density : {"1", "2"}) {
    SCOPED_TRACE(std::string("density ") + density);
    TempDir dir;
    if (NX * NY > MAXX) {
      // sergen writes no field of this size at the default capacity: the first label suffices.
      RecordBytes b;
      b.label(testkit::label("GRID", 6, "TEMP", 1000, NX, NY, 0, std::stoll(density))).record({});
      testkit::write_file(dir.file("in.dat"), b.bytes());
    } else {
      const auto gen = testkit::run(testkit::tool_bin("sergen"), "sergen",
          {"in.dat", "--dims", "1440", "720", "--sets", "3", "--levels", "2", "--density", density}, dir.path());
      ASSERT_EQ(gen.exit_status, 0) << gen.err;
    }
    const RunResult r = run_in(dir);
    const auto sum = recfile::timesum(dir.file("in.dat"), dir.file("api.dat"));
    if (NX * NY > MAXX) {
      EXPECT_EQ(r.exit_status, ABORT);
      EXPECT_NE(r.out.find(banner("KORVAN", -4)), std::string::npos) << r.out;
      ASSERT_FALSE(sum.ok());
      EXPECT_EQ(sum.status().run_status(), -4) << sum.status().message();
      EXPECT_FALSE(testkit::file_exists(dir.file("api.dat")));
      continue;
    }
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(read_line(3)), std::string::npos) << r.out;
    ASSERT_TRUE(sum.ok()) << sum.status().message();
    EXPECT_EQ(sum.value().sets, 3);
    const std::string out = testkit::read_file(dir.file("out.dat"));
    // Three sets of two records, each a label and 1440 x 720 values (or their codes).
    EXPECT_GT(out.size(), static_cast<std::size_t>(6 * NX * NY * 8 / std::stoll(density)));
    EXPECT_TRUE(out == testkit::read_file(dir.file("api.dat"))) << "korvan's output differs from the API's time sum";
  }
}

}  // namespace
}  // namespace korvan
