// What a run leaves behind whatever happens to it, shown on the built korvan with real
// processes, signals and files: kills at random moments (the output is the old file or the
// whole new one, byte for byte), the batch signals, a listing whose reader has gone, two
// runs writing one output, input that cannot be read twice, links and permission bits, a
// full filesystem, a name holding a newline and standard output that is a record file.
// KORVAN_LARGE_TESTS=1 repeats the kills on a series of about 300 MB.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using namespace e2e;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------
// Processes started and waited for by the test.

struct Launch {
  std::vector<std::string> args;  // after argument 0 "korvan"
  std::string cwd;
  std::string out = "/dev/null";  // standard output, truncated (or appended to)
  std::string err = "/dev/null";
  bool append_out = false;
  int out_fd = -1;  // standard output on this descriptor instead
  bool ignore_sigpipe = false;
  std::string program = testkit::korvan_bin();
  uid_t uid = 0;  // run as this user (and `gid`) when not 0
  gid_t gid = 0;
  std::vector<std::pair<std::string, std::string>> env = {};  // set in the child
};

pid_t start(const Launch& l) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(l.cwd.c_str()) != 0) _exit(127);
  const int out =
      l.out_fd >= 0 ? l.out_fd : open(l.out.c_str(), O_WRONLY | O_CREAT | (l.append_out ? O_APPEND : O_TRUNC), 0644);
  const int err = open(l.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, 1);
  dup2(err, 2);
  if (l.ignore_sigpipe) signal(SIGPIPE, SIG_IGN);
  for (const auto& [name, value] : l.env) setenv(name.c_str(), value.c_str(), 1);
  if (l.uid != 0 && (setgroups(0, nullptr) != 0 || setgid(l.gid) != 0 || setuid(l.uid) != 0)) _exit(126);
  std::vector<char*> argv{const_cast<char*>("korvan")};
  for (const auto& a : l.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(l.program.c_str(), argv.data());
  _exit(127);
}

// The status as a shell reports it; -1 (after killing it) when the process outlives `limit`.
int finish(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  return testkit::wait_for(pid, limit);
}
std::vector<std::string> entries(const std::string& dir) { return testkit::directory_entries(dir); }
using testkit::remove_unfinished;

// How long an uninterrupted run lasts: the shortest of three, each ending with status 0, so
// that one run slowed by the machine's load does not put every signal after the run's end
// (and stretch the test to minutes).
Clock::duration run_length(const Launch& run) {
  Clock::duration shortest = Clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    EXPECT_EQ(finish(start(run)), 0);
    shortest = std::min(shortest, Clock::now() - t0);
  }
  return shortest;
}

// ---------------------------------------------------------------------------------------
// A large series whose running sum is known without korvan: every value of set k is `base`,
// so record (k, level) of the sum holds k * base everywhere (exact in doubles).

constexpr Word NX = 193, NY = 96;  // 18528 values: korvan's largest field by default
constexpr Word LEVELS = 10;

std::string big_pair(Word step, Word level, double value) {
  RecordBytes b;
  b.label(testkit::label("GRID", step, "TEMP", level, NX, NY, 0, 1))
      .doubles(std::vector<double>(static_cast<std::size_t>(NX * NY), value));
  return b.bytes();
}

void write_series(const std::string& path, Word sets, double base) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const std::string set_bytes = [&] {
    std::string s;
    for (Word l = 1; l <= LEVELS; ++l) s += big_pair(6, l, base);
    return s;
  }();
  for (Word k = 1; k <= sets; ++k) {
    // Only the step word (bytes 12..19 of each pair) differs from set to set.
    std::string s = set_bytes;
    const std::size_t pair_size = s.size() / LEVELS;
    for (Word l = 0; l < LEVELS; ++l)
      for (int i = 0; i < 8; ++i) s[l * pair_size + 12 + i] = static_cast<char>((6 * k) >> (56 - 8 * i));
    ASSERT_EQ(std::fwrite(s.data(), 1, s.size(), f), s.size());
  }
  ASSERT_EQ(std::fclose(f), 0);
}

// True when `path` holds exactly the running sum of write_series(sets, base).
bool is_whole_sum(const std::string& path, Word sets, double base) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  bool same = true;
  std::string want, got;
  for (Word k = 1; k <= sets && same; ++k) {
    for (Word l = 1; l <= LEVELS && same; ++l) {
      want = big_pair(6 * k, l, static_cast<double>(k) * base);
      got.resize(want.size());
      same = std::fread(got.data(), 1, got.size(), f) == got.size() && got == want;
    }
  }
  same = same && std::fgetc(f) == EOF;
  std::fclose(f);
  return same;
}

// An older output: a small valid record file of other values.
const std::string OLD = sets_of({5, 4}, {7, 8}).bytes();

// ---------------------------------------------------------------------------------------
// Kills at random moments.

