// The reading child of the netCDF tools: what comes back through the pipe, and how each way
// a child can end (done, refused, crashed, out of CPU time or memory) is told.
#include "inspect/ncchild.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace korvan::inspect {
namespace {

// Reads every frame; true at the 'D' frame, false with the text of an 'E' frame.
bool collect(FrameReader& in, std::string& error, std::vector<std::string>& got) {
  char tag = 0;
  std::string bytes;
  while (in.get(tag, bytes)) {
    if (tag == 'E') {
      error = bytes;
      return false;
    }
    if (tag == 'D') return true;
    got.push_back(bytes);
  }
  return false;
}

TEST(ReadingChild, SendsItsResultsBackThroughThePipe) {
  std::vector<std::string> got;
  std::string error;
  const std::string big(3 << 20, 'x');  // beyond a pipe's buffer: the child waits on the parent
  Packer p;
  p.u64(42).i64(-7).text("TEMP");
  const bool ok = run_reading_job(
      ChildLimits{}, "the library",
      [&](FrameWriter& w) { return w.put('V', p.bytes()) && w.put('V', big) && w.put('D') ? 0 : 1; },
      [&](FrameReader& r, std::string& e) { return collect(r, e, got); }, error);
  ASSERT_TRUE(ok) << error;
  ASSERT_EQ(got.size(), 2u);
  Unpacker u(got[0]);
  std::uint64_t a = 0;
  std::int64_t b = 0;
  std::string t;
  EXPECT_TRUE(u.u64(a) && u.i64(b) && u.text(t) && u.done());
  EXPECT_EQ(a, 42u);
  EXPECT_EQ(b, -7);
  EXPECT_EQ(t, "TEMP");
  EXPECT_EQ(got[1], big);
  EXPECT_FALSE(Unpacker("abc").u64(a));
}

TEST(ReadingChild, EachEndIsToldInOneReason) {
  struct Case {
    const char* what;
    ChildLimits limits;
    int (*job)(FrameWriter&);
    std::string error;  // the start of the reason
  };
  const Case cases[] = {
      {"a refusal the child sends", {}, [](FrameWriter& w) { return w.put('E', "no variable t"), 1; }, "no variable t"},
      {"a crash", {}, [](FrameWriter&) { return raise(SIGSEGV), 0; },
          "the library crashed while reading it (SIGSEGV, Segmentation fault)"},
      {"an abort after the frames began", {}, [](FrameWriter& w) { return w.put('V', "x"), abort(), 0; },
          "the library crashed while reading it (SIGABRT, Aborted)"},
      {"an endless loop", {0, 1},
          [](FrameWriter&) -> int {
            volatile unsigned long n = 0;
            for (;;) n = static_cast<unsigned long>(n) + 1;
          },
          "reading it took more than 1 s of CPU time in the library (SIGXCPU, CPU time limit exceeded); "
          "--max-seconds raises the limit"},
      {"an allocation beyond the memory limit", {64, 0},
          [](FrameWriter&) {
            std::vector<char> v(std::size_t{1} << 30, 'x');
            return static_cast<int>(v[12345]) - 'x';
          },
          "reading it needs more than the 64 MiB of memory allowed; --max-memory raises the limit"},
      {"a crash under a memory limit", {64, 0}, [](FrameWriter&) { return abort(), 0; },
          "the library crashed while reading it (SIGABRT, Aborted), under a limit of 64 MiB of memory, most likely "
          "the cause: --max-memory raises the limit (0: none)"},
      {"an exit without the last frame", {}, [](FrameWriter&) { return 0; },
          "the reading process ended early (exit status 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.limits.max_memory_mib && !memory_limit_enforced()) continue;
    std::vector<std::string> got;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(run_reading_job(
        c.limits, "the library", c.job, [&](FrameReader& r, std::string& e) { return collect(r, e, got); }, error));
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

// A parent that refuses what it reads stops the child at once, however long it would run.
TEST(ReadingChild, ARefusalOfTheParentEndsTheChild) {
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_reading_job(
      ChildLimits{}, "the library",
      [](FrameWriter& w) {
        w.put('V', "first");
        sleep(30);
        return 0;
      },
      [](FrameReader& r, std::string& e) {
        char tag = 0;
        std::string bytes;
        r.get(tag, bytes);
        e = "refused " + bytes;
        return false;
      },
      error));
  EXPECT_EQ(error, "refused first");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace korvan::inspect
