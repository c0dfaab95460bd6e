// The process: arguments, the floating-point environment and the abnormal ends.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <bit>
#include <cfloat>
#include <cstdint>

#include "platform/listing.h"
#include "platform/syscalls.h"
#include "platform/units.h"
#include "support/testkit.h"

namespace korvan {
namespace {

bool aborts(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT; }

TEST(Arguments, CommandNameAndPositions) {
  char a0[] = "./bin/korvan", a1[] = "in.dat", a2[] = "";
  char* argv[] = {a0, a1, a2, nullptr};
  set_arguments(3, argv);
  EXPECT_EQ(argument_count(), 2);
  EXPECT_EQ(argument(0), "./bin/korvan");
  EXPECT_EQ(argument(1), "in.dat");
  EXPECT_EQ(argument(2), "");
  EXPECT_EQ(argument(3), "");
  EXPECT_EQ(argument(-1), "");
}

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

TEST(FpEnvironmentDeathTest, UnderflowDoesNotTrapAndSubnormalsAreKept) {
  EXPECT_EXIT(
      {
        set_fp_environment();
        volatile double tiny = DBL_MIN;
        volatile double half = tiny / 2.0;
        volatile double inexact = g_one / 3.0;
        (void)inexact;
        std::exit(std::bit_cast<std::uint64_t>(static_cast<double>(half)) == 0x0008000000000000ULL ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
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

TEST(IoFailureDeathTest, NamesFileAndReason) {
  EXPECT_EXIT(io_failure(11, "in.dat", "cannot open", EISDIR), aborts,
      "^abort: cannot open in\\.dat \\(unit 11\\): Is a directory\n$");
}

}  // namespace
}  // namespace korvan