struct KillFigures {
  int tries = 0, old_kept = 0, new_whole = 0, left_behind = 0;
};

// Kills korvan over a series of `sets` sets at `tries` random moments of its run (and a
// little past it), by SIGKILL or one of the batch signals, and demands the old output or the
// whole new one each time.
KillFigures kill_at_random(Word sets, int tries) {
  TempDir dir;
  write_series(dir.file("in.dat"), sets, 0.5);
  KillFigures fig;
  const Launch run{{"in.dat", "out.dat"}, dir.path()};
  testkit::write_file(dir.file("out.dat"), OLD);
  const auto whole = run_length(run);
  EXPECT_TRUE(is_whole_sum(dir.file("out.dat"), sets, 0.5));

  std::mt19937 rng(static_cast<unsigned>(std::random_device{}()));
  const int signals[] = {SIGKILL, SIGKILL, SIGTERM, SIGKILL, SIGINT, SIGKILL, SIGHUP};
  for (int t = 0; t < tries; ++t) {
    testkit::write_file(dir.file("out.dat"), OLD);
    const int sig = signals[t % std::size(signals)];
    const auto at = std::chrono::duration_cast<std::chrono::microseconds>(
        whole * 1.2 * std::uniform_real_distribution<>(0, 1)(rng));
    const pid_t pid = start(run);
    std::this_thread::sleep_for(at);
    kill(pid, sig);
    const int status = finish(pid);
    ++fig.tries;
    const std::string got = testkit::read_file(dir.file("out.dat"));
    if (got == OLD) {
      ++fig.old_kept;
    } else {
      EXPECT_TRUE(is_whole_sum(dir.file("out.dat"), sets, 0.5))
          << "signal " << sig << " after " << at.count() << " us left " << got.size() << " bytes, status " << status;
      ++fig.new_whole;
    }
    const int left = remove_unfinished(dir.path());
    fig.left_behind += left;
    if (sig != SIGKILL) {
      EXPECT_EQ(left, 0) << "signal " << sig << " left its unfinished file";
    }
  }
  std::printf(
      "[ figures  ] %lld sets (%.0f MB), run %.2f s: %d kills, %d old kept, %d whole new, "
      "%d unfinished files left by SIGKILL\n",
      static_cast<long long>(sets), static_cast<double>(sets * LEVELS * big_pair(6, 1, 0).size()) / 1e6,
      std::chrono::duration<double>(whole).count(), fig.tries, fig.old_kept, fig.new_whole, fig.left_behind);
  return fig;
}

TEST(KorvanReliability, KilledAtRandomMomentsLeavesTheOldOutputOrTheWholeNewOne) {
  const KillFigures fig = kill_at_random(20, 6);  // about 30 MB
  EXPECT_EQ(fig.old_kept + fig.new_whole, fig.tries);
}

TEST(KorvanReliability, LargeSeriesKilledAtRandomMoments) {
  const char* wanted = std::getenv("KORVAN_LARGE_TESTS");
  if (!wanted || !*wanted) GTEST_SKIP() << "set KORVAN_LARGE_TESTS to kill runs over a series of about 300 MB";
  const KillFigures fig = kill_at_random(200, 40);
  EXPECT_EQ(fig.old_kept + fig.new_whole, fig.tries);
}

// ---------------------------------------------------------------------------------------
// The batch signals, with a listing file.

TEST(KorvanReliability, BatchSignalsEndTheRunCleanlyWithTheListingWhole) {
  TempDir dir;
  const Word sets = 40;  // about 60 MB: the run lasts long enough to be signalled
  write_series(dir.file("in.dat"), sets, 1.0);
  const std::vector<std::string> start_of_listing{" ** korvan(in.dat,out.dat,output=run.lst) **",
      "0LEVELS =    1    2    3    4    5    6    7    8    9   10",
      label_line(testkit::label("GRID", 6, "TEMP", 1, NX, NY, 0, 1))};
  const struct {
    int sig;
    const char* name;
  } cases[] = {
      {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}, {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int status = 0;
    // The signal is sent once the listing shows the first label; a run that ended before it
    // came (a fast machine) is tried again.
    for (int attempt = 0; attempt < 5; ++attempt) {
      testkit::write_file(dir.file("out.dat"), OLD);
      std::remove(dir.file("run.lst").c_str());
      const pid_t pid = start(Launch{{"in.dat", "out.dat", "run.lst"}, dir.path(), "/dev/null", dir.file("err")});
      const auto end = Clock::now() + std::chrono::seconds(20);
      while (testkit::read_file(dir.file("run.lst")).find(" GRID") == std::string::npos && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      kill(pid, c.sig);
      status = finish(pid);
      if (status != 0) break;
    }
    EXPECT_EQ(status, 128 + c.sig);
    EXPECT_EQ(testkit::read_file(dir.file("run.lst")), joined(start_of_listing));
    EXPECT_EQ(testkit::read_file(dir.file("err")),
        std::string("korvan: ended by ") + c.name + ": unfinished output removed, older files left as they were\n");
    EXPECT_EQ(testkit::read_file(dir.file("out.dat")), OLD);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"err", "in.dat", "out.dat", "run.lst"}));
  }
}

