// The process: arguments and the floating-point environment.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <bit>
#include <cfloat>
#include <cstdint>

#include "support/testkit.h"
#include "termination/ending.h"

namespace korvan {
namespace {

TEST(Arguments, CommandNameAndPositions) {
  char a0[] = "./bin/korvan", a1[] = "in.dat", a2[] = "";
  char* argv[] = {a0, a1, a2, nullptr};
  set_arguments(3, argv);
  // The command name is not counted: three entries make two arguments.
  EXPECT_EQ(argument_count(), 2);
  EXPECT_EQ(argument(0), "./bin/korvan");
  EXPECT_EQ(argument(1), "in.dat");
  EXPECT_EQ(argument(2), "");
  // Positions outside the list also give empty text, so only the count tells them from the empty
  // argument 2.
  EXPECT_EQ(argument(3), "");
  EXPECT_EQ(argument(-1), "");
}

// Volatile operands keep the divisions at run time, under the environment being tested.
volatile double g_zero = 0.0, g_one = 1.0, g_big = DBL_MAX;

// The child process keeps the changed environment out of other tests; a trap would end it by
// signal, and a half flushed to zero would exit 1.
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

}  // namespace
}  // namespace korvan
