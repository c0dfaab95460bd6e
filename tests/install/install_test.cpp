// cmake --install into a temporary prefix, then a small program of the family configured
// with find_package against that prefix, built and run.
#include <gtest/gtest.h>

#include "support/testkit.h"

namespace korvan {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr const char* CONSUMER_FLAGS = " -DCMAKE_CXX_FLAGS=-fsanitize=address,undefined";
#else
constexpr const char* CONSUMER_FLAGS = "";
#endif

testkit::RunResult shell(const testkit::TempDir& dir, const std::string& command) {
  return testkit::run("/bin/sh", "sh", {"-c", command}, dir.path());
}

TEST(Install, PutsEverythingInPlaceAndAConsumerBuildsAgainstIt) {
  testkit::TempDir dir;
  const std::string prefix = dir.file("prefix");
  auto inst = shell(dir, std::string("cmake --install '") + KORVAN_TOOLS_DIR + "' --prefix '" + prefix + "'");
  ASSERT_EQ(inst.exit_status, 0) << inst.out << inst.err;

  for (const char* f : {"bin/korvan", "bin/recinfo", "bin/rec2nc", "bin/nc2rec", "bin/sergen", "bin/chkfldr",
           "share/man/man1/nc2rec.1", "share/man/man1/recinfo.1", "share/man/man1/sergen.1",
           "include/korvan/platform/word.h", "include/korvan/records/label.h", "include/korvan/packing/field.h",
           "include/korvan/jobcontrol/jclpnt.h", "include/korvan/termination/xit.h", "share/man/man1/korvan.1"})
    EXPECT_TRUE(testkit::file_exists(prefix + "/" + f)) << f;
  // The public headers and nothing else: no test seam, no build-internal header.
  auto headers = shell(dir, "cd '" + prefix + "/include/korvan' && find . -type f | LC_ALL=C sort");
  EXPECT_EQ(headers.out,
      "./jobcontrol/jclpnt.h\n./jobcontrol/services.h\n"
      "./packing/bitfield.h\n./packing/field.h\n./packing/fixedpoint.h\n./packing/ieee.h\n"
      "./platform/file_status.h\n./platform/listing.h\n./platform/process.h\n./platform/replace.h\n./platform/units.h\n./platform/word.h\n"
      "./platform/wordmodel.h\n"
      "./records/format.h\n./records/input.h\n./records/label.h\n./records/levels.h\n"
      "./records/output.h\n./records/search.h\n./termination/xit.h\n");
  auto libs =
      shell(dir, "ls '" + prefix + "'/lib*/libkorvanrec.a '" + prefix + "'/lib*/cmake/korvanrec/korvanrecConfig.cmake");
  EXPECT_EQ(libs.exit_status, 0) << libs.err;

  const std::string build = dir.file("consumer");
  auto cfg =
      shell(dir, "cmake -S '" + std::string(KORVAN_SOURCE_DIR) + "/tests/install/consumer' -B '" + build +
                     "' -DCMAKE_PREFIX_PATH='" + prefix + "'" + CONSUMER_FLAGS + " && cmake --build '" + build + "'");
  ASSERT_EQ(cfg.exit_status, 0) << cfg.out << cfg.err;
  auto run = testkit::run(build + "/consumer", "consumer", {}, dir.path());
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out,
      "2020202043455053\n"
      "0--------  END  KORVAN  ------------------------------------------------------------------------"
      "       0\n");
}

}  // namespace
}  // namespace korvan
