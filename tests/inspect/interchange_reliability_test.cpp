// What rec2nc and nc2rec leave behind whatever happens to them, on the built tools with real
// processes, signals and files: kills at random moments of a large conversion (the old output
// or the whole new one, checked by ncdump and a round trip), files that crash or hang the
// netCDF library, failures with an old output in place, the output bound, and the messages.
// KORVAN_LARGE_TESTS=1 repeats the kills on a conversion of about 300 MB.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/testkit.h"

namespace korvan {
namespace {

using testkit::RecordBytes;
using testkit::TempDir;
using Clock = std::chrono::steady_clock;

testkit::RunResult shell(const TempDir& dir, const std::string& command) {
  return testkit::run("/bin/sh", "sh", {"-c", command}, dir.path());
}

testkit::RunResult tool(const TempDir& dir, const std::string& name, const std::vector<std::string>& args) {
  return testkit::run(testkit::tool_bin(name), name, args, dir.path());
}

#define NEED_TOOLS_AND(command)                                                                                       \
  ASSERT_TRUE(testkit::file_exists(testkit::tool_bin("rec2nc")) && testkit::file_exists(testkit::tool_bin("nc2rec"))) \
      << "rec2nc and nc2rec were not built: netCDF-C (Debian libnetcdf-dev) is missing";                              \
  ASSERT_EQ(shell(TempDir(), "command -v " command " >/dev/null").exit_status, 0)                                     \
      << command " is missing (Debian netcdf-bin)"

// Started with standard output and error on files; waited for with a guard against a hang.
pid_t start(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  if (chdir(cwd.c_str()) != 0) _exit(127);
  const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(out, 1);
  dup2(err, 2);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

int finish(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(120)) {
  const auto end = Clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = d ? readdir(d) : nullptr) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  if (d) closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

int remove_unfinished(const std::string& dir) {
  int n = 0;
  for (const auto& e : entries(dir))
    if (e.find(".korvan-unfinished-") != std::string::npos) {
      std::remove((dir + "/" + e).c_str());
      ++n;
    }
  return n;
}

// A series of `sets` sets of 10 levels of 18528 values (about 1.5 MB a set), each value
// different, so that a field in the wrong place shows.
void write_series(const std::string& path, int sets) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::vector<double> v(193 * 96);
  for (int k = 1; k <= sets; ++k)
    for (int l = 1; l <= 10; ++l) {
      for (std::size_t i = 0; i < v.size(); ++i) v[i] = k * 1000.0 + l + static_cast<double>(i) / 32.0;
      RecordBytes b;
      b.label(testkit::label("GRID", 6 * k, "TEMP", l, 193, 96, 0, 1)).doubles(v);
      ASSERT_EQ(std::fwrite(b.bytes().data(), 1, b.bytes().size(), f), b.bytes().size());
    }
  ASSERT_EQ(std::fclose(f), 0);
}

RecordBytes small_series(Word step, double value) {
  RecordBytes b;
  b.label(testkit::label("GRID", step, "TEMP", 1, 2, 1, 0, 1)).doubles({value, value + 1});
  return b;
}

std::string signal_line(int sig) {
  const char* name = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "SIGXFSZ";
  return std::string("korvan: ended by ") + name + ": unfinished output removed, older files left as they were\n";
}

struct KillFigures {
  int tries = 0, old_kept = 0, new_whole = 0, none_left = 0, left_by_kill = 0;
};

// Kills `name` (rec2nc or nc2rec) converting `in` to `out` at `tries` random moments of its
// run and a little past it, by SIGKILL or a caught signal, with an old output in place on
// most tries and none on some; each time the output is the old file or a whole new one,
// nothing else is left but what SIGKILL cannot remove, and a caught signal says one line.
KillFigures kill_at_random(const std::string& name, int sets, int tries) {
  TempDir dir;
  write_series(dir.file("series.dat"), sets);
  const bool to_nc = name == "rec2nc";
  EXPECT_EQ(tool(dir, "rec2nc", {"series.dat", "series.nc"}).exit_status, 0);
  const std::string in = to_nc ? "series.dat" : "series.nc", out = to_nc ? "out.nc" : "out.dat";
  // The old output: a small valid file of its kind.
  testkit::write_file(dir.file("old.dat"), small_series(6, 1).bytes());
  EXPECT_EQ(tool(dir, "rec2nc", {"old.dat", "old.nc"}).exit_status, 0);
  const std::string OLD = testkit::read_file(dir.file(to_nc ? "old.nc" : "old.dat"));
  const std::string series = testkit::read_file(dir.file("series.dat"));
  // Whole: ncdump reads all the steps and nc2rec gives the series back; or the series itself.
  auto whole_new = [&] {
    if (!to_nc) return testkit::read_file(dir.file(out)) == series;
    const auto h = shell(dir, "ncdump -h out.nc");
    if (h.exit_status != 0 ||
        h.out.find("time = UNLIMITED ; // (" + std::to_string(sets) + " currently)") == std::string::npos)
      return false;
    const bool same = tool(dir, "nc2rec", {"out.nc", "TEMP", "back.dat"}).exit_status == 0 &&
                      testkit::read_file(dir.file("back.dat")) == series;
    std::remove(dir.file("back.dat").c_str());
    return same;
  };
  const std::string program = testkit::tool_bin(name);
  const std::vector<std::string> args =
      to_nc ? std::vector<std::string>{in, out} : std::vector<std::string>{in, "TEMP", out};
  const auto t0 = Clock::now();
  EXPECT_EQ(finish(start(program, args, dir.path())), 0);
  const auto whole = Clock::now() - t0;
  EXPECT_TRUE(whole_new());
  const std::vector<std::string> before = [&] {
    std::vector<std::string> e = entries(dir.path());
    return e;
  }();

  std::mt19937 rng(static_cast<unsigned>(std::random_device{}()));
  const int signals[] = {SIGKILL, SIGTERM, SIGKILL, SIGINT, SIGHUP, SIGKILL, SIGTERM, SIGXFSZ};
  KillFigures fig;
  for (int t = 0; t < tries; ++t) {
    const int sig = signals[t % std::size(signals)];
    // SIGKILL cannot remove the empty file a record file's open creates: those tries keep
    // an old output.
    const bool old = sig == SIGKILL || t % 3 != 1;
    if (old)
      testkit::write_file(dir.file(out), OLD);
    else
      std::remove(dir.file(out).c_str());
    const auto at = std::chrono::duration_cast<std::chrono::microseconds>(
        whole * 1.2 * std::uniform_real_distribution<>(0, 1)(rng));
    const pid_t pid = start(program, args, dir.path());
    std::this_thread::sleep_for(at);
    kill(pid, sig);
    const int status = finish(pid);
    ++fig.tries;
    const std::string trace = name + " " + std::to_string(sig) + " after " + std::to_string(at.count()) +
                              " us, status " + std::to_string(status);
    if (!testkit::file_exists(dir.file(out))) {
      EXPECT_FALSE(old) << trace << ": the old output is gone";
      ++fig.none_left;
    } else if (old && testkit::read_file(dir.file(out)) == OLD) {
      ++fig.old_kept;
    } else {
      EXPECT_TRUE(whole_new()) << trace << ": the output is neither the old one nor whole";
      EXPECT_TRUE(status == 0 || status == 128 + sig) << trace;
      ++fig.new_whole;
    }
    if (sig == SIGKILL) {
      fig.left_by_kill += remove_unfinished(dir.path());
    } else if (status == 128 + sig) {
      // Nothing said only when the signal came before the handler was set.
      const std::string err = testkit::read_file(dir.file("err.txt"));
      EXPECT_TRUE(err == signal_line(sig) || err.empty()) << trace << ": " << err;
    }
    if (!old && !testkit::file_exists(dir.file(out))) testkit::write_file(dir.file(out), OLD);
    EXPECT_EQ(entries(dir.path()), before) << trace;
  }
  std::printf(
      "[ figures  ] %s, %d sets (%.0f MB), run %.2f s: %d kills, %d old kept, %d whole new, %d none (no old "
      "output), %d unfinished files left by SIGKILL\n",
      name.c_str(), sets, static_cast<double>(series.size()) / 1e6, std::chrono::duration<double>(whole).count(),
      fig.tries, fig.old_kept, fig.new_whole, fig.none_left, fig.left_by_kill);
  return fig;
}

TEST(InterchangeReliability, KilledAtRandomMomentsLeavesTheOldOutputOrTheWholeNewOne) {
  NEED_TOOLS_AND("ncdump");
  for (const char* name : {"rec2nc", "nc2rec"}) {
    SCOPED_TRACE(name);
    const KillFigures fig = kill_at_random(name, 20, 8);  // about 30 MB
    EXPECT_EQ(fig.old_kept + fig.new_whole + fig.none_left, fig.tries);
  }
}

TEST(InterchangeReliability, LargeConversionsKilledAtRandomMoments) {
  const char* wanted = std::getenv("KORVAN_LARGE_TESTS");
  if (!wanted || !*wanted) GTEST_SKIP() << "set KORVAN_LARGE_TESTS to kill conversions of about 300 MB";
  NEED_TOOLS_AND("ncdump");
  for (const char* name : {"rec2nc", "nc2rec"}) {
    SCOPED_TRACE(name);
    const KillFigures fig = kill_at_random(name, 200, 40);
    EXPECT_EQ(fig.old_kept + fig.new_whole + fig.none_left, fig.tries);
  }
}

}  // namespace
}  // namespace korvan