// `korvan in.dat out.dat | true`: the listing's reader is gone before the first line. With
// SIGPIPE caught or ignored, the run ends by SIGPIPE and the old output stays whole.
TEST(KorvanReliability, ListingReaderGoneNeverCutsTheOutputNorEndsWithZero) {
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored" : "SIGPIPE caught");
    TempDir dir;
    testkit::write_file(dir.file("in.dat"), two_sets({1000, 850}).bytes());
    testkit::write_file(dir.file("out.dat"), OLD);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    Launch l{{"in.dat", "out.dat"}, dir.path()};
    l.out_fd = p[1];
    l.err = dir.file("err");
    l.ignore_sigpipe = ignored;
    const pid_t pid = start(l);
    close(p[1]);
    EXPECT_EQ(finish(pid), 128 + SIGPIPE);
    EXPECT_EQ(testkit::read_file(dir.file("err")),
        "korvan: ended by SIGPIPE (the reader of a pipe it writes has gone): unfinished output removed, older "
        "files left as they were\n");
    EXPECT_EQ(testkit::read_file(dir.file("out.dat")), OLD);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"err", "in.dat", "out.dat"}));
  }
}

// ---------------------------------------------------------------------------------------
// Two runs writing one output at once: each result is whole. The run that finishes second
// finds the output is no longer the file it started from and refuses to move over it, saying
// so, unless the first had finished before it began.

TEST(KorvanReliability, TwoRunsWritingOneOutputNeverMix) {
  TempDir dir;
  const Word sets = 4;  // about 6 MB each
  write_series(dir.file("a.dat"), sets, 1.0);
  write_series(dir.file("b.dat"), sets, 2.0);
  int a_won = 0, b_won = 0, refused = 0;
  for (int t = 0; t < 5; ++t) {
    testkit::write_file(dir.file("shared.dat"), OLD);
    const pid_t a = start(Launch{{"a.dat", "shared.dat"}, dir.path(), "/dev/null", dir.file("a.err")});
    const pid_t b = start(Launch{{"b.dat", "shared.dat"}, dir.path(), "/dev/null", dir.file("b.err")});
    const int sa = finish(a), sb = finish(b);
    for (const auto& [status, err] : {std::pair{sa, "a.err"}, std::pair{sb, "b.err"}}) {
      if (status == 0) continue;
      ++refused;
      EXPECT_EQ(status, 134);
      // What happened, and nothing else: no file is said to be cut. The other run's move may
      // also land between this one's look-up of the output and its open.
      const std::string said = testkit::read_file(dir.file(err));
      EXPECT_TRUE(said ==
                      "korvan: shared.dat (unit 12): it no longer names the file it named when the run began, so the "
                      "new file is removed and nothing is replaced; the file is left as it was\nabort: the run did not "
                      "end normally\n" ||
                  said ==
                      "abort: cannot open shared.dat (unit 12): it was pointed at another file between its look-up and "
                      "its open\n")
          << said;
    }
    EXPECT_TRUE(sa == 0 || sb == 0) << "try " << t;
    if (is_whole_sum(dir.file("shared.dat"), sets, 1.0)) {
      ++a_won;
      EXPECT_EQ(sa, 0);
    } else if (is_whole_sum(dir.file("shared.dat"), sets, 2.0)) {
      ++b_won;
      EXPECT_EQ(sb, 0);
    } else {
      ADD_FAILURE() << "try " << t << ": the output is neither run's whole result";
    }
    ::unlink(dir.file("a.err").c_str());
    ::unlink(dir.file("b.err").c_str());
  }
  std::printf("[ figures  ] 5 pairs of concurrent runs: a's result kept %d times, b's %d times, %d moves refused\n",
      a_won, b_won, refused);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.dat", "b.dat", "shared.dat"}));
}

// ---------------------------------------------------------------------------------------
// Two users sharing a directory, for real: a second user is made here with useradd (as
// root); without root these tests are skipped, saying why.

using testkit::Peer;
using testkit::second_user;

