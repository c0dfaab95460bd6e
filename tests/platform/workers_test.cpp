// Worker threads: every submitted slot's job runs once, and a floating-point trap inside a
// job (the run's traps hold on the workers too) is reported for that slot instead of ending
// the process; each start takes its own job, the queue takes a slot once, a stop joins every
// worker (so a fork after it is safe), and a signal sent to the process is handled on the
// thread that started them.
#include "platform/workers.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/handoff.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "support/testkit.h"
#include "termination/ending.h"

namespace korvan {
namespace {

std::atomic<int> runs[8];
volatile double big = 1e308;
volatile double result = 0;

// Slots 0 to 5 count their runs; slot 6 overflows, slot 7 divides by zero.
void job(void*, int slot) {
  if (slot == 6) result = big * 10.0;
  if (slot == 7) result = 1.0 / (big - big);
  runs[slot].fetch_add(1);
}

TEST(Workers, EveryJobRunsOnceAndTrapsAreReportedPerSlot) {
  WorkerPool pool;
  set_fp_environment();
  ASSERT_EQ(pool.start(3, job, nullptr), 3);
  // Four rounds with the workers and the waiter sleeping at once, four watching first.
  for (int round = 0; round < 8; ++round) {
    set_handoff_watch(round >= 4);
    for (int slot = 0; slot < 8; ++slot) pool.submit(slot);
    for (int slot = 0; slot < 8; ++slot) {
      int fault = 0;
      const bool finished = pool.wait(slot, fault);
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
  pool.stop();
  for (int slot = 0; slot < 6; ++slot) EXPECT_EQ(runs[slot].load(), 8) << "slot " << slot;
  // A trapped job never reached its count: the trap left it at the faulting operation.
  EXPECT_EQ(runs[6].load(), 0);
  EXPECT_EQ(runs[7].load(), 0);
}

// Quiescing waits for every job still queued or running; their results stay for the waits.
TEST(Workers, QuiesceWaitsForEveryJobInFlight) {
  WorkerPool pool;
  set_fp_environment();
  ASSERT_EQ(pool.start(3, job, nullptr), 3);
  const int before = runs[0].load() + runs[1].load() + runs[2].load();
  for (int slot = 0; slot < 3; ++slot) pool.submit(slot);
  pool.quiesce();
  EXPECT_EQ(runs[0].load() + runs[1].load() + runs[2].load(), before + 3);
  for (int slot = 0; slot < 3; ++slot) {
    int fault = 0;
    EXPECT_TRUE(pool.wait(slot, fault));
  }
  pool.stop();
}

std::atomic<int> second_job_runs{0};
void second_job(void*, int) { second_job_runs.fetch_add(1); }

// Each start runs the job it was given; a stop leaves no worker alive and every slot free.
TEST(Workers, EachStartTakesItsJobAndAStopJoinsEveryWorker) {
  WorkerPool pool;
  set_fp_environment();
  ASSERT_EQ(library_threads_alive(), 0);
  ASSERT_EQ(pool.start(3, job, nullptr), 3);
  EXPECT_EQ(pool.start(2, second_job, nullptr), 0) << "a second start before the stop";
  EXPECT_EQ(library_threads_alive(), 3);
  const int first = runs[0].load();
  for (int slot = 0; slot < 3; ++slot) ASSERT_TRUE(pool.submit(slot));
  pool.stop();  // waits for the queued jobs
  EXPECT_EQ(runs[0].load(), first + 1);
  EXPECT_EQ(library_threads_alive(), 0);
  EXPECT_EQ(pool.workers(), 0);
  EXPECT_FALSE(pool.submit(0)) << "no worker runs";

  ASSERT_EQ(pool.start(2, second_job, nullptr), 2);
  for (int slot = 0; slot < 4; ++slot) ASSERT_TRUE(pool.submit(slot));
  for (int slot = 0; slot < 4; ++slot) {
    int fault = 0;
    EXPECT_TRUE(pool.wait(slot, fault));
  }
  EXPECT_EQ(second_job_runs.load(), 4);
  EXPECT_EQ(runs[0].load(), first + 1) << "the first start's job ran again";
  pool.stop();
  EXPECT_EQ(library_threads_alive(), 0);
}

// Each job gets its pool's context; two pools run side by side, and a pool that goes out
// of scope joins its workers.
void count_into(void* counts, int slot) { static_cast<std::atomic<int>*>(counts)[slot].fetch_add(1); }

TEST(Workers, TwoPoolsRunSideBySideAndADestroyedPoolLeavesNoWorker) {
  set_fp_environment();
  ASSERT_EQ(library_threads_alive(), 0);
  std::atomic<int> a[4] = {}, b[4] = {};
  {
    WorkerPool first, second;
    ASSERT_EQ(first.start(2, count_into, a), 2);
    ASSERT_EQ(second.start(3, count_into, b), 3);
    EXPECT_EQ(library_threads_alive(), 5);
    for (int slot = 0; slot < 4; ++slot) {
      ASSERT_TRUE(first.submit(slot));
      if (slot % 2 == 0) {
        ASSERT_TRUE(second.submit(slot));
      }
    }
    for (int slot = 0; slot < 4; ++slot) {
      int fault = 0;
      EXPECT_TRUE(first.wait(slot, fault));
    }
  }
  EXPECT_EQ(library_threads_alive(), 0);
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(a[slot].load(), 1) << slot;
    EXPECT_EQ(b[slot].load(), slot % 2 == 0 ? 1 : 0) << slot;
  }
}

std::atomic<bool> release{false};
void held_job(void*, int) {
  while (!release.load()) sched_yield();
}

// A slot is queued once until it is waited for, and slots outside the table are refused, so
// the queue never holds more than its MAX_SLOTS entries.
TEST(Workers, TheQueueRefusesASlotTwiceAndSlotsOutOfRange) {
  WorkerPool pool;
  set_fp_environment();
  release = false;
  ASSERT_EQ(pool.start(1, held_job, nullptr), 1);
  for (int slot = 0; slot < MAX_SLOTS; ++slot) ASSERT_TRUE(pool.submit(slot)) << slot;
  EXPECT_FALSE(pool.submit(5)) << "queued already";
  EXPECT_FALSE(pool.submit(-1));
  EXPECT_FALSE(pool.submit(MAX_SLOTS));
  release = true;
  for (int slot = 0; slot < MAX_SLOTS; ++slot) {
    int fault = 0;
    EXPECT_TRUE(pool.wait(slot, fault));
  }
  EXPECT_TRUE(pool.submit(5)) << "free again once waited for";
  pool.stop();
}

// After a run no worker is left holding a lock or waited for: a child forked then starts
// and stops its own workers and exits at once.
TEST(Workers, AForkAfterARunGoesOn) {
  WorkerPool pool;
  set_fp_environment();
  ASSERT_EQ(pool.start(3, second_job, nullptr), 3);
  for (int slot = 0; slot < 8; ++slot) ASSERT_TRUE(pool.submit(slot));
  pool.stop();
  ASSERT_EQ(library_threads_alive(), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (pool.start(2, second_job, nullptr) != 2) _exit(2);
    for (int slot = 0; slot < 4; ++slot)
      if (!pool.submit(slot)) _exit(3);
    for (int slot = 0; slot < 4; ++slot) {
      int fault = 0;
      if (!pool.wait(slot, fault)) _exit(4);
    }
    pool.stop();
    _exit(library_threads_alive() == 0 ? 0 : 5);
  }
  // 0: the child exited normally with status 0 within 10 s (-1: it had to be killed).
  EXPECT_EQ(testkit::wait_for(child, std::chrono::seconds(10)), 0);
}

std::atomic<int> handled{0};
std::atomic<int> handled_elsewhere{0};
pthread_t handler_thread;
void on_signal(int) {
  if (pthread_equal(pthread_self(), handler_thread)) {
    handled.fetch_add(1);
  } else {
    handled_elsewhere.fetch_add(1);
  }
}

// Every ending signal sent to the process while the workers run (and sit in their jobs) is
// handled on the thread that started them: the workers hold them blocked from birth.
TEST(Workers, ASignalToTheProcessLandsOnTheStartingThread) {
  WorkerPool pool;
  set_fp_environment();
  handler_thread = pthread_self();
  struct sigaction action {
  }, previous[std::size(ENDING_SIGNALS)];
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) sigaction(ENDING_SIGNALS[i], &action, &previous[i]);
  release = false;
  ASSERT_EQ(pool.start(3, held_job, nullptr), 3);
  for (int slot = 0; slot < 3; ++slot) ASSERT_TRUE(pool.submit(slot));
  // The starting thread blocks them too while it sends, so the kernel must pick a thread:
  // only this one may take them once it unblocks them.
  sigset_t ending, old;
  sigemptyset(&ending);
  for (int sig : ENDING_SIGNALS) sigaddset(&ending, sig);
  int sent = 0;
  for (int round = 0; round < 50; ++round) {
    pthread_sigmask(SIG_BLOCK, &ending, &old);
    for (int sig : ENDING_SIGNALS) {
      kill(getpid(), sig);
      ++sent;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    const timespec pause{0, 100000};
    nanosleep(&pause, nullptr);
  }
  release = true;
  pool.stop();
  for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) sigaction(ENDING_SIGNALS[i], &previous[i], nullptr);
  EXPECT_EQ(handled_elsewhere.load(), 0);
  EXPECT_EQ(handled.load(), sent);
}

// The runnable tasks of the machine count the caller; the free processors are at least one
// and at most those it may run on.
TEST(Workers, FreeProcessorsAreBetweenOneAndTheAffinity) {
  EXPECT_GE(tasks_runnable(), 1);
  const int free = cores_free();
  EXPECT_GE(free, 1);
  EXPECT_LE(free, cores_available());
  EXPECT_LE(default_threads(), DEFAULT_CAP);
}

// A thread of the library starts with every asynchronous signal blocked (the faults of its
// own instructions excepted) and knows itself as such.
void* report_mask(void* mask) {
  pthread_sigmask(SIG_BLOCK, nullptr, static_cast<sigset_t*>(mask));
  return on_library_thread() ? mask : nullptr;
}

TEST(Workers, ALibraryThreadIsBornWithTheEndingSignalsBlocked) {
  sigset_t mask;
  sigemptyset(&mask);
  pthread_t thread;
  ASSERT_TRUE(start_thread(thread, report_mask, &mask));
  void* returned = nullptr;
  pthread_join(thread, &returned);
  EXPECT_EQ(returned, &mask);
  for (int sig : ENDING_SIGNALS) EXPECT_EQ(sigismember(&mask, sig), 1) << sig;
  EXPECT_EQ(sigismember(&mask, SIGFPE), 0);
  EXPECT_FALSE(on_library_thread());
  sigset_t own;
  pthread_sigmask(SIG_BLOCK, nullptr, &own);
  EXPECT_EQ(sigismember(&own, SIGTERM), 0) << "the starting thread's mask is put back";
}

// The count its caller chose (korvan's driver reads KORVAN_THREADS), else the default.
TEST(Workers, ThreadCountChosenOrTheDefault) {
  // The default follows the processors free at the moment: between 1 and DEFAULT_CAP.
  set_threads_wanted(0);
  EXPECT_GE(threads_wanted(), 1);
  EXPECT_LE(threads_wanted(), DEFAULT_CAP);
  for (const int n : {1, 2, MAX_THREADS}) {
    set_threads_wanted(n);
    EXPECT_EQ(threads_wanted(), n);
  }
  for (const int n : {-1, MAX_THREADS + 1}) {
    set_threads_wanted(n);
    EXPECT_TRUE(threads_wanted() >= 1 && threads_wanted() <= DEFAULT_CAP) << n;
  }
  set_threads_wanted(0);
}

}  // namespace
}  // namespace korvan
