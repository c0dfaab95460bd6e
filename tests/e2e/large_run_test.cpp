// A run over an input of several gigabytes, made in the test's temporary directory only
// when KORVAN_LARGE_TESTS is set (it needs about 9 GB of disk and a minute or two). The run
// must complete with its peak memory bounded by korvan's fixed storage and the I/O blocks
// of its units, whatever the size of the file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/level_pipeline.h"
#include "e2e/support.h"
#include "records/format.h"

namespace korvan {
namespace {

using namespace e2e;

constexpr Word LEVELS = MAXLEV;
constexpr std::uint64_t GIB = std::uint64_t{1} << 30;

// korvan's fixed storage: the record buffer, the accumulator and the field of one record.
constexpr std::uint64_t FIXED = (8 + MAXX) * 8 + (LEVELS * MAXX + MAXX) * 8;
// One block (256 KiB, counted as 1 MiB) for each of units 6, 11 and 12.
constexpr std::uint64_t IO_BLOCKS = 3 * (std::uint64_t{1} << 20);
// The records in flight on the worker threads: a record buffer and a field each.
constexpr std::uint64_t PIPELINE = PIPELINE_SLOTS * (8 + 2 * MAXX) * 8;
// The program itself: code, the C++ run-time, the stacks and the unit table.
constexpr std::uint64_t PROGRAM = 16 * (std::uint64_t{1} << 20);

TEST(KorvanLargeRun, SeveralGigabytesInBoundedMemory) {
  const char* wanted = std::getenv("KORVAN_LARGE_TESTS");
  if (!wanted || !*wanted) GTEST_SKIP() << "set KORVAN_LARGE_TESTS to run over a file of several GB";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer build's shadow memory is no measure of korvan's";
#endif

  TempDir dir;
  // One set: 100 levels of the largest field, density 1; the same set repeated.
  std::string set;
  {
    RecordBytes b;
    std::vector<double> values(MAXX);
    for (Word k = 0; k < MAXX; ++k) values[k] = 0.5 * static_cast<double>(k % 7);
    for (Word level = 1; level <= LEVELS; ++level) {
      b.label(testkit::label("GRID", 6, "TEMP", level, MAXX, 1, 0, 1)).doubles(values);
    }
    set = b.bytes();
  }
  const std::uint64_t sets = (4 * GIB + set.size() - 1) / set.size();
  {
    std::FILE* f = std::fopen(dir.file("in.dat").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (std::uint64_t s = 0; s < sets; ++s) ASSERT_EQ(std::fwrite(set.data(), 1, set.size(), f), set.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  const std::string last_record = set.substr(set.size() - 4 - MAXX * 8 - 4);
  const std::uint64_t input_size = sets * set.size();
  std::string().swap(set);  // the child starts from a small image

  const RunResult r = run_in(dir);
  struct rusage usage;
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  const std::uint64_t peak = static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
  std::printf("[ figures  ] input %.2f GiB, %llu sets; peak resident memory %.1f MiB (bound %.1f MiB)\n",
      static_cast<double>(input_size) / GIB, static_cast<unsigned long long>(sets),
      static_cast<double>(peak) / (1 << 20), static_cast<double>(FIXED + IO_BLOCKS + PIPELINE + PROGRAM) / (1 << 20));

  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find(read_line(static_cast<Word>(sets))), std::string::npos) << r.out;
  EXPECT_LE(peak, FIXED + IO_BLOCKS + PIPELINE + PROGRAM);

  // The last record holds the sum of all the sets: `sets` times each value, exactly.
  std::FILE* f = std::fopen(dir.file("out.dat").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fseek(f, -static_cast<long>(last_record.size()), SEEK_END), 0);
  std::string tail(last_record.size(), '\0');
  ASSERT_EQ(std::fread(tail.data(), 1, tail.size(), f), tail.size());
  std::fclose(f);
  for (Word k = 0; k < MAXX; k += 1001) {
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits = (bits << 8) | static_cast<unsigned char>(tail[4 + k * 8 + i]);
    const double expected = 0.5 * static_cast<double>(k % 7) * static_cast<double>(sets);
    EXPECT_EQ(bits, std::bit_cast<std::uint64_t>(expected)) << "value " << k + 1;
  }
}

}  // namespace
}  // namespace korvan
