// cmake --install into a temporary prefix, then a small program of the family configured
// with find_package against that prefix, built and run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/testkit.h"

namespace korvan {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// A static library compiled with AddressSanitizer refers to the sanitizer's runtime, and a program
// linked without the flag would fail on undefined symbols. The consumer therefore takes the same
// flags as this build. The leading space lets the text be appended to a command as it is.
constexpr const char* CONSUMER_FLAGS = " -DCMAKE_CXX_FLAGS=-fsanitize=address,undefined";
#else
constexpr const char* CONSUMER_FLAGS = "";
#endif

// Runs in the test's directory through a shell, for the pipes and wildcards below. Paths are put
// in single quotes by the callers, while a pattern such as lib* has to stay outside them to be
// expanded.
testkit::RunResult shell(const testkit::TempDir& dir, const std::string& command) {
  return testkit::run("/bin/sh", "sh", {"-c", command}, dir.path());
}

TEST(Install, PutsEverythingInPlaceAndAConsumerBuildsAgainstIt) {
  testkit::TempDir dir;
  const std::string prefix = dir.file("prefix");
  // cmake --install takes a build directory, so the test installs what is already built there.
  auto inst = shell(dir, std::string("cmake --install '") + KORVAN_TOOLS_DIR + "' --prefix '" + prefix + "'");
  ASSERT_EQ(inst.exit_status, 0) << inst.out << inst.err;

  for (const char* f :
      {"bin/korvan", "bin/recinfo", "bin/rec2nc", "bin/nc2rec", "bin/sergen", "bin/chkfldr", "share/man/man1/nc2rec.1",
          "share/man/man1/recinfo.1", "share/man/man1/sergen.1", "include/korvan/platform/word.h",
          "include/korvan/recfile/reader.h", "include/korvan/historic/records/label.h",
          "include/korvan/historic/packing/field.h", "include/korvan/historic/jobcontrol/jclpnt.h",
          "include/korvan/historic/termination/xit.h", "share/man/man1/korvan.1", "share/man/man3/korvanrec.3"})
    EXPECT_TRUE(testkit::file_exists(prefix + "/" + f)) << f;
  // The public headers and nothing else (no test seam, no build-internal header): the
  // modern ones under include/korvan, the historic ones apart under include/korvan/historic.
  auto headers = shell(dir, "cd '" + prefix + "/include/korvan' && find . -type f | LC_ALL=C sort");
  // The list is exact, so a public header that is added, renamed or dropped has to be changed here
  // too. LC_ALL=C sorts by byte value, which makes the order the same in every locale.
  EXPECT_EQ(headers.out,
      "./format/firstset.h\n./format/kinds.h\n./format/label.h\n./format/labellines.h\n"
      "./format/layout.h\n./format/match.h\n./format/measure.h\n./format/status.h\n"
      "./historic/jobcontrol/jclpnt.h\n./historic/jobcontrol/services.h\n./historic/packing/bitfield.h\n"
      "./historic/packing/field.h\n./historic/packing/fixedpoint.h\n./historic/packing/ieee.h\n"
      "./historic/records/format.h\n./historic/records/input.h\n./historic/records/label.h\n"
      "./historic/records/levels.h\n./historic/records/output.h\n./historic/records/search.h\n"
      "./historic/termination/ending.h\n./historic/termination/xit.h\n./packing/core.h\n"
      "./platform/descriptor.h\n./platform/file_status.h\n./platform/framing.h\n./platform/listing.h\n./platform/"
      "process.h\n"
      "./platform/replace.h\n./platform/units.h\n./platform/word.h\n./platform/wordmodel.h\n"
      "./recfile/label.h\n./recfile/pairinfo.h\n./recfile/reader.h\n./recfile/status.h\n./recfile/timesum.h\n"
      "./recfile/writer.h\n");
  // Every include among them names an installed header by its prefix: a consumer's own
  // "records/label.h" is never taken for one.
  auto bare = shell(dir, "cd '" + prefix + "/include' && grep -rn '#include \"' korvan | grep -v '#include \"korvan/'");
  // The output is checked and not the status, because grep ends with 1 when it finds nothing,
  // which is the good case here.
  EXPECT_EQ(bare.out, "");
  // lib* covers both lib and lib64, whichever the system installs to. ls fails if either of the
  // two files is absent.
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
  // The first character of the name lies in the lowest byte: S is 53, P 50, E 45 and C 43 in
  // hexadecimal, and the four bytes above them are filled with blanks, 20.
  EXPECT_EQ(run.out,
      "2020202043455053\n"
      "0--------  END  KORVAN  ------------------------------------------------------------------------"
      "       0\n");
}

// The example of examples/ built against the installed package: it prints for each pair the
// line recinfo prints for it.
TEST(Install, TheExampleBuildsAgainstThePackageAndPrintsRecinfosLine) {
  testkit::TempDir dir;
  const std::string prefix = dir.file("prefix");
  auto inst = shell(dir, std::string("cmake --install '") + KORVAN_TOOLS_DIR + "' --prefix '" + prefix + "'");
  ASSERT_EQ(inst.exit_status, 0) << inst.out << inst.err;
  const std::string build = dir.file("examples");
  auto cfg =
      shell(dir, "cmake -S '" + std::string(KORVAN_SOURCE_DIR) + "/examples' -B '" + build + "' -DCMAKE_PREFIX_PATH='" +
                     prefix + "'" + CONSUMER_FLAGS + " && cmake --build '" + build + "'");
  ASSERT_EQ(cfg.exit_status, 0) << cfg.out << cfg.err;

  // Two pairs of text, one of 22 characters filled up with 58 blanks to 80, the other with a
  // control character in the middle, which the example and recinfo must show in the same way.
  const std::string series = dir.file("in.rec");
  testkit::write_file(series, testkit::RecordBytes()
                                  .label(testkit::label("LABL", 0, "INFO", 0, 0, 0, 0, 0))
                                  .text(std::string("a series of two levels") + std::string(58, ' '))
                                  .label(testkit::label("CHAR", 6, "NOTE", 0, 2, 1, 0, 1))
                                  .text("RUN 4 OF\x01TWELVE")
                                  .bytes());
  auto gen = testkit::run(
      prefix + "/bin/sergen", "sergen", {dir.file("grid.rec"), "--dims", "96", "48", "--sets", "1"}, dir.path());
  ASSERT_EQ(gen.exit_status, 0) << gen.err;
  for (const std::string& file : {series, dir.file("grid.rec")}) {
    const auto listed = testkit::run(prefix + "/bin/recinfo", "recinfo", {file}, dir.path());
    std::vector<std::string> lines;
    // Only lines closed by a newline are collected; a rest without one is dropped.
    for (std::size_t at = 0, nl; (nl = listed.out.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(listed.out.substr(at, nl - at));
    ASSERT_GE(lines.size(), 3u) << listed.out;
    // The pairs are listed from lines[2] on, and the condition keeps 2 + pair below the last line,
    // which is not taken for a pair. With 5 lines pairs 0 and 1 are compared, with 4 only pair 0.
    // At most two are run for each file.
    for (std::size_t pair = 0; pair + 3 < lines.size() && pair < 2; ++pair) {
      const auto run = testkit::run(build + "/pairline", "pairline", {file, std::to_string(pair)}, dir.path());
      EXPECT_EQ(run.exit_status, 0) << run.err;
      // The example prints the heading, lines[1], before the line of its pair.
      EXPECT_EQ(run.out, lines[1] + "\n" + lines[2 + pair] + "\n");
    }
  }
  const auto bad = testkit::run(build + "/pairline", "pairline", {dir.file("missing")}, dir.path());
  EXPECT_EQ(bad.exit_status, 1);
  EXPECT_NE(bad.err.find("missing: cannot open the file: No such file or directory"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace korvan
