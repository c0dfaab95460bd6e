// The ends of a run: a floating-point trap, the abnormal end, the exit with late failures,
// the I/O diagnostic, and the trap-time write-out of a file being replaced.
#include "termination/ending.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <filesystem>
#include <iterator>
#include <string>

#include "platform/process.h"
#include "platform/syscalls.h"
#include "platform/units.h"
#include "support/testkit.h"

namespace korvan {
namespace {

bool aborts(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT; }

volatile double g_zero = 0.0, g_one = 1.0, g_big = DBL_MAX;

TEST(FpEnvironmentDeathTest, TrapsEndByAbortAfterFlushingTheListing) {
  struct Case {
    const char* fault;
    double (*op)();
  };
  const Case cases[] = {
      {"invalid operation", [] { return g_zero / g_zero; }},
      {"division by zero", [] { return g_one / g_zero; }},
      {"overflow", [] { return g_big * 2.0; }},
  };
  for (const auto& c : cases) {
    testkit::TempDir dir;
    std::string listing = dir.file("run.lst");
    EXPECT_EXIT(
        {
          unit_open(6, listing, Form::formatted, OpenStatus::unknown);
          emit_line("0BEFORE THE TRAP");
          set_fp_environment();
          volatile double r = c.op();
          (void)r;
          emit_line("0NOT REACHED");
        },
        aborts, std::string("^korvan: floating-point trap: ") + c.fault + "\n$");
    EXPECT_EQ(testkit::read_file(listing), "0BEFORE THE TRAP\n");
  }
}

TEST(AbortRunDeathTest, NoticeOnStandardErrorAndAbortSignal) {
  EXPECT_EXIT(abort_run("unit 11 cannot be read"), aborts, "^abort: unit 11 cannot be read\n$");
}

TEST(StopRunDeathTest, ExitStatusAndLateFailures) {
  EXPECT_EXIT(stop_run(0), ::testing::ExitedWithCode(0), "^$");
  EXPECT_EXIT(stop_run(3), ::testing::ExitedWithCode(3), "^$");
  testkit::TempDir dir;
  std::string path = dir.file("out.dat");
  EXPECT_EXIT(
      {
        unit_open(12, path, Form::unformatted, OpenStatus::unknown);
        const Word w[1] = {1};
        unit_write_record(12, w);
        syscalls().write = [](int fd, const void* buf, size_t n) -> ssize_t {
          if (fd == 2) return ::write(fd, buf, n);  // the messages still reach standard error
          errno = ENOSPC;
          return -1;
        };
        stop_run(0);
      },
      aborts,
      "^korvan: [^\n]*out\\.dat \\(unit 12\\): cannot write: No space left on device; the file is left as it was\n"
      "(korvan: standard output[^\n]*\n)?abort: ");
}

// A signal's line names the program, and says what became of the output: the unfinished file
// removed, or, once the whole output was moved into place, that it is there.
TEST(EndBySignalDeathTest, SaysWhatBecameOfTheOutput) {
  const auto by = [](int sig) { return [sig](int status) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }; };
  testkit::TempDir dir;
  const std::string path = dir.file("out.dat");
  EXPECT_EXIT(
      {
        catch_termination_signals("tool");
        unit_open(12, path, Form::unformatted, OpenStatus::unknown);
        const Word w[1] = {1};
        unit_write_record(12, w);
        unit_flush(12);
        end_by_signal(SIGUSR1);
      },
      by(SIGUSR1), "^tool: ended by SIGUSR1: unfinished output removed, older files left as they were\n$");
  EXPECT_EXIT(
      {
        unit_open(12, path, Form::unformatted, OpenStatus::unknown);
        const Word w[1] = {1};
        unit_write_record(12, w);
        unit_close(12);
        end_by_signal(SIGTERM);
      },
      by(SIGTERM), "^korvan: ended by SIGTERM after its output was complete: " + path + " is whole and in place\n$");
  EXPECT_EQ(testkit::directory_entries(dir.path()), std::vector<std::string>{"out.dat"});
}

TEST(IoFailureDeathTest, NamesFileAndReason) {
  EXPECT_EXIT(io_failure(11, "in.dat", "cannot open", EISDIR), aborts,
      "^abort: cannot open in\\.dat \\(unit 11\\): Is a directory\n$");
}

// A trap writes out the output being replaced and moves it into place; when that write-out
// fails (injected through the seam, as every call of the trap-time flush goes), the new file
// is removed and the old output stays as it was.
TEST(FpEnvironmentDeathTest, TrapTimeWriteOutMovesTheOutputOrLeavesTheOldOne) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "write-out fails" : "write-out succeeds");
    testkit::TempDir dir;
    const std::string out = dir.file("out.dat");
    const std::string old = testkit::RecordBytes().record({1}).bytes();
    testkit::write_file(out, old);
    EXPECT_EXIT(
        {
          unit_open(12, out, Form::unformatted, OpenStatus::unknown);
          const Word w[1] = {7};
          unit_write_record(12, w);
          if (fails) {
            syscalls().write = [](int fd, const void* buf, size_t n) -> ssize_t {
              if (fd == 2) return ::write(fd, buf, n);
              errno = EIO;
              return -1;
            };
          }
          end_on_fp_trap(FPE_FLTDIV);
        },
        aborts, "^korvan: floating-point trap: division by zero\n$");
    EXPECT_EQ(testkit::read_file(out), fails ? old : testkit::RecordBytes().record({7}).bytes());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
  }
}

}  // namespace
}  // namespace korvan
