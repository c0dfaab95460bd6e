// Worker threads: every submitted slot's job runs once, and a floating-point trap inside a
// job (the run's traps hold on the workers too) is reported for that slot instead of ending
// the process.
#include "platform/workers.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>

#include "platform/handoff.h"
#include "platform/process.h"

namespace korvan {
namespace {

std::atomic<int> runs[8];
volatile double big = 1e308;
volatile double result = 0;

// Slots 0 to 5 count their runs; slot 6 overflows, slot 7 divides by zero.
void job(int slot) {
  if (slot == 6) result = big * 10.0;
  if (slot == 7) result = 1.0 / (big - big);
  runs[slot].fetch_add(1);
}

TEST(Workers, EveryJobRunsOnceAndTrapsAreReportedPerSlot) {
  set_fp_environment();
  ASSERT_EQ(workers_start(3, job), 3);
  // Four rounds with the workers and the waiter sleeping at once, four watching first.
  for (int round = 0; round < 8; ++round) {
    set_handoff_watch(round >= 4);
    for (int slot = 0; slot < 8; ++slot) workers_submit(slot);
    for (int slot = 0; slot < 8; ++slot) {
      int fault = 0;
      const bool finished = workers_wait(slot, fault);
      EXPECT_EQ(finished, slot < 6) << "slot " << slot;
      if (slot == 6) {
        EXPECT_EQ(fault, FPE_FLTOVF);
      }
      if (slot == 7) {
        EXPECT_EQ(fault, FPE_FLTDIV);
      }
    }
  }
  set_handoff_watch(false);
  for (int slot = 0; slot < 6; ++slot) EXPECT_EQ(runs[slot].load(), 8) << "slot " << slot;
  // A trapped job never reached its count: the trap left it at the faulting operation.
  EXPECT_EQ(runs[6].load(), 0);
  EXPECT_EQ(runs[7].load(), 0);
}

// Quiescing waits for every job still queued or running; their results stay for the waits.
TEST(Workers, QuiesceWaitsForEveryJobInFlight) {
  set_fp_environment();
  ASSERT_EQ(workers_start(3, job), 3);
  const int before = runs[0].load() + runs[1].load() + runs[2].load();
  for (int slot = 0; slot < 3; ++slot) workers_submit(slot);
  workers_quiesce();
  EXPECT_EQ(runs[0].load() + runs[1].load() + runs[2].load(), before + 3);
  for (int slot = 0; slot < 3; ++slot) {
    int fault = 0;
    EXPECT_TRUE(workers_wait(slot, fault));
  }
}

// The count its caller chose (korvan's driver reads KORVAN_THREADS), else the default.
TEST(Workers, ThreadCountChosenOrTheDefault) {
  set_threads_wanted(0);
  const int fallback = threads_wanted();
  EXPECT_EQ(fallback, std::min(cores_available(), DEFAULT_CAP));
  for (const int n : {1, 2, MAX_THREADS}) {
    set_threads_wanted(n);
    EXPECT_EQ(threads_wanted(), n);
  }
  for (const int n : {-1, MAX_THREADS + 1}) {
    set_threads_wanted(n);
    EXPECT_EQ(threads_wanted(), fallback) << n;
  }
  set_threads_wanted(0);
}

}  // namespace
}  // namespace korvan
