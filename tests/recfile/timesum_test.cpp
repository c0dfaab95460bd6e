// The time sum of the API against the built korvan: byte for byte the same output for the
// series korvan accepts, korvan's status for what it refuses, and no output then.
#include "recfile/timesum.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "records/format.h"
#include "support/testkit.h"

namespace korvan::recfile {
namespace {

using testkit::RecordBytes;
using testkit::TempDir;

// korvan's status: the last word of its banner line (0 for a normal end).
int korvan_status(const testkit::RunResult& r) {
  const std::size_t end = r.out.find_last_not_of(" \n");
  const std::size_t start = r.out.find_last_of(' ', end);
  return std::stoi(r.out.substr(start + 1, end - start));
}

void sergen(const TempDir& dir, const std::string& path, const std::vector<std::string>& options) {
  std::vector<std::string> args{path};
  args.insert(args.end(), options.begin(), options.end());
  const auto r = testkit::run(testkit::tool_bin("sergen"), "sergen", args, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

// korvan and timesum on one input: the same status, and the same bytes or no output.
void expect_as_korvan(const TempDir& dir, const std::string& input, int expected_status) {
  const std::string by_korvan = dir.file("korvan.out");
  const std::string by_api = dir.file("api.out");
  std::remove(by_korvan.c_str());
  std::remove(by_api.c_str());
  const auto r = testkit::run(testkit::korvan_bin(), "korvan", {input, by_korvan}, dir.path());
  ASSERT_EQ(korvan_status(r), expected_status) << r.out;
  const auto sum = timesum(input, by_api);
  if (expected_status == 0) {
    ASSERT_TRUE(sum.ok()) << sum.status().message();
    const std::string expected = testkit::read_file(by_korvan);
    EXPECT_GT(expected.size(), 0u);
    EXPECT_EQ(testkit::read_file(by_api), expected);
  } else {
    ASSERT_FALSE(sum.ok());
    EXPECT_EQ(sum.status().run_status(), expected_status) << sum.status().message();
    EXPECT_EQ(sum.status().file(), input);
    EXPECT_FALSE(testkit::file_exists(by_api));
  }
}

TEST(TimeSum, SameBytesAsKorvanOverKindsAndDensities) {
  struct Case {
    const char* kind;
    const char* density;
    const char* dims[2];
    const char* word7;
  };
  const Case cases[] = {
      {"GRID", "0", {"10", "5"}, "0"},
      {"GRID", "1", {"10", "5"}, "0"},
      {"GRID", "-1", {"12", "6"}, "0"},
      {"GRID", "2", {"10", "5"}, "0"},
      {"GRID", "3", {"9", "7"}, "0"},
      {"GRID", "4", {"96", "48"}, "0"},
      {"ZONL", "-2", {"1", "64"}, "0"},
      {"SPEC", "2", {"21", "1"}, "5005"},
      {"SPEC", "4", {"21", "1"}, "5005"},
      {"FOUR", "1", {"6", "4"}, "0"},
      {"FOUR", "3", {"5", "3"}, "0"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " density " + c.density);
    const std::string in = dir.file("in");
    sergen(dir, in,
        {"--sets", "5", "--levels", "4", "--kind", c.kind, "--dims", c.dims[0], c.dims[1], "--word7", c.word7,
            "--density", c.density});
    expect_as_korvan(dir, in, 0);
  }
  const auto sum = timesum(dir.file("in"), dir.file("again"));
  ASSERT_TRUE(sum.ok());
  EXPECT_EQ(sum->sets, 5);
  EXPECT_EQ(sum->levels, 4);
}

// The label of a "TEMP" record of w5 x 1 values at density 1.
testkit::Label grid(Word step, Word level, Word w5 = 2) {
  return testkit::label("GRID", step, "TEMP", level, w5, 1, 0, 1);
}

// What korvan refuses, with its status: each input built in a few lines.
TEST(TimeSum, RefusesWhatKorvanRefusesWithItsStatus) {
  TempDir dir;
  const std::string in = dir.file("in");
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"an empty file", "", -2},
      {"text pairs only", RecordBytes().label(testkit::label("LABL", 0, "INFO", 0, 0, 0, 0, 0)).text("x").bytes(), -2},
      {"a first record beyond korvan's field",
          RecordBytes()
              .label(testkit::label("GRID", 6, "TEMP", 1, MAXX + 1, 1, 0, 0))
              .record(std::vector<Word>(static_cast<std::size_t>(MAXX) + 1))
              .bytes(),
          -4},
      {"a level missing in a later set",
          RecordBytes()
              .label(grid(6, 1))
              .doubles({1, 2})
              .label(grid(6, 2))
              .doubles({3, 4})
              .label(grid(12, 1))
              .doubles({1, 2})
              .bytes(),
          -7},
      {"a shape change", RecordBytes().label(grid(6, 1)).doubles({1, 2}).label(grid(12, 1, 1)).doubles({1}).bytes(),
          -8},
      {"a cut later pair",
          RecordBytes().label(grid(6, 1)).doubles({1, 2}).label(grid(12, 1)).doubles({1, 2}).cut(150).bytes(), -7},
      {"a density of 40 in a later pair",
          RecordBytes()
              .label(grid(6, 1))
              .doubles({1, 2})
              .label(testkit::label("GRID", 12, "TEMP", 1, 2, 1, 0, 40))
              .doubles({1, 2})
              .bytes(),
          -1},
      {"a damaged first set",
          RecordBytes().label(grid(6, 1)).doubles({1, 2}).label(grid(6, 2, 3)).doubles({1, 2}).bytes(), -6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::write_file(in, c.bytes);
    expect_as_korvan(dir, in, c.status);
  }
  sergen(dir, in, {"--levels", std::to_string(MAXLEV + 1)});
  expect_as_korvan(dir, in, -3);

  // A missing input: korvan's -2, as a system error keeping its errno.
  expect_as_korvan(dir, dir.file("missing"), -2);
  EXPECT_EQ(timesum(dir.file("missing"), dir.file("out")).status().errnum(), ENOENT);

  // What is not a regular file, refused at once as korvan refuses it.
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    const auto r = testkit::run(testkit::korvan_bin(), "korvan", {path, dir.file("korvan.out")}, dir.path());
    const auto sum = timesum(path, dir.file("api.out"));
    EXPECT_EQ(sum.status().run_status(), korvan_status(r));
    const std::size_t line = r.out.find("0..KORVAN INPUT FILE");
    ASSERT_NE(line, std::string::npos) << r.out;
    EXPECT_EQ(sum.status().reason(), r.out.substr(line, r.out.find('\n', line) - line));
  }

  // The same file as input and output.
  sergen(dir, in, {});
  const auto same = timesum(in, in);
  EXPECT_EQ(same.status().run_status(), -5);
}

// A cut or damaged file is a format error naming the pair where the damage lies, with
// korvan's status for a search that fails there; never a refusal of a sound file.
TEST(TimeSum, ACutOrDamagedFileIsAFormatErrorNamingThePair) {
  TempDir dir;
  const std::string in = dir.file("in");
  struct Case {
    const char* what;
    std::string bytes;
    std::int64_t pair;
    int status;
  };
  // A pair of grid() is 96 bytes: a label record of 72, a data record of 24.
  const Case cases[] = {
      {"cut in the label of a later pair",
          RecordBytes().label(grid(6, 1)).doubles({1, 2}).label(grid(12, 1)).doubles({1, 2}).cut(150).bytes(), 1, -7},
      {"cut where the data of a later pair is due",
          RecordBytes().label(grid(6, 1)).doubles({1, 2}).label(grid(12, 1)).doubles({1, 2}).cut(168).bytes(), 1, -7},
      {"cut in the data of a later pair",
          RecordBytes().label(grid(6, 1)).doubles({1, 2}).label(grid(12, 1)).doubles({1, 2}).cut(180).bytes(), 1, -7},
      {"a first-set pair shorter than its label",
          RecordBytes().label(grid(6, 1)).doubles({1, 2}).label(grid(6, 2, 3)).doubles({1, 2}).bytes(), 1, -6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::write_file(in, c.bytes);
    const auto sum = timesum(in, dir.file("out"));
    ASSERT_FALSE(sum.ok());
    EXPECT_EQ(sum.status().kind(), ErrorKind::format) << sum.status().message();
    EXPECT_EQ(sum.status().pair(), c.pair) << sum.status().message();
    EXPECT_EQ(sum.status().run_status(), c.status);
    EXPECT_FALSE(testkit::file_exists(dir.file("out")));
  }
}

// The endings side by side: where korvan ends, the API's sum ends, a trap included (korvan
// ends by the abort signal naming it; the sum returns a refusal naming it and the pair, and
// writes nothing).
TEST(TimeSum, EndsWhereKorvanEndsTrapsIncluded) {
  TempDir dir;
  const std::string in = dir.file("in");
  const double inf = std::numeric_limits<double>::infinity();
  const auto two_sets = [](std::vector<double> first, std::vector<double> second) {
    return RecordBytes()
        .label(testkit::label("GRID", 6, "TEMP", 1, 2, 1, 0, 1))
        .doubles(std::move(first))
        .label(testkit::label("GRID", 12, "TEMP", 1, 2, 1, 0, 1))
        .doubles(std::move(second))
        .bytes();
  };
  const struct {
    const char* what;
    std::string bytes;
    const char* trap;  // korvan's trap, or nullptr for an end with a status
  } cases[] = {
      {"a sum of numbers", two_sets({1.5, 2.0}, {-3.0, 4.0}), nullptr},
      {"a sum beyond the largest double", two_sets({1.5e308, 1.0}, {1.5e308, 1.0}), "overflow"},
      {"infinities of both signs", two_sets({inf, 1.0}, {-inf, 1.0}), "invalid operation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::write_file(in, c.bytes);
    if (!c.trap) {
      expect_as_korvan(dir, in, 0);
      continue;
    }
    const std::string by_api = dir.file("api.out");
    std::remove(by_api.c_str());
    const auto r = testkit::run(testkit::korvan_bin(), "korvan", {in, dir.file("korvan.out")}, dir.path());
    EXPECT_EQ(r.exit_status, 134);
    EXPECT_NE(r.err.find(std::string("korvan: floating-point trap: ") + c.trap + "\n"), std::string::npos) << r.err;
    const auto sum = timesum(in, by_api);
    ASSERT_FALSE(sum.ok());
    EXPECT_EQ(sum.status().kind(), ErrorKind::refused);
    EXPECT_EQ(sum.status().run_status(), 0);
    EXPECT_EQ(sum.status().pair(), 1);
    EXPECT_EQ(sum.status().reason(), std::string("floating-point trap: ") + c.trap);
    EXPECT_FALSE(testkit::file_exists(by_api));
  }
}

// A series passed over by the search: other variables and text pairs between the records
// are skipped in later sets, as recget skips them.
TEST(TimeSum, PassesOverWhatTheSearchPassesOver) {
  TempDir dir;
  const std::string in = dir.file("in");
  const auto pair = [](const char* name, Word step, Word level) {
    return testkit::label("GRID", step, name, level, 2, 1, 0, 2);
  };
  RecordBytes b;
  b.label(testkit::label("LABL", 0, "INFO", 0, 0, 0, 0, 0)).text("series");
  for (Word step = 6; step <= 18; step += 6) {
    b.label(pair("TEMP", step, 1)).record({std::bit_cast<Word>(1.0), std::bit_cast<Word>(2.0), 0x7fffffff});
    b.label(pair("TEMP", step, 2)).record({std::bit_cast<Word>(-1.0), std::bit_cast<Word>(4.0), 0x12345678});
    b.label(pair("HUMI", step, 1)).record({std::bit_cast<Word>(0.0), std::bit_cast<Word>(1.0), 0});
  }
  testkit::write_file(in, b.bytes());
  expect_as_korvan(dir, in, 0);
}

}  // namespace
}  // namespace korvan::recfile