struct stat stat_of(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// The output is a link in a directory both users can write. While root's run is under way
// (its new file made, so after its open), the other user points the link at root's private
// file. The run refuses to move its result anywhere: the private file keeps its contents,
// mode and owner, the file the link first named keeps its old contents, nothing is left.
TEST(KorvanReliability, LinkSwappedByAnotherUserDuringTheRunHandsItNothing) {
  Peer peer;
  std::string why;
  if (!second_user(peer, why)) GTEST_SKIP() << why;
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  write_series(dir.file("in.dat"), 40, 1.0);
  int refused = 0;
  const int tries = 20;
  for (int t = 0; t < tries; ++t) {
    SCOPED_TRACE("try " + std::to_string(t));
    testkit::write_file(dir.file("mine.rec"), OLD);
    testkit::write_file(dir.file("secret"), "root's own\n");
    ASSERT_EQ(chmod(dir.file("secret").c_str(), 0600), 0);
    std::remove(dir.file("out.rec").c_str());
    ASSERT_EQ(symlink("mine.rec", dir.file("out.rec").c_str()), 0);
    const pid_t run = start(Launch{{"in.dat", "out.rec"}, dir.path(), "/dev/null", dir.file("err")});
    std::fflush(nullptr);
    const pid_t other = fork();
    if (other == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(peer.gid) != 0 || setuid(peer.uid) != 0) _exit(126);
      const auto end = Clock::now() + std::chrono::seconds(20);
      for (;;) {
        bool made = false;
        for (const auto& e : entries(dir.path())) made = made || e.find(".korvan-unfinished-") != std::string::npos;
        if (made) break;
        if (Clock::now() > end) _exit(2);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      const std::string swap = dir.file("swap");
      _exit(symlink("secret", swap.c_str()) == 0 && rename(swap.c_str(), dir.file("out.rec").c_str()) == 0 ? 0 : 3);
    }
    EXPECT_EQ(finish(other), 0) << "the other user could not swap the link while the run was under way";
    const int status = finish(run);
    const std::string err = testkit::read_file(dir.file("err"));
    if (status == ABORT &&
        err.find("korvan: out.rec (unit 12): it no longer names the file it named when the run began, so the new file "
                 "is removed and nothing is replaced") != std::string::npos)
      ++refused;
    EXPECT_EQ(status, ABORT) << err;
    EXPECT_EQ(testkit::read_file(dir.file("secret")), "root's own\n");
    const struct stat st = stat_of(dir.file("secret"));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(testkit::read_file(dir.file("mine.rec")), OLD);
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"err", "in.dat", "mine.rec", "out.rec", "secret"}));
  }
  std::printf("[ figures  ] link swapped by another user during the run: %d of %d moves refused, 0 files handed over\n",
      refused, tries);
  EXPECT_EQ(refused, tries);
}

