// Benchmarks of the record-file API: the index of a 4000-pair series (the 593 MB density-1
// file of the whole-run comparison: 40 sets of 100 levels of 193 x 96 values) and the
// decoding of every pair at densities 1 to 4, on one thread and on four.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "recfile/reader.h"
#include "recfile/writer.h"

namespace {

namespace rf = korvan::recfile;

constexpr korvan::Word NX = 193, NY = 96, LEVELS = 100, SETS = 40;

// The series at `density`, written once per process with the Writer.
const std::string& series(int density) {
  static std::string paths[5];
  std::string& path = paths[density];
  if (!path.empty()) return path;
  const char* dir = std::getenv("TMPDIR");
  path = std::string(dir ? dir : "/tmp") + "/korvan-bench-" + std::to_string(::getpid()) + "-d" +
         std::to_string(density) + ".rec";
  auto w = rf::Writer::create(path);
  if (!w) std::abort();
  std::vector<double> field(static_cast<std::size_t>(NX * NY));
  for (korvan::Word s = 0; s < SETS; ++s)
    for (korvan::Word l = 0; l < LEVELS; ++l) {
      for (std::size_t i = 0; i < field.size(); ++i)
        field[i] = 250.0 + static_cast<double>(l) + 20.0 * std::sin(0.001 * static_cast<double>(i + 7 * s));
      if (!w->write(rf::Label::make("GRID", 6 * (s + 1), "TEMP", 10 * (LEVELS - l), NX, NY, 0, density), field))
        std::abort();
    }
  if (!w->commit()) std::abort();
  std::atexit([] {
    for (const std::string& p : paths)
      if (!p.empty()) std::remove(p.c_str());
  });
  return path;
}

void BM_Index(benchmark::State& state) {
  const std::string& path = series(1);
  for (auto _ : state) {
    auto r = rf::Reader::open(path);
    if (!r || r->size() != static_cast<std::size_t>(SETS * LEVELS)) std::abort();
    benchmark::DoNotOptimize(r->pairs().data());
  }
}
BENCHMARK(BM_Index)->Unit(benchmark::kMillisecond);

// The floor for density 1: each data record's bytes read with pread and byte-swapped, the
// work of numpy.fromfile and a byte swap, without any check.
void BM_PreadAndSwap(benchmark::State& state) {
  auto r = rf::Reader::open(series(1));
  if (!r) std::abort();
  const int fd = ::open(series(1).c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<std::uint64_t> v(static_cast<std::size_t>(NX * NY));
  for (auto _ : state) {
    for (const rf::PairInfo& p : r->pairs()) {
      const auto bytes = static_cast<std::size_t>(p.values) * 8;
      if (::pread(fd, v.data(), bytes, static_cast<off_t>(p.data_offset)) != static_cast<ssize_t>(bytes)) std::abort();
      for (std::uint64_t& w : v) w = __builtin_bswap64(w);
      benchmark::DoNotOptimize(v.data());
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(r->size()) * NX * NY);
}
BENCHMARK(BM_PreadAndSwap)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every pair read into storage of its own, the pairs split over `threads` threads.
void BM_ReadAll(benchmark::State& state) {
  const int density = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  auto r = rf::Reader::open(series(density));
  if (!r) std::abort();
  const std::size_t n = r->size();
  for (auto _ : state) {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        std::vector<double> v(static_cast<std::size_t>(NX * NY));
        for (std::size_t i = static_cast<std::size_t>(t); i < n; i += static_cast<std::size_t>(threads))
          if (!r->read(i, v)) std::abort();
      });
    for (auto& th : pool) th.join();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n) * NX * NY);
}
BENCHMARK(BM_ReadAll)
    ->ArgsProduct({{1, 2, 3, 4}, {1, 4}})
    ->ArgNames({"density", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
