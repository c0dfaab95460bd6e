// korvan --help, -h and --version as the only argument: usage or version on standard output,
// exit status 0, no file created; beside other arguments they are options korvan does not
// have (the refusals of such arguments: e2e/bad_input_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>

#include "records/format.h"
#include "support/testkit.h"

namespace korvan {
namespace {

TEST(Usage, HelpAndVersionAloneCreateNoFile) {
  struct Case {
    const char* arg;
    const char* shown;
  };
  for (const Case c : {Case{"--help", "usage: korvan input output [listing]"}, Case{"-h", "KORVAN -7"},
           Case{"--version", "korvan 1.0\n"}}) {
    SCOPED_TRACE(c.arg);
    testkit::TempDir dir;
    auto r = testkit::run(testkit::korvan_bin(), "korvan", {c.arg}, dir.path());
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a file was created";
  }
  // The usage names the manual page and the job-control statuses.
  testkit::TempDir dir;
  auto r = testkit::run(testkit::korvan_bin(), "korvan", {"--help"}, dir.path());
  for (const char* s : {"man korvan", "JCLPNT -4", "output=NAME"}) EXPECT_NE(r.out.find(s), std::string::npos) << s;
  // and the capacities of this build: 100 levels and 18528 values by default.
  for (const std::string& s : {"  KORVAN -3   more than " + std::to_string(MAXLEV) + " levels in a set\n",
           "  KORVAN -4   a first record of more than " + std::to_string(MAXX) + " values or of unusable dimensions\n"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s;
  // Beside another argument, --help names no file and is refused: nothing is created.
  auto f = testkit::run(testkit::korvan_bin(), "korvan", {"--help", "out.dat"}, dir.path());
  EXPECT_EQ(f.exit_status, 2);
  EXPECT_EQ(f.out, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a file was created";
}

}  // namespace
}  // namespace korvan
