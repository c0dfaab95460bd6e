// The built korvan with its records worked on by several threads (KORVAN_THREADS): sets of
// eight levels, so several records are in flight when a run goes on, traps or stops on a
// missing level. Every thread count must give the listing, exit status and output bytes a
// serial run gives, stated here from the running sums.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "e2e/support.h"

namespace korvan {
namespace {

using namespace e2e;

constexpr Word LEVELS = 8;
constexpr double INF = std::numeric_limits<double>::infinity();
const std::string LEVELS_LINE = "0LEVELS =    1    2    3    4    5    6    7    8";

Label series_label(Word set, Word level) { return testkit::label("GRID", 6 * set, "TEMP", level, 3, 1, 0, 1); }

// Values of set s (from 1) at level l: small whole numbers, so every sum is exact.
std::vector<double> values(Word s, Word l) {
  return {static_cast<double>(s * 100 + l), static_cast<double>(-s), static_cast<double>(l) / 4};
}

// The input of `sets` sets, with `change` applied to the values of each pair, and the
// output a serial run writes for its first `written` pairs.
struct Series {
  RecordBytes in, out;
};

Series series(Word sets, Word written, void (*change)(Word s, Word l, std::vector<double>& v) = nullptr) {
  Series r;
  std::vector<std::vector<double>> sum(LEVELS, std::vector<double>(3, 0.0));
  Word pairs = 0;
  for (Word s = 1; s <= sets; ++s) {
    for (Word l = 1; l <= LEVELS; ++l) {
      std::vector<double> v = values(s, l);
      if (change) change(s, l, v);
      r.in.label(series_label(s, l)).doubles(v);
      for (int i = 0; i < 3; ++i) sum[l - 1][i] += v[i];
      if (pairs++ < written) r.out.label(series_label(s, l)).doubles(sum[l - 1]);
    }
  }
  return r;
}

class KorvanThreads : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { ::setenv("KORVAN_THREADS", GetParam(), 1); }
  void TearDown() override { ::unsetenv("KORVAN_THREADS"); }

  RunResult run(const RecordBytes& in) {
    testkit::write_file(dir.file("in.dat"), in.bytes());
    return run_in(dir);
  }
  std::string written() { return testkit::hex(testkit::read_file(dir.file("out.dat"))); }

  TempDir dir;
};

TEST_P(KorvanThreads, FiveSetsSumAsOnOneThread) {
  const Series s = series(5, 5 * LEVELS);
  const RunResult r = run(s.in);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, joined({ECHO, LEVELS_LINE, label_line(series_label(1, 1)), read_line(5), "",
                       label_line(series_label(5, LEVELS)), banner("KORVAN", 0)}));
  EXPECT_EQ(written(), testkit::hex(s.out.bytes()));
}

// Infinity at level 6 of set 1, minus infinity there in set 3: the sum of set 3 at level 6
// is invalid. Everything before that pair is written, nothing after it, and no banner.
TEST_P(KorvanThreads, TrapInALaterSetWritesEveryPairBeforeIt) {
  const Series s = series(5, 2 * LEVELS + 5, [](Word set, Word l, std::vector<double>& v) {
    if (l == 6 && set == 1) v[1] = INF;
    if (l == 6 && set == 3) v[1] = -INF;
  });
  const RunResult r = run(s.in);
  EXPECT_EQ(r.exit_status, ABORT);
  EXPECT_EQ(r.err, "korvan: floating-point trap: invalid operation\n");
  EXPECT_EQ(r.out, joined({ECHO, LEVELS_LINE, label_line(series_label(1, 1))}));
  EXPECT_EQ(written(), testkit::hex(s.out.bytes()));
}

// The input ends after level 5 of set 3: status -7 names level 6, after every pair read.
TEST_P(KorvanThreads, MissingLevelStopsAfterEveryPairBeforeIt) {
  const Series whole = series(3, 2 * LEVELS + 5);
  RecordBytes cut = whole.in;
  const std::size_t pair_bytes = whole.in.bytes().size() / (3 * LEVELS);
  cut.cut((2 * LEVELS + 5) * pair_bytes);
  const RunResult r = run(cut);
  EXPECT_EQ(r.exit_status, ABORT);
  EXPECT_EQ(r.out, joined({ECHO, LEVELS_LINE, label_line(series_label(1, 1)),
                       "0..KORVAN INPUT ERROR - NAME,L=  TEMP    6", banner("KORVAN", -7)}));
  EXPECT_EQ(written(), testkit::hex(whole.out.bytes()));
}

