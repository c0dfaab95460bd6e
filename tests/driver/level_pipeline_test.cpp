// korvan's run in-process on several threads: once it has ended, no thread of the run is
// left, so the process can fork and the child can run again at once; the run gives the
// same output as on one thread; a library thread that prints is a fault that ends the process.
#include "driver/level_pipeline.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/listing.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "platform/units.h"
#include "support/testkit.h"
#include "termination/ending.h"

namespace korvan {
namespace {

struct Ended {
  int status;
};

void on_end(int status, bool in_trap) {
  if (in_trap) _exit(99);  // no trap in these series
  throw Ended{status};
}

// korvan IN OUT LST on `threads` threads, in this process; the exit status it would have had.
int run_in_process(const testkit::TempDir& dir, const char* threads) {
  ::setenv("KORVAN_THREADS", threads, 1);
  std::string args[4] = {"korvan", dir.file("in.dat"), dir.file("out.dat"), dir.file("lst")};
  char* argv[5];
  for (int i = 0; i < 4; ++i) argv[i] = args[i].data();
  argv[4] = nullptr;
  ::unlink(args[2].c_str());
  ::unlink(args[3].c_str());
  int status = -1;
  set_termination_hook(on_end);
  try {
    run_korvan(4, argv);
  } catch (const Ended& end) {
    status = end.status;
  }
  set_termination_hook(nullptr);
  stop_pending_work();
  units_close_all(nullptr);
  ::unsetenv("KORVAN_THREADS");
  return status;
}

// Six sets of twelve levels at density 2, so records are in flight when each set ends.
void write_series(const testkit::TempDir& dir) {
  testkit::RecordBytes in;
  for (Word set = 1; set <= 6; ++set)
    for (Word l = 1; l <= 12; ++l) {
      std::vector<double> v(400);
      for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<double>(set * 1000 + l * 10) + static_cast<double>(i);
      in.label(testkit::label("GRID", set, "TEMP", l, 20, 20, 0, 1)).doubles(v);
    }
  testkit::write_file(dir.file("in.dat"), in.bytes());
}

TEST(LevelPipeline, NoThreadOutlivesARunAndAForkedChildRunsAgain) {
  testkit::TempDir dir;
  write_series(dir);
  ASSERT_EQ(run_in_process(dir, "1"), 0);
  const std::string serial = testkit::read_file(dir.file("out.dat"));
  ASSERT_EQ(run_in_process(dir, "4"), 0);
  EXPECT_EQ(testkit::read_file(dir.file("out.dat")), serial);
  EXPECT_EQ(library_threads_alive(), 0) << "a thread of the run is still alive";

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int status = run_in_process(dir, "3");
    _exit(status == 0 && testkit::read_file(dir.file("out.dat")) == serial ? 0 : 1);
  }
  // 0: the child exited normally with status 0 within 10 s (-1: it had to be killed).
  EXPECT_EQ(testkit::wait_for(child, std::chrono::seconds(10)), 0);
}

// Workers and the writer never print a line nor end the run: a library thread that reaches
// a line while the pipeline runs ends the process at once, naming the fault.
void* print_a_line(void*) {
  emit_line("0A LINE FROM A WORKER");
  return nullptr;
}

TEST(LevelPipelineDeathTest, ALibraryThreadThatPrintsEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        set_fp_environment();
        if (!LevelPipeline::start(3, 4, 12)) std::exit(3);
        pthread_t thread;
        if (!start_thread(thread, print_a_line, nullptr)) std::exit(4);
        pthread_join(thread, nullptr);
      },
      "internal error: a worker thread printed a line or ended the run");
}

}  // namespace
}  // namespace korvan
