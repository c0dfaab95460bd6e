// Running the built tools and the real peers (cdo, NCO, ncgen, ncdump) in a test's directory.
// A missing peer fails the test with the Debian package that holds it; nothing is skipped.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testkit.h"

namespace korvan::peers {

inline testkit::RunResult tool(
    const testkit::TempDir& dir, const std::string& name, const std::vector<std::string>& args) {
  return testkit::run(testkit::tool_bin(name), name, args, dir.path());
}

inline testkit::RunResult korvan(const testkit::TempDir& dir, const std::vector<std::string>& args) {
  return testkit::run(testkit::korvan_bin(), "korvan", args, dir.path());
}

inline testkit::RunResult shell(const testkit::TempDir& dir, const std::string& command) {
  return testkit::run("/bin/sh", "sh", {"-c", command}, dir.path());
}

inline bool on_path(const std::string& command) {
  testkit::TempDir dir;
  return shell(dir, "command -v " + command + " >/dev/null").exit_status == 0;
}

inline bool built(const std::string& name) { return testkit::file_exists(testkit::tool_bin(name)); }

// Runs `command` in `dir`, the test failing with its standard error when it fails.
inline void make_with(const testkit::TempDir& dir, const std::string& command) {
  const testkit::RunResult r = shell(dir, command);
  ASSERT_EQ(r.exit_status, 0) << command << ": " << r.err;
}

}  // namespace korvan::peers

#define NEED_NETCDF_TOOLS()                                                     \
  ASSERT_TRUE(korvan::peers::built("rec2nc") && korvan::peers::built("nc2rec")) \
      << "rec2nc and nc2rec were "                                              \
         "not built: netCDF-C (Debian libnetcdf-dev) is missing"

#define NEED_COMMAND(command, package) \
  ASSERT_TRUE(korvan::peers::on_path(command)) << command << " is missing (Debian " << package << ")"