// Every set also holds the levels of PRES and one pair of RHUM, and the file starts with a
// text record: the sums and the listing are those of TEMP alone, and one line on standard
// error counts the pairs of other names passed over (the text record is not one of them).
TEST_P(KorvanThreads, PairsOfOtherNamesAreCountedOnStandardError) {
  const Series temp = series(4, 4 * LEVELS);
  RecordBytes in;
  in.label(testkit::label("LABL", 0, "FILE", 0, 10, 1, 0, 1)).text(std::string(80, ' '));
  const std::vector<double> other = {1.5, 2.5, 3.5};
  for (Word set = 1; set <= 4; ++set) {
    for (Word l = 1; l <= LEVELS; ++l) in.label(series_label(set, l)).doubles(values(set, l));
    for (Word l = 1; l <= LEVELS; ++l) in.label(testkit::label("GRID", 6 * set, "PRES", l, 3, 1, 0, 1)).doubles(other);
    in.label(testkit::label("GRID", 6 * set, "RHUM", 1, 3, 1, 0, 1)).doubles(other);
  }
  const RunResult r = run(in);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // The summary's label is the last one the search read: the RHUM pair after the last set.
  EXPECT_EQ(r.out, joined({ECHO, LEVELS_LINE, label_line(series_label(1, 1)), read_line(4), "",
                       label_line(testkit::label("GRID", 24, "RHUM", 1, 3, 1, 0, 1)), banner("KORVAN", 0)}));
  EXPECT_EQ(written(), testkit::hex(temp.out.bytes()));
  EXPECT_EQ(r.err, "korvan: record pairs of other names than the series' passed over: 36 (PRES, RHUM)\n");
}

// The output is a pipe whose reader has gone: the write that meets it (a block filled by
// the first 8 of 16 pairs of 144 kB) ends the run by SIGPIPE, as on one thread, though the
// writer thread holds the signal blocked.
TEST_P(KorvanThreads, OutputPipeWithoutReaderEndsBySigpipe) {
  RecordBytes in;
  const std::vector<double> values(18000, 0.25);
  for (Word set = 1; set <= 2; ++set)
    for (Word l = 1; l <= LEVELS; ++l) in.label(testkit::label("GRID", set, "TEMP", l, 18000, 1, 0, 1)).doubles(values);
  testkit::write_file(dir.file("in.dat"), in.bytes());
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  ::close(p[0]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::dup2(p[1], 3) < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(127);
    const int err = ::open("err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int out = ::open("lst", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || out < 0 || ::dup2(err, 2) < 0 || ::dup2(out, 1) < 0) ::_exit(127);
    ::execl(testkit::korvan_bin().c_str(), "korvan", "in.dat", "/dev/fd/3", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(p[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_EQ(testkit::read_file(dir.file("err")),
      "korvan: ended by SIGPIPE (the reader of a pipe it writes has gone): unfinished output removed, older "
      "files left as they were\n");
}

// A masked field: the points a land mask leaves out are quiet NaNs in every set, one more
// point only in set 3. Each sum at a masked point stays NaN, from the set it is first
// missing on; no trap, the other points summed exactly; at every thread count and at the
// default, the bytes the plain sum above gives.
TEST(KorvanMaskedField, MaskedPointsStayMaskedAtEveryThreadCount) {
  const Series s = series(5, 5 * LEVELS, [](Word set, Word l, std::vector<double>& v) {
    v[0] = std::numeric_limits<double>::quiet_NaN();
    if (set == 3 && l % 2 == 0) v[2] = std::numeric_limits<double>::quiet_NaN();
  });
  for (const char* threads : {static_cast<const char*>(nullptr), "1", "2", "4"}) {
    SCOPED_TRACE(threads ? threads : "default");
    TempDir dir;
    testkit::write_file(dir.file("in.dat"), s.in.bytes());
    if (threads)
      ::setenv("KORVAN_THREADS", threads, 1);
    else
      ::unsetenv("KORVAN_THREADS");
    const RunResult r = run_in(dir);
    ::unsetenv("KORVAN_THREADS");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(testkit::hex(testkit::read_file(dir.file("out.dat"))), testkit::hex(s.out.bytes()));
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, KorvanThreads, ::testing::Values("1", "2", "3", "8"),
    [](const auto& p) { return std::string("threads_") + p.param; });

}  // namespace
}  // namespace korvan
