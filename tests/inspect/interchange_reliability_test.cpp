// What rec2nc and nc2rec leave behind whatever happens to them, on the built tools with real
// processes, signals and files: kills at random moments of a large conversion (the old output
// or the whole new one, checked by ncdump and a round trip), files that crash or hang the
// netCDF library, failures with an old output in place, the output bound, and the messages.
// KORVAN_LARGE_TESTS=1 repeats the kills on a conversion of about 300 MB.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

int finish(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(120)) { return testkit::wait_for(pid, limit); }
std::vector<std::string> entries(const std::string& dir) { return testkit::directory_entries(dir); }
using testkit::remove_unfinished;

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

std::string signal_line(const std::string& tool, int sig) {
  const char* name = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "SIGXFSZ";
  return tool + ": ended by " + name + ": unfinished output removed, older files left as they were\n";
}
// The line of a signal that lands once the output is in place.
std::string late_signal_line(const std::string& tool, int sig, const std::string& out) {
  const char* name = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "SIGXFSZ";
  return tool + ": ended by " + name + " after its output was complete: " + out + " is whole and in place\n";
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
  // Empty when whole, else what is wrong.
  auto not_whole = [&]() -> std::string {
    if (!to_nc) return testkit::read_file(dir.file(out)) == series ? "" : "not the series";
    const auto h = shell(dir, "ncdump -h out.nc");
    if (h.exit_status != 0) return "ncdump -h: " + h.err;
    if (h.out.find("time = UNLIMITED ; // (" + std::to_string(sets) + " currently)") == std::string::npos)
      return "ncdump -h:\n" + h.out;
    const auto back = tool(dir, "nc2rec", {"out.nc", "TEMP", "back.dat"});
    const bool same = back.exit_status == 0 && testkit::read_file(dir.file("back.dat")) == series;
    std::remove(dir.file("back.dat").c_str());
    return same ? "" : "nc2rec back: " + std::to_string(back.exit_status) + " " + back.err;
  };
  const std::string program = testkit::tool_bin(name);
  const std::vector<std::string> args =
      to_nc ? std::vector<std::string>{in, out} : std::vector<std::string>{in, "TEMP", out};
  const auto t0 = Clock::now();
  EXPECT_EQ(finish(start(program, args, dir.path())), 0);
  const auto whole = Clock::now() - t0;
  EXPECT_EQ(not_whole(), "");
  const std::vector<std::string> before = [&] {
    std::vector<std::string> e = entries(dir.path());
    return e;
  }();

  std::mt19937 rng(static_cast<unsigned>(std::random_device{}()));
  const int signals[] = {SIGKILL, SIGTERM, SIGKILL, SIGINT, SIGHUP, SIGKILL, SIGTERM, SIGXFSZ};
  KillFigures fig;
  for (int t = 0; t < tries; ++t) {
    const int sig = signals[t % std::size(signals)];
    const bool old = t % 3 != 1;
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
      EXPECT_EQ(not_whole(), "") << trace << ": the output is neither the old one nor whole";
      EXPECT_TRUE(status == 0 || status == 128 + sig) << trace;
      ++fig.new_whole;
    }
    if (sig == SIGKILL) {
      fig.left_by_kill += remove_unfinished(dir.path());
    } else if (status == 128 + sig) {
      const std::string err = testkit::read_file(dir.file("err.txt"));
      // Nothing said only when the signal came before the handler was set; once the output
      // is in place the line says so.
      const bool in_place = testkit::file_exists(dir.file(out)) && testkit::read_file(dir.file(out)) != OLD;
      EXPECT_TRUE(err.empty() || err == (in_place ? late_signal_line(name, sig, out) : signal_line(name, sig)))
          << trace << ": " << err;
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

// Every signal whose default ends a process, but SIGKILL and SIGSTOP, ends a conversion as
// SIGTERM does: sent halfway through it, the unfinished file goes, the old output stays, one
// line names the tool and the signal, and the tool ends by that signal.
TEST(InterchangeReliability, EveryEndingSignalRemovesTheUnfinishedFile) {
  NEED_TOOLS_AND("ncdump");
  const struct {
    int sig;
    const char* name;
  } signals[] = {{SIGTERM, "SIGTERM"}, {SIGQUIT, "SIGQUIT"}, {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"},
      {SIGUSR2, "SIGUSR2"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGTRAP, "SIGTRAP"}, {SIGSYS, "SIGSYS"},
      {SIGIO, "SIGIO"}, {SIGPWR, "SIGPWR"}, {SIGSTKFLT, "SIGSTKFLT"}, {SIGRTMIN + 2, "a real-time signal"}};
  TempDir dir;
  write_series(dir.file("series.dat"), 20);
  ASSERT_EQ(tool(dir, "rec2nc", {"series.dat", "series.nc"}).exit_status, 0);
  const std::string OLD = "old bytes\n";
  for (const char* name : {"rec2nc", "nc2rec"}) {
    const bool to_nc = std::string(name) == "rec2nc";
    const std::string out = to_nc ? "out.nc" : "out.dat";
    const std::vector<std::string> args =
        to_nc ? std::vector<std::string>{"series.dat", out} : std::vector<std::string>{"series.nc", "TEMP", out};
    // The shortest of three runs: one run slowed by a loaded machine would put every signal
    // after the end.
    auto whole = Clock::duration::max();
    for (int i = 0; i < 3; ++i) {
      const auto t0 = Clock::now();
      ASSERT_EQ(finish(start(testkit::tool_bin(name), args, dir.path())), 0);
      whole = std::min(whole, Clock::now() - t0);
    }
    // The signal comes halfway, and sooner after a run that ended before it or completed its
    // output first: the delay follows the machine's pace instead of trusting one timing.
    auto delay = whole / 2;
    int clean = 0;
    for (const auto& sg : signals) {
      SCOPED_TRACE(std::string(name) + " " + sg.name);
      testkit::write_file(dir.file(out), OLD);
      const pid_t pid = start(testkit::tool_bin(name), args, dir.path());
      std::this_thread::sleep_for(delay);
      kill(pid, sg.sig);
      const int status = finish(pid);
      const std::string err = testkit::read_file(dir.file("err.txt"));
      EXPECT_EQ(remove_unfinished(dir.path()), 0) << err;
      if (status == 0) {  // ended before the signal came: nothing to show
        delay /= 2;
        continue;
      }
      EXPECT_EQ(status, 128 + sg.sig) << err;
      const std::string late = std::string(name) + ": ended by " + sg.name + " after its output was complete: " + out +
                               " is whole and in place\n";
      if (err == late) {  // came once the output was in place
        delay /= 2;
        continue;
      }
      EXPECT_TRUE(testkit::read_file(dir.file(out)) == OLD);
      if (err.empty()) continue;  // came before the handler was set: nothing was made yet
      EXPECT_EQ(err,
          std::string(name) + ": ended by " + sg.name + ": unfinished output removed, older files left as they were\n");
      clean += status == 128 + sg.sig;
    }
    std::printf(
        "[ figures  ] %s: %d of %zu ending signals ended it cleanly halfway\n", name, clean, std::size(signals));
    EXPECT_GT(clean, 0);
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

// Every input that crashes or hangs the netCDF or HDF5 library (tests/fuzz/library_crashes)
// ends nc2rec at density 2 with one line naming the file and exit status 1; an old output stays as it was
// and no file is left, not even a core file.
TEST(InterchangeReliability, FilesThatCrashTheLibraryEndNc2recWithOneLine) {
  NEED_TOOLS_AND("ncdump");
  const std::string crashes = std::string(KORVAN_SOURCE_DIR) + "/tests/fuzz/library_crashes/nc_reader";
  const std::vector<std::string> files = entries(crashes);
  ASSERT_GE(files.size(), 10u);
  const std::string OLD = small_series(6, 1).bytes();
  for (const auto& f : files) {
    for (bool old : {true, false}) {
      SCOPED_TRACE(f + (old ? ", an old output" : ", no old output"));
      TempDir dir;
      testkit::write_file(dir.file("in.nc"), testkit::read_file(crashes + "/" + f));
      if (old) testkit::write_file(dir.file("out.dat"), OLD);
      const auto before = entries(dir.path());
      const auto t0 = Clock::now();
      // At density 2 a file whose damage reads as missing points (only a sanitizer build sees
      // some of these crash) is refused too, after every field was read.
      auto r = tool(dir, "nc2rec", {"--max-seconds=2", "--density=2", "in.nc", "t", "out.dat"});
      EXPECT_EQ(r.exit_status, 1);
      EXPECT_EQ(r.err.rfind("nc2rec: in.nc: ", 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_LT(Clock::now() - t0, std::chrono::seconds(30));
      EXPECT_EQ(entries(dir.path()), before);
      if (old) {
        EXPECT_EQ(testkit::read_file(dir.file("out.dat")), OLD);
      }
    }
  }
  // The endless loop, named as such, and the limits' options checked.
  TempDir dir;
  testkit::write_file(dir.file("in.nc"), testkit::read_file(crashes + "/hdf5-H5C_protect-hang.nc"));
  auto r = tool(dir, "nc2rec", {"--max-seconds", "1", "in.nc", "t", "out.dat"});
  EXPECT_EQ(r.err,
      "nc2rec: in.nc: reading it took more than 1 s of CPU time in the netCDF library (SIGXCPU, CPU time limit "
      "exceeded); --max-seconds raises the limit\n");
  for (const char* bad : {"--max-seconds=-1", "--max-seconds=x", "--max-memory=", "--max-memory=1e3"}) {
    SCOPED_TRACE(bad);
    r = tool(dir, "nc2rec", {bad, "in.nc", "t", "out.dat"});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_FALSE(testkit::file_exists(dir.file("out.dat")));
  }
  r = tool(dir, "nc2rec", {"--help"});
  for (const char* s : {"--max-memory MIB", "(default 2048; 0: no limit)", "--max-seconds S",
           "(default 5 plus 1 per MB of IN.nc; 0: no limit)", "128 times the input's"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s;
}

// The limits of the reading child, hit, are named with the option that raises them: the CPU
// time of a small file that sends the library into an endless loop is seconds, not minutes
// (5 s and 1 s per MB by default), and an allocation the library fails under the address-space
// limit is told as that limit, not as the library's "HDF error".
TEST(InterchangeReliability, Nc2recNamesTheLimitItHits) {
  NEED_TOOLS_AND("ncdump");
  TempDir dir;
  const std::string crashes = std::string(KORVAN_SOURCE_DIR) + "/tests/fuzz/library_crashes/nc_reader";
  testkit::write_file(dir.file("hang.nc"), testkit::read_file(crashes + "/hdf5-H5C_protect-hang.nc"));
  const std::uint64_t seconds = 5 + (testkit::read_file(dir.file("hang.nc")).size() + 999999) / 1000000;
  const auto t0 = Clock::now();
  auto r = tool(dir, "nc2rec", {"hang.nc", "t", "out.dat"});
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(60));
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "nc2rec: hang.nc: reading it took more than " + std::to_string(seconds) +
                       " s of CPU time in the netCDF library (SIGXCPU, CPU time limit exceeded); --max-seconds raises "
                       "the limit\n");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The tools leave the address-space limit out under the sanitizers (their shadow memory).
  std::printf("[ note     ] the memory limit's line is not shown in a sanitizer build\n");
  return;
#endif
  // One deflated chunk of 100 x 96 x 193 doubles: about 15 MB to inflate at once.
  auto py = shell(dir,
      "/usr/bin/python3 -c \"import netCDF4, numpy; d = netCDF4.Dataset('big.nc', 'w'); d.createDimension('time', "
      "None);"
      "d.createDimension('y', 96); d.createDimension('x', 193);"
      "v = d.createVariable('v', 'f8', ('time', 'y', 'x'), zlib=True, chunksizes=(100, 96, 193));"
      "v[0:100] = numpy.zeros((100, 96, 193)); d.close()\"");
  ASSERT_EQ(py.exit_status, 0) << "python3-netcdf4: " << py.err;
  r = tool(dir, "nc2rec", {"--max-memory=100", "--max-output=1000000000", "big.nc", "v", "out.dat"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err,
      "nc2rec: big.nc: reading it needs more than the 100 MiB of memory allowed (v: NetCDF: HDF error); "
      "--max-memory raises the limit\n");
  EXPECT_FALSE(testkit::file_exists(dir.file("out.dat")));
}

// A failed run leaves an old output byte for byte and no new file, and says why in one line
// naming the file and the system's reason; names are escaped as in the listing.
TEST(InterchangeReliability, FailuresLeaveTheOldOutputAndNameFileAndReason) {
  NEED_TOOLS_AND("ncdump");
  TempDir dir;
  RecordBytes two;  // two names of different steps: refused by rec2nc
  two.raw(small_series(6, 1).bytes()).raw(small_series(12, 2).bytes());
  RecordBytes pres;
  pres.label(testkit::label("GRID", 6, "PRES", 1, 2, 1, 0, 1)).doubles({1, 2});
  two.raw(pres.bytes());
  testkit::write_file(dir.file("two.dat"), two.bytes());
  write_series(dir.file("big.dat"), 4);
  // A packed pair whose first extreme (data word 1, after the label record and a marker) is NaN.
  ASSERT_EQ(
      shell(dir, testkit::tool_bin("sergen") + " nan.dat --sets 1 --levels 1 --density 2 >/dev/null").exit_status, 0);
  std::string nan = testkit::read_file(dir.file("nan.dat"));
  nan.replace(4 + 64 + 4 + 4, 8, std::string("\x7f\xf8\0\0\0\0\0\0", 8));
  testkit::write_file(dir.file("nan.dat"), nan);
  ASSERT_EQ(tool(dir, "rec2nc", {"big.dat", "big.nc"}).exit_status, 0);
  // A missing value at the second step: refused after the first field is written.
  const std::string cdl =
      "netcdf m { dimensions: time = 2; y = 1; x = 2; variables: double time(time); time:axis = \"T\"; "
      "double v(time, y, x); v:_FillValue = -9.0; data: time = 6, 12; v = 1, 2, 3, -9; }";
  testkit::write_file(dir.file("m.cdl"), cdl);
  ASSERT_EQ(shell(dir, "ncgen -k nc4 -o m.nc m.cdl").exit_status, 0);
  const std::string odd = "a\nb\x1b[2J";
  struct Case {
    const char* what;
    std::string command;  // run by sh in the directory
    std::string output;   // kept as OLD when it exists
    int status;
    std::string err;
  };
  const std::string rec2nc = testkit::tool_bin("rec2nc"), nc2rec = testkit::tool_bin("nc2rec");
  const std::string MISSING_AT_2 =
      "nc2rec: m.nc: v: 1 of 4 points is missing (_FillValue, missing_value or outside the valid range; the first "
      "at step 12, level 0): density 2 cannot hold them; --fill=VALUE writes them as VALUE, density 1 as NaN\n";
  const Case cases[] = {
      {"rec2nc refuses its input", rec2nc + " two.dat out.nc", "out.nc", 1,
          "rec2nc: two.dat: TEMP and PRES have different steps, and a netCDF file holds one time axis; convert one "
          "name at a time with --name; nothing written\n"},
      {"rec2nc past the file size limit", "ulimit -f 2000; trap '' XFSZ; " + rec2nc + " big.dat out.nc", "out.nc", 1,
          "rec2nc: out.nc: cannot complete: NetCDF: HDF error (File too large)\n"},
      {"rec2nc stopped by the file size limit", "ulimit -f 2000; exec " + rec2nc + " big.dat out.nc", "out.nc", 1,
          "rec2nc: out.nc: cannot complete: NetCDF: HDF error (File too large)\n"},
      {"rec2nc into a missing directory", rec2nc + " big.dat no/out.nc", "", 1,
          "rec2nc: no/out.nc: cannot look up its directory: No such file or directory\n"},
      {"rec2nc of a missing input named oddly", rec2nc + " '" + odd + "' out.nc", "out.nc", 1,
          "rec2nc: a\\nb\\x1B[2J: cannot open: No such file or directory; nothing written\n"},
      {"rec2nc of a pair with a NaN extreme", rec2nc + " nan.dat out.nc", "out.nc", 1,
          "rec2nc: nan.dat: pair 1 cannot be read: a packed record with a NaN or infinite extreme; nothing written\n"},
      {"nc2rec refuses a field after the first", nc2rec + " --density=2 m.nc v out.dat", "out.dat", 1, MISSING_AT_2},
      {"nc2rec refuses a field, no old output", nc2rec + " --density=2 m.nc v new.dat", "", 1, MISSING_AT_2},
      {"nc2rec past the file size limit", "ulimit -f 2000; trap '' XFSZ; " + nc2rec + " big.nc TEMP out.dat", "out.dat",
          1, "nc2rec: out.dat: cannot write: File too large\n"},
      {"nc2rec stopped by the file size limit", "ulimit -f 2000; exec " + nc2rec + " big.nc TEMP out.dat", "out.dat", 1,
          "nc2rec: out.dat: cannot write: File too large\n"},
      {"nc2rec into a missing directory", nc2rec + " big.nc TEMP no/out.dat", "", 1,
          "nc2rec: no/out.dat: cannot write: No such file or directory\n"},
      {"nc2rec of a missing input named oddly", nc2rec + " '" + odd + "' v out.dat", "out.dat", 1,
          "nc2rec: a\\nb\\x1B[2J: No such file or directory\n"},
      {"nc2rec of a variable named oddly", nc2rec + " m.nc '" + odd + "' out.dat", "out.dat", 1,
          "nc2rec: m.nc: no variable a\\nb\\x1B[2J\n"},
  };
  const std::string OLD = "old bytes\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.output.empty()) testkit::write_file(dir.file(c.output), OLD);
    const auto before = entries(dir.path());
    auto r = shell(dir, c.command);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(entries(dir.path()), before);
    if (!c.output.empty()) {
      EXPECT_EQ(testkit::read_file(dir.file(c.output)), OLD);
    }
  }
}

// Another user who may rename entries in the output's directory (no sticky bit there) watches
// it with inotify and, the moment a new entry appears, moves it aside and puts a link in its
// place: to root's private file, or, for a directory, to a directory of root's holding a
// private file of the output's name. rec2nc, run by root, must write into neither.
TEST(InterchangeReliability, AnotherUserSwappingTheNewFileHarmsNoFile) {
  NEED_TOOLS_AND("ncdump");
  testkit::Peer peer;
  std::string why;
  if (!testkit::second_user(peer, why)) GTEST_SKIP() << why;
  TempDir dir;
  const std::string shared = dir.file("shared"), vault = dir.file("vault"), secret = dir.file("secret");
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
  RecordBytes in;
  for (Word k = 1; k <= 20; ++k) in.raw(small_series(6 * k, static_cast<double>(k)).bytes());
  testkit::write_file(dir.file("in.dat"), in.bytes());
  const std::string OWN = "root's own\n";
  const int tries = 50;
  int victims = 0, swapped = 0, written = 0;
  for (int t = 0; t < tries; ++t) {
    SCOPED_TRACE("try " + std::to_string(t));
    for (const auto& e : entries(shared)) std::filesystem::remove_all(shared + "/" + e);
    for (const std::string& f : {secret, vault + "/out.nc"}) {
      testkit::write_file(f, OWN);
      ASSERT_EQ(chmod(f.c_str(), 0600), 0);
    }
    int ready[2], swaps[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe2(swaps, O_NONBLOCK), 0);
    std::fflush(nullptr);
    const pid_t other = fork();
    if (other == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(peer.gid) != 0 || setuid(peer.uid) != 0) _exit(126);
      const int fd = inotify_init1(IN_CLOEXEC);
      if (fd < 0 || inotify_add_watch(fd, shared.c_str(), IN_CREATE) < 0) _exit(125);
      if (write(ready[1], "r", 1) != 1) _exit(124);
      alignas(struct inotify_event) char events[4096];
      for (int n = 0;;) {
        const ssize_t got = read(fd, events, sizeof events);
        if (got <= 0) _exit(123);
        for (ssize_t at = 0; at < got;) {
          const auto* e = reinterpret_cast<const struct inotify_event*>(events + at);
          at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
          const std::string name = e->len ? e->name : "";
          if (name.find(".korvan-unfinished-") == std::string::npos) continue;
          const std::string entry = shared + "/" + name, swap = shared + "/swap";
          struct stat st;
          if (lstat(entry.c_str(), &st) != 0) continue;
          if (symlink(S_ISDIR(st.st_mode) ? vault.c_str() : secret.c_str(), swap.c_str()) != 0) continue;
          if (rename(entry.c_str(), (shared + "/moved-" + std::to_string(n++)).c_str()) == 0 &&
              rename(swap.c_str(), entry.c_str()) == 0 && write(swaps[1], "s", 1) != 1)
            _exit(122);
          unlink(swap.c_str());
        }
      }
    }
    close(ready[1]);
    close(swaps[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the other user cannot watch the directory";
    close(ready[0]);
    const auto r = testkit::run(testkit::tool_bin("rec2nc"), "rec2nc", {"in.dat", "shared/out.nc"}, dir.path());
    kill(other, SIGTERM);
    EXPECT_EQ(finish(other), 128 + SIGTERM) << "the other user's watch ended early";
    while (read(swaps[0], &c, 1) == 1) ++swapped;
    close(swaps[0]);
    bool harmed = false;
    for (const std::string& f : {secret, vault + "/out.nc"}) {
      struct stat st {};
      harmed = harmed || testkit::read_file(f) != OWN || lstat(f.c_str(), &st) != 0 || (st.st_mode & 07777) != 0600 ||
               st.st_uid != 0;
    }
    victims += harmed;
    EXPECT_FALSE(harmed) << r.err;
    if (r.exit_status == 0) {
      ++written;
      EXPECT_EQ(shell(dir, "ncdump -h shared/out.nc >/dev/null").exit_status, 0);
    } else {
      EXPECT_EQ(r.exit_status, 1) << r.err;
    }
  }
  std::printf(
      "[ figures  ] new entry swapped by another user at its creation (inotify): %d swaps in %d tries, "
      "%d victims, %d outputs written\n",
      swapped, tries, victims, written);
  EXPECT_GT(swapped, 0) << "the other user never swapped an entry";
  EXPECT_EQ(victims, 0);
}

// A classic-form netCDF file (classic, 64-bit offset, CDF5) cut at any byte is refused before
// anything is read: exit status 1, nothing written, and once the cut falls in the data, one
// line naming the size the header declares and the size the file has. The file: two record
// variables, a double time and 2 x 3 floats, of two records, so its last 64 bytes are data.
TEST(InterchangeReliability, Nc2recRefusesAClassicFileCutAtAnyByte) {
  NEED_TOOLS_AND("ncgen");
  const std::string cdl =
      "netcdf d { dimensions: time = UNLIMITED; y = 2; x = 3; variables: double time(time); time:axis = \"T\"; "
      "float v(time, y, x); data: time = 6, 12; v = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12; }";
  const std::size_t data_bytes = 2 * (8 + 6 * 4);
  const std::string nc2rec = testkit::tool_bin("nc2rec");
  for (const char* form : {"nc3", "nc6", "nc5"}) {
    SCOPED_TRACE(form);
    TempDir dir;
    testkit::write_file(dir.file("d.cdl"), cdl);
    ASSERT_EQ(shell(dir, std::string("ncgen -k ") + form + " -o d.nc d.cdl").exit_status, 0);
    const std::string whole = testkit::read_file(dir.file("d.nc"));
    ASSERT_EQ(tool(dir, "nc2rec", {"d.nc", "v", "out.dat"}).exit_status, 0);
    int refused = 0, named = 0;
    // Each cut in a directory of its own, eight runs at a time.
    for (std::size_t from = 0; from < whole.size(); from += 8) {
      std::vector<std::pair<std::size_t, pid_t>> runs;
      for (std::size_t n = from; n < std::min(whole.size(), from + 8); ++n) {
        const std::string sub = dir.file("cut" + std::to_string(n));
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        testkit::write_file(sub + "/cut.nc", whole.substr(0, n));
        runs.emplace_back(n, start(nc2rec, {"cut.nc", "v", "out.dat"}, sub));
      }
      for (const auto& [n, pid] : runs) {
        SCOPED_TRACE("cut at byte " + std::to_string(n));
        const std::string sub = dir.file("cut" + std::to_string(n));
        const int status = finish(pid);
        const std::string err = testkit::read_file(sub + "/err.txt");
        refused += status == 1;
        EXPECT_EQ(status, 1) << err;
        EXPECT_FALSE(testkit::file_exists(sub + "/out.dat"));
        EXPECT_EQ(err.rfind("nc2rec: cut.nc", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        if (n >= whole.size() - data_bytes) {
          named += err == "nc2rec: cut.nc: the file is cut: the data its header declares needs " +
                              std::to_string(whole.size()) + " bytes, the file has " + std::to_string(n) + "\n";
          EXPECT_EQ(err, "nc2rec: cut.nc: the file is cut: the data its header declares needs " +
                             std::to_string(whole.size()) + " bytes, the file has " + std::to_string(n) + "\n");
        }
        std::filesystem::remove_all(sub);
      }
    }
    std::printf(
        "[ figures  ] %s file of %zu bytes cut at every byte: %d refused, %d of the %zu cuts in the data "
        "named as cut\n",
        form, whole.size(), refused, named, data_bytes);
  }
}

// One bound on the record file, compressed input or not: 128 times the input plus 1 MiB. A
// deflated variable of zeros would otherwise write thousands of times its size.
TEST(InterchangeReliability, Nc2recOutputBoundHoldsForCompressedInput) {
  NEED_TOOLS_AND("ncdump");
  TempDir dir;
  auto py = shell(dir,
      "/usr/bin/python3 -c \"import netCDF4, numpy; d = netCDF4.Dataset('z.nc', 'w'); d.createDimension('time', None);"
      "d.createDimension('y', 96); d.createDimension('x', 193);"
      "v = d.createVariable('v', 'f8', ('time', 'y', 'x'), zlib=True, chunksizes=(1, 96, 193));"
      "v[0:100] = numpy.zeros((100, 96, 193)); d.close()\"");
  ASSERT_EQ(py.exit_status, 0) << "python3-netcdf4: " << py.err;
  const auto size = static_cast<long long>(testkit::read_file(dir.file("z.nc")).size());
  const long long output = 100 * (96 + 8 * 193 * 96);
  ASSERT_GT(output, 128 * size + 1048576);
  ASSERT_LT(output, 2048 * size);
  auto r = tool(dir, "nc2rec", {"z.nc", "v", "out.dat"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "nc2rec: z.nc: v: the record file would take about " + std::to_string(output) +
                       " bytes, more than the " + std::to_string(128 * size + 1048576) +
                       " allowed for this input (--max-output raises it)\n");
  EXPECT_FALSE(testkit::file_exists(dir.file("out.dat")));
  r = tool(dir, "nc2rec", {"--max-output=" + std::to_string(output), "z.nc", "v", "out.dat"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // Two markers and 8 words of label, 4 bytes per marker, and the values: below the estimate.
  EXPECT_EQ(testkit::read_file(dir.file("out.dat")).size(), static_cast<std::size_t>(100 * (80 + 8 * 193 * 96)));
}

}  // namespace
}  // namespace korvan