// The signals beyond the batch ones whose default ends a process end korvan as SIGTERM does:
// sent while it writes, no unfinished file stays, the old output stays, one line names them.
TEST(KorvanReliability, EveryEndingSignalRemovesTheUnfinishedFile) {
  const struct {
    int sig;
    const char* name;
  } signals[] = {{SIGQUIT, "SIGQUIT"}, {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
      {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"}, {SIGIO, "SIGIO"},
      {SIGPWR, "SIGPWR"}, {SIGSTKFLT, "SIGSTKFLT"}, {SIGRTMIN + 3, "a real-time signal"}};
  TempDir dir;
  write_series(dir.file("in.dat"), 40, 1.0);
  const Launch run{{"in.dat", "out.dat"}, dir.path(), "/dev/null", dir.file("err")};
  // Halfway, and sooner after a run that ended or completed its output before the signal:
  // the delay follows the machine's pace instead of trusting one timing.
  auto delay = run_length(run) / 2;
  ASSERT_FALSE(HasFailure());
  int clean = 0;
  for (const auto& sg : signals) {
    SCOPED_TRACE(sg.name);
    testkit::write_file(dir.file("out.dat"), OLD);
    const pid_t pid = start(run);
    std::this_thread::sleep_for(delay);
    kill(pid, sg.sig);
    const int status = finish(pid);
    const std::string err = testkit::read_file(dir.file("err"));
    EXPECT_EQ(remove_unfinished(dir.path()), 0) << err;
    if (status == 0 || err.find("after its output was complete") != std::string::npos) {
      delay /= 2;
      continue;
    }
    EXPECT_EQ(status, 128 + sg.sig) << err;
    EXPECT_TRUE(testkit::read_file(dir.file("out.dat")) == OLD) << err;
    if (err.empty()) continue;  // came before the handler was set: nothing was made yet
    EXPECT_EQ(err,
        std::string("korvan: ended by ") + sg.name + ": unfinished output removed, older files left as they were\n");
    ++clean;
  }
  std::printf(
      "[ figures  ] korvan: %d of %zu further ending signals ended it cleanly halfway\n", clean, std::size(signals));
  EXPECT_GT(clean, 0);
}

// The output is a link that another process flips between two names as fast as it can, one
// of them missing. The open never creates the output's name: a run refused anywhere leaves
// no file, and a file at the missing name is only ever the whole result moved there.
TEST(KorvanReliability, OutputLinkFlippedDuringTheOpenCreatesNoFile) {
  TempDir dir;
  write_series(dir.file("in.dat"), 1, 1.0);
  const std::string out = dir.file("out.rec"), a = dir.file("a.rec"), b = dir.file("b.rec");
  std::fflush(nullptr);
  const pid_t flipper = fork();
  if (flipper == 0) {
    const std::string tmp = dir.file("flip");
    for (;;)
      for (const char* to : {"a.rec", "b.rec"})
        if (symlink(to, tmp.c_str()) != 0 || rename(tmp.c_str(), out.c_str()) != 0) _exit(3);
  }
  const int runs = 200;
  int written = 0, refused = 0, created = 0;
  std::map<std::string, int> causes;
  for (int t = 0; t < runs; ++t) {
    testkit::write_file(a, OLD);
    const int status = finish(start(Launch{{"in.dat", "out.rec"}, dir.path(), "/dev/null", dir.file("err")}));
    const std::string err = testkit::read_file(dir.file("err"));
    const bool at_b = testkit::file_exists(b);
    if (status == 0) {
      ++written;
      EXPECT_TRUE(at_b ? is_whole_sum(b, 1, 1.0) && testkit::read_file(a) == OLD : is_whole_sum(a, 1, 1.0))
          << "run " << t;
    } else {
      ++refused;
      EXPECT_EQ(status, ABORT) << err;
      EXPECT_EQ(testkit::read_file(a), OLD) << "run " << t;
      const std::size_t at = err.find("out.rec (unit 12): ");
      ++causes[at == std::string::npos ? err : err.substr(at, err.find('\n', at) - at)];
    }
    if (at_b && (status != 0 || !is_whole_sum(b, 1, 1.0))) ++created;
    std::remove(b.c_str());
  }
  kill(flipper, SIGKILL);
  finish(flipper);
  std::printf("[ figures  ] output link flipped during %d runs: %d written, %d refused, %d files created by an open\n",
      runs, written, refused, created);
  for (const auto& [cause, n] : causes) std::printf("[ figures  ]   %d x %s\n", n, cause.c_str());
  EXPECT_EQ(created, 0);
  for (const auto& [cause, n] : causes) EXPECT_EQ(cause.find("Resource temporarily unavailable"), std::string::npos);
  std::remove(out.c_str());
  std::remove(dir.file("flip").c_str());  // the flipper's link, when killed between its two steps
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.rec", "err", "in.dat"}));
}

// Where the output cannot be replaced whole, korvan says so before it writes and writes in
// place: another user's file in a sticky directory (the move over it would be refused), or a
// directory that takes no new file. A run that ends normally leaves the whole result, the file
// keeping its owner; a run ended by SIGTERM says the output is cut, not that it was left.
TEST(KorvanReliability, OutputThatCannotBeReplacedWholeIsWrittenInPlaceWithANotice) {
  Peer peer;
  std::string why;
  if (!second_user(peer, why)) GTEST_SKIP() << why;
  const Word sets = 40;
  const struct {
    const char* what;
    mode_t dir_mode;
    bool dir_and_output_of_peer;  // else both root's, the output writable by all
    const char* notice;
  } cases[] = {
      {"another user's output in a sticky directory", 01777, false,
          "korvan: out.rec: it belongs to another user in a directory where only a file's owner may replace it; it is "
          "written in place\n"},
      {"a directory without write permission", 0555, true,
          "korvan: out.rec: no new file can be made beside it (Permission denied); it is written in place\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_series(dir.file("in.dat"), sets, 1.0);
    const uid_t owner = c.dir_and_output_of_peer ? peer.uid : 0;
    for (bool killed : {false, true}) {
      SCOPED_TRACE(killed ? "killed" : "whole run");
      ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
      testkit::write_file(dir.file("out.rec"), OLD);
      ASSERT_EQ(chmod(dir.file("out.rec").c_str(), 0666), 0);
      ASSERT_EQ(chown(dir.file("out.rec").c_str(), owner, owner ? peer.gid : 0), 0);
      ASSERT_EQ(chown(dir.path().c_str(), owner, owner ? peer.gid : 0), 0);
      std::remove(dir.file("err").c_str());
      const int err_fd = open(dir.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      ASSERT_GE(err_fd, 0);
      close(err_fd);
      ASSERT_EQ(chmod(dir.path().c_str(), c.dir_mode), 0);
      Launch l{{"in.dat", "out.rec"}, dir.path(), "/dev/null", dir.file("err")};
      l.program = testkit::program_for_others(l.program);
      l.uid = peer.uid;
      l.gid = peer.gid;
      const pid_t pid = start(l);
      if (killed) {
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (testkit::read_file(dir.file("err")).empty() && Clock::now() < end)
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        kill(pid, SIGTERM);
      }
      const int status = finish(pid);
      const std::string err = testkit::read_file(dir.file("err"));
      EXPECT_EQ(stat_of(dir.file("out.rec")).st_uid, owner);
      if (!killed) {
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(err, c.notice);
        EXPECT_TRUE(is_whole_sum(dir.file("out.rec"), sets, 1.0));
      } else if (status == 128 + SIGTERM) {
        EXPECT_EQ(err, std::string(c.notice) +
                           "korvan: ended by SIGTERM: unfinished output removed; out.rec was being written in place "
                           "and is cut\n");
      } else {
        ADD_FAILURE() << "the run was not ended by SIGTERM: status " << status << ", " << err;
      }
      ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
      EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"err", "in.dat", "out.rec"}));
    }
  }
}

// ---------------------------------------------------------------------------------------
// A batch signal a few milliseconds into a threaded run, whatever thread it lands on: no
// unfinished file ever stays, the output is the old file (or none, when there was none) or
// the whole new one.

struct SignalFigures {
  int tries = 0, left = 0;
};

// `tries` runs per signal and thread count over a series of `sets` sets, half of them with an
// old output, half without; prints and returns the figures.
std::map<std::string, SignalFigures> signal_early(Word sets, int tries) {
  TempDir dir;
  write_series(dir.file("in.dat"), sets, 0.5);
  const auto whole = run_length(Launch{{"in.dat", "out.dat"}, dir.path()});
  std::mt19937 rng(static_cast<unsigned>(std::random_device{}()));
  std::map<std::string, SignalFigures> figures;
  const struct {
    int sig;
    const char* name;
  } signals[] = {{SIGTERM, "TERM"}, {SIGINT, "INT"}, {SIGHUP, "HUP"}};
  for (const char* threads : {"1", "2", "4"}) {
    for (const auto& sg : signals) {
      SignalFigures& f = figures[std::string(sg.name) + " at KORVAN_THREADS " + threads];
      for (int t = 0; t < tries; ++t) {
        const bool had_old = t % 2 == 0;
        if (had_old)
          testkit::write_file(dir.file("out.dat"), OLD);
        else
          std::remove(dir.file("out.dat").c_str());
        Launch l{{"in.dat", "out.dat"}, dir.path()};
        l.env = {{"KORVAN_THREADS", threads}};
        // Every other try within the first milliseconds, where the new file is made.
        const auto at = t % 4 < 2 ? std::chrono::duration_cast<std::chrono::microseconds>(
                                        whole * std::uniform_real_distribution<>(0.05, 1.1)(rng))
                                  : std::chrono::microseconds(std::uniform_int_distribution<>(300, 10000)(rng));
        const pid_t pid = start(l);
        std::this_thread::sleep_for(at);
        kill(pid, sg.sig);
        const int status = finish(pid);
        ++f.tries;
        const int left = remove_unfinished(dir.path());
        f.left += left;
        EXPECT_EQ(left, 0) << sg.name << " after " << at.count() << " us at " << threads << " threads, status "
                           << status;
        const bool exists = testkit::file_exists(dir.file("out.dat"));
        const bool as_before = had_old ? exists && testkit::read_file(dir.file("out.dat")) == OLD : !exists;
        EXPECT_TRUE(as_before || is_whole_sum(dir.file("out.dat"), sets, 0.5))
            << sg.name << " after " << at.count() << " us at " << threads << " threads, status " << status;
      }
    }
  }
  std::printf("[ figures  ] %lld sets, run %.3f s:", static_cast<long long>(sets),
      std::chrono::duration<double>(whole).count());
  for (const auto& [what, f] : figures) std::printf(" %s: %d tries, %d left;", what.c_str(), f.tries, f.left);
  std::printf("\n");
  return figures;
}

TEST(KorvanReliability, BatchSignalsEarlyInAThreadedRunLeaveNoUnfinishedFile) { signal_early(2, 30); }

TEST(KorvanReliability, BatchSignalsEarlyInAThreadedRunThousandsOfTimes) {
  const char* wanted = std::getenv("KORVAN_LARGE_TESTS");
  if (!wanted || !*wanted) GTEST_SKIP() << "set KORVAN_LARGE_TESTS to signal 6300 threaded runs";
  signal_early(2, 700);  // 2100 runs per thread count: 9000 took 14 minutes on a loaded machine
}

// ---------------------------------------------------------------------------------------
// SIGKILL leaves the unfinished file under its telling name (host and process number); the
// next run writing that output, on the same host, finds its process gone and removes it.

TEST(KorvanReliability, LeftoverOfAKilledRunIsRemovedByTheNextRun) {
  TempDir dir;
  const Word sets = 40;
  write_series(dir.file("in.dat"), sets, 1.0);
  testkit::write_file(dir.file("out.dat"), OLD);
  const pid_t pid = start(Launch{{"in.dat", "out.dat"}, dir.path()});
  std::string leftover;
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (leftover.empty() && Clock::now() < end) {
    for (const auto& e : entries(dir.path()))
      if (e.find(".korvan-unfinished-") != std::string::npos) leftover = e;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  kill(pid, SIGKILL);
  EXPECT_EQ(finish(pid), 128 + SIGKILL);
  ASSERT_FALSE(leftover.empty()) << "the run made no new file before it ended";
  EXPECT_EQ(leftover.find("out.dat.korvan-unfinished-"), 0u) << leftover;
  EXPECT_NE(leftover.find("-" + std::to_string(pid) + "-"), std::string::npos) << leftover;
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.dat", "out.dat", leftover}));
  EXPECT_EQ(testkit::read_file(dir.file("out.dat")), OLD);
  EXPECT_EQ(finish(start(Launch{{"in.dat", "out.dat"}, dir.path()})), 0);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.dat", "out.dat"}));
  EXPECT_TRUE(is_whole_sum(dir.file("out.dat"), sets, 1.0));
}

// ---------------------------------------------------------------------------------------
// Input that cannot be read twice is refused at once, never a hang.

TEST(KorvanReliability, PipeFifoAndTerminalInputAreRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  testkit::write_file(dir.file("out.dat"), OLD);
  const std::string refusal = " IS A PIPE, FIFO OR TERMINAL: IT CANNOT BE READ TWICE";
  // A FIFO no process writes to.
  {
    const pid_t pid = start(Launch{{"fifo", "out.dat"}, dir.path(), dir.file("lst"), dir.file("err")});
    EXPECT_EQ(finish(pid, std::chrono::seconds(10)), ABORT);
    EXPECT_EQ(testkit::read_file(dir.file("lst")),
        joined({"0** korvan(fifo,out.dat)", "0..KORVAN INPUT FILE fifo" + refusal, banner("KORVAN", -5)}));
    EXPECT_EQ(testkit::read_file(dir.file("err")), abort_notice("KORVAN", -5));
  }
  // `cat in.dat | korvan /dev/stdin out.dat`: the writer keeps the pipe open.
  {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(p[0], 0);
      close(p[0]);
      close(p[1]);
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      const int out = open("lst", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open("/dev/null", O_WRONLY);
      dup2(out, 1);
      dup2(err, 2);
      execl(testkit::korvan_bin().c_str(), "korvan", "/dev/stdin", "out.dat", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(p[0]);
    EXPECT_EQ(finish(pid, std::chrono::seconds(10)), ABORT);
    close(p[1]);
    EXPECT_EQ(testkit::read_file(dir.file("lst")),
        joined({"0** korvan(/dev/stdin,out.dat)", "0..KORVAN INPUT FILE /dev/stdin" + refusal, banner("KORVAN", -5)}));
  }
  EXPECT_EQ(testkit::read_file(dir.file("out.dat")), OLD);
  // recinfo refuses it the same way.
  {
    Launch l{{"fifo"}, dir.path(), dir.file("lst"), dir.file("err")};
    l.program = testkit::tool_bin("recinfo");
    EXPECT_EQ(finish(start(l), std::chrono::seconds(10)), 1);
    EXPECT_EQ(testkit::read_file(dir.file("err")),
        "recinfo: cannot open fifo: is a pipe, FIFO or terminal, which cannot be read twice\n");
  }
}

// ---------------------------------------------------------------------------------------
// What the replaced output keeps, and when it is not replaced.

TEST(KorvanReliability, OutputThroughALinkKeepsTheLinkAndThePermissionBits) {
  TempDir dir;
  testkit::write_file(dir.file("in.dat"), two_sets({1000, 850}).bytes());
  ASSERT_EQ(mkdir(dir.file("store").c_str(), 0755), 0);
  testkit::write_file(dir.file("store/out.dat"), OLD);
  ASSERT_EQ(chmod(dir.file("store/out.dat").c_str(), 0640), 0);
  ASSERT_EQ(symlink("store/out.dat", dir.file("link.dat").c_str()), 0);
  EXPECT_EQ(finish(start(Launch{{"in.dat", "link.dat"}, dir.path()})), 0);
  struct stat st;
  ASSERT_EQ(lstat(dir.file("link.dat").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(dir.file("store/out.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(testkit::read_file(dir.file("store/out.dat")), two_sets_summed({1000, 850}).bytes());
  EXPECT_EQ(entries(dir.file("store")), std::vector<std::string>{"out.dat"});
}

// A run that ends before its first write leaves the old output as it was; one that fails
// after writing leaves every pair written before the failure, whole.
TEST(KorvanReliability, FailedRunsLeaveTheOldOutputOrThePairsWritten) {
  const RecordBytes cut = [] {
    RecordBytes b = two_sets({1000, 850});
    return b.cut(b.bytes().size() - 88);  // the last pair of the second set is missing
  }();
  const struct {
    const char* what;
    std::string input;
    std::vector<std::string> args;
    std::string expected;
  } cases[] = {
      {"empty input, -2", "", {"in.dat", "out.dat"}, OLD},
      {"repeated argument, JCLPNT -4", two_sets({1000}).bytes(), {"in.dat", "out.dat", "out.dat"}, OLD},
      {"last set cut, -7", cut.bytes(), {"in.dat", "out.dat"},
          sets_of({1000, 850}, {1}).bytes() + RecordBytes().label(temp(12, 1000)).doubles({11, 22}).bytes()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testkit::write_file(dir.file("in.dat"), c.input);
    testkit::write_file(dir.file("out.dat"), OLD);
    EXPECT_EQ(finish(start(Launch{c.args, dir.path()})), ABORT);
    EXPECT_EQ(testkit::hex(testkit::read_file(dir.file("out.dat"))), testkit::hex(c.expected));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"in.dat", "out.dat"}));
  }
}

// A filesystem that fills while the output is written: the old output stays whole, and the
// failure is on the listing before the banner as well as on standard error.
TEST(KorvanReliability, FullFilesystemLeavesTheOldOutputWhole) {
  TempDir dir;
  const std::string mnt = dir.file("small");
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  if (mount("korvan-test", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "no small filesystem can be mounted here (" << std::strerror(errno)
                 << "); the full-filesystem case is not run";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mnt};
  write_series(dir.file("in.dat"), 2, 1.0);  // 3 MB of output
  testkit::write_file(mnt + "/out.dat", OLD);
  const int status = finish(start(Launch{{"in.dat", "small/out.dat"}, dir.path(), dir.file("lst"), dir.file("err")}));
  EXPECT_EQ(status, ABORT);
  EXPECT_EQ(testkit::read_file(mnt + "/out.dat"), OLD);
  EXPECT_EQ(entries(mnt), std::vector<std::string>{"out.dat"});
  const std::string failure =
      "small/out.dat (unit 12): cannot write: No space left on device; the file is left as it was";
  EXPECT_NE(testkit::read_file(dir.file("lst")).find("0** " + failure + "\n" + banner("RECPUT", -2) + "\n"),
      std::string::npos)
      << testkit::read_file(dir.file("lst"));
  EXPECT_EQ(testkit::read_file(dir.file("err")), "korvan: " + failure + "\n" + abort_notice("RECPUT", -2));
}

// ---------------------------------------------------------------------------------------
// Names and standard output.

// A name holding a newline cannot forge a line: the echo shows it escaped.
TEST(KorvanReliability, NameWithANewlineIsEchoedEscaped) {
  TempDir dir;
  const std::string name = "in\n0--------  END  KORVAN.dat";
  testkit::write_file(dir.file(name), two_sets({1000}).bytes());
  const RunResult r = run_in(dir, {name, "out.dat"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, joined({"0** korvan(in\\n0--------  END  KORVAN.dat,out.dat)", "0LEVELS = 1000",
                       label_line(temp(6, 1000)), read_line(2), "", label_line(temp(12, 1000)), banner("KORVAN", 0)}));
}

// A missing input named with a C1 control and a right-to-left override: standard error shows
// them escaped, the listing's echo of the command line keeps the name's bytes.
TEST(KorvanReliability, NameWithTerminalControlsIsEscapedOnStandardError) {
  TempDir dir;
  const std::string name =
      "in\x9b"
      "2J\xe2\x80\xaetad.dat";
  const RunResult r = run_in(dir, {name, "out.dat"});
  EXPECT_NE(r.exit_status, 0);
  EXPECT_NE(r.err.find("in\\x9B2J\\xE2\\x80\\xAEtad.dat"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(name), std::string::npos) << r.err;
  EXPECT_EQ(r.out.rfind("0** korvan(" + name + ",out.dat)\n", 0), 0u) << r.out;
}

// `korvan in.dat out.dat >> in.dat` (or `> out.dat`): what would go to standard output,
// refusal included, goes to standard error; the record files stay as they were.
TEST(KorvanReliability, StandardOutputThatIsARecordFileReceivesNothing) {
  for (const char* target : {"in.dat", "out.dat"}) {
    SCOPED_TRACE(target);
    TempDir dir;
    const std::string in = two_sets({1000}).bytes();
    testkit::write_file(dir.file("in.dat"), in);
    testkit::write_file(dir.file("out.dat"), OLD);
    Launch l{{"in.dat", "out.dat"}, dir.path(), dir.file(target), dir.file("err")};
    l.append_out = true;
    EXPECT_EQ(finish(start(l)), ABORT);
    EXPECT_EQ(testkit::read_file(dir.file("in.dat")), in);
    EXPECT_EQ(testkit::read_file(dir.file("out.dat")), OLD);
    EXPECT_EQ(testkit::read_file(dir.file("err")),
        joined({ECHO, "0LEVELS = 1000", label_line(temp(6, 1000)),
            "0..KORVAN LISTING FILE IS A RECORD FILE OF THIS RUN", banner("KORVAN", -5)}) +
            abort_notice("KORVAN", -5));
  }
}

}  // namespace
}  // namespace korvan
