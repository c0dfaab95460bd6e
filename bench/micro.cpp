// Micro-benchmarks of the per-value paths on one full record of 18528 values: the fixed-point
// codec, the bit-field transfer, the interchange words and the unit layer's record read and
// write; and one step of the time sum (getfld2, the sum into a level of a 100-level
// accumulator, putfld2) as korvan runs it, without the disk. Items are values; bytes are the
// field's 8 bytes per value (for the unit layer the record's bytes on file, markers included).
//
// Before timing, the fixed-point codec is checked bit for bit against a plain scalar
// rendering of its definition on the benchmark's own field.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "packing/bitfield.h"
#include "packing/field.h"
#include "packing/fixedpoint.h"
#include "packing/ieee.h"
#include "platform/units.h"
#include "platform/word.h"
#include "records/format.h"
#include "records/label.h"

namespace {

using namespace korvan;

constexpr Word N = MAXX;  // values of the largest record: 193 x 96
constexpr Word RECORD_BYTES = 8 * N + 8;

// A smooth field with a drifting bump, like a level of a real series (193 x 96 grid).
void fill(double* x, double phase) {
  for (Word k = 0; k < N; ++k) {
    const double i = static_cast<double>(k % 193) / 193.0;
    const double j = static_cast<double>(k / 193) / 96.0;
    const double dx = i - phase, dy = j - 0.5;
    x[k] = 250.0 + 20.0 * i - 6.0 * j * j + 8.0 / (1.0 + 20.0 * (dx * dx + dy * dy));
  }
}

void set_counts(benchmark::State& state, Word bytes_per_iteration) {
  state.SetItemsProcessed(state.iterations() * N);
  state.SetBytesProcessed(state.iterations() * bytes_per_iteration);
}

Word words_for(Word nbits) { return code_words(N, nbits); }

// ---- the scalar definition of the fixed-point codec, for the bit-exactness check ----------

void reference_pack(double* x, Word* codes, Word nbits, double& xmin, double& xmax) {
  const Word largest = (Word{1} << (nbits < 31 ? nbits : 31)) - 1;
  const double biggest = static_cast<double>(largest);
  xmin = 1.0e38;
  xmax = -1.0e38;
  for (Word i = 0; i < N; ++i) {
    if (x[i] < xmin) xmin = x[i];
    if (x[i] > xmax) xmax = x[i];
  }
  const double range = xmax - xmin;
  const double xscal = biggest / range;
  for (Word i = 0; i < N; ++i) codes[i] = static_cast<Word>(xscal * (x[i] - xmin) + 0.5);
  const double test = (range / biggest) * 0.5;
  const double xscali = range / biggest;
  for (Word i = 0; i < N; ++i) {
    x[i] = static_cast<double>(codes[i]) * xscali + xmin;
    if (std::fabs(x[i] - xmax) < test) x[i] = xmax;
  }
}

// The packed words of the layout: npack32 fields per 32-bit half, first value most significant.
void reference_words(const Word* codes, Word nbits, Word* words) {
  const Word np32 = codes_per_half(nbits), np64 = codes_per_word(nbits);
  const std::uint64_t mask = (std::uint64_t{1} << (nbits < 31 ? nbits : 31)) - 1;
  for (Word k = 0; k < words_for(nbits); ++k) words[k] = 0;
  for (Word i = 0; i < N; ++i) {
    const Word p = i % np64;
    const Word shift = (p < np32 ? 32 : 0) + (np32 - 1 - p % np32) * nbits;
    words[i / np64] |= static_cast<Word>((static_cast<std::uint64_t>(codes[i]) & mask) << shift);
  }
}

bool same_bits(const double* a, const double* b) { return std::memcmp(a, b, N * sizeof(double)) == 0; }

// pavolk packing, then unpacking, against the definition: words, quantised values, extremes.
bool codec_is_exact(Word nbits) {
  static double x[N], ref[N], back[N];
  static Word codes[N], words[N], ref_words[N];
  fill(x, 0.3);
  std::memcpy(ref, x, sizeof ref);
  double xmin = 0, xmax = 0, rmin = 0, rmax = 0;
  pavolk(x, words, N, nbits, xmin, xmax, 1);
  reference_pack(ref, codes, nbits, rmin, rmax);
  reference_words(codes, nbits, ref_words);
  const Word nw = words_for(nbits);
  bool ok = std::memcmp(words, ref_words, nw * sizeof(Word)) == 0 && same_bits(x, ref) &&
            std::bit_cast<std::uint64_t>(xmin) == std::bit_cast<std::uint64_t>(rmin) &&
            std::bit_cast<std::uint64_t>(xmax) == std::bit_cast<std::uint64_t>(rmax);
  pavolk(back, words, N, nbits, xmin, xmax, -1);
  return ok && same_bits(back, ref);
}

// ---- benchmarks ----------------------------------------------------------------------------

struct Field {
  double x[N];
  Word words[N];
  double xmin = 0, xmax = 0;
};

void BM_pavolk_pack(benchmark::State& state) {
  static Field f;
  const Word nbits = state.range(0);
  fill(f.x, 0.3);
  // Packing replaces the values by their quantised values; packing those again gives the
  // same codes and values, so every iteration does the same work.
  pavolk(f.x, f.words, N, nbits, f.xmin, f.xmax, 1);
  for (auto _ : state) {
    pavolk(f.x, f.words, N, nbits, f.xmin, f.xmax, 1);
    benchmark::DoNotOptimize(f.words);
    benchmark::ClobberMemory();
  }
  set_counts(state, 8 * N);
}

void BM_pavolk_unpack(benchmark::State& state) {
  static Field f;
  const Word nbits = state.range(0);
  fill(f.x, 0.3);
  pavolk(f.x, f.words, N, nbits, f.xmin, f.xmax, 1);
  for (auto _ : state) {
    pavolk(f.x, f.words, N, nbits, f.xmin, f.xmax, -1);
    benchmark::DoNotOptimize(f.x);
    benchmark::ClobberMemory();
  }
  set_counts(state, 8 * N);
}

// One value counted once for its pack and its unpack together.
void BM_pavolk_pack_unpack(benchmark::State& state) {
  static Field f;
  const Word nbits = state.range(0);
  fill(f.x, 0.3);
  pavolk(f.x, f.words, N, nbits, f.xmin, f.xmax, 1);
  for (auto _ : state) {
    pavolk(f.x, f.words, N, nbits, f.xmin, f.xmax, 1);
    pavolk(f.x, f.words, N, nbits, f.xmin, f.xmax, -1);
    benchmark::DoNotOptimize(f.x);
    benchmark::ClobberMemory();
  }
  set_counts(state, 8 * N);
}

struct Codes {
  Word codes[N];
  Word words[N];
};

void fill_codes(Word* codes, Word nbits) {
  const std::uint64_t mask = (std::uint64_t{1} << (nbits < 31 ? nbits : 31)) - 1;
  std::uint64_t s = 0x9E3779B97F4A7C15u;
  for (Word i = 0; i < N; ++i) {
    s = s * 6364136223846793005u + 1442695040888963407u;
    codes[i] = static_cast<Word>((s >> 17) & mask);
  }
}

void BM_sbytesb(benchmark::State& state) {
  static Codes c;
  const Word nbits = state.range(0);
  fill_codes(c.codes, nbits);
  for (auto _ : state) {
    sbytesb(c.words, c.codes, nbits, N);
    benchmark::DoNotOptimize(c.words);
    benchmark::ClobberMemory();
  }
  set_counts(state, 8 * N);
}

void BM_gbytesb(benchmark::State& state) {
  static Codes c;
  const Word nbits = state.range(0);
  fill_codes(c.codes, nbits);
  sbytesb(c.words, c.codes, nbits, N);
  for (auto _ : state) {
    gbytesb(c.words, c.codes, nbits, N);
    benchmark::DoNotOptimize(c.codes);
    benchmark::ClobberMemory();
  }
  set_counts(state, 8 * N);
}

void BM_ieeepk(benchmark::State& state) {
  static Field f;
  fill(f.x, 0.3);
  for (auto _ : state) {
    ieeepk(N, f.x, f.words);
    benchmark::DoNotOptimize(f.words);
    benchmark::ClobberMemory();
  }
  set_counts(state, 8 * N);
}

void BM_ieeeup(benchmark::State& state) {
  static Field f;
  fill(f.x, 0.3);
  ieeepk(N, f.x, f.words);
  for (auto _ : state) {
    ieeeup(N, f.x, f.words);
    benchmark::DoNotOptimize(f.x);
    benchmark::ClobberMemory();
  }
  set_counts(state, 8 * N);
}

constexpr int UNIT = 40;

// A record written to /dev/null: the conversion into the unit's block and its write.
void BM_unit_write_record(benchmark::State& state) {
  static Field f;
  fill(f.x, 0.3);
  ieeepk(N, f.x, f.words);
  if (unit_open(UNIT, "/dev/null", Form::unformatted, OpenStatus::unknown) != 0) {
    state.SkipWithError("cannot open /dev/null");
    return;
  }
  for (auto _ : state) {
    if (!unit_write_record(UNIT, std::span<const Word>(f.words, N))) {
      state.SkipWithError("write failed");
      break;
    }
  }
  unit_close(UNIT);
  set_counts(state, RECORD_BYTES);
}

// Records read from a file of 64 records (9.5 MB, in the page cache), rewound at its end.
void BM_unit_read_record(benchmark::State& state) {
  static Field f;
  constexpr int RECORDS = 64;
  char path[] = "/tmp/korvan-micro.XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("cannot make a temporary file");
    return;
  }
  ::close(fd);
  fill(f.x, 0.3);
  ieeepk(N, f.x, f.words);
  unit_open(UNIT, path, Form::unformatted, OpenStatus::unknown);
  for (int r = 0; r < RECORDS; ++r) unit_write_record(UNIT, std::span<const Word>(f.words, N));
  unit_endfile(UNIT);
  unit_rewind(UNIT);
  for (auto _ : state) {
    ReadStatus s = unit_read_record(UNIT, std::span<Word>(f.words, N));
    if (s == ReadStatus::end_of_file) {
      unit_rewind(UNIT);
      s = unit_read_record(UNIT, std::span<Word>(f.words, N));
    }
    if (s != ReadStatus::ok) {
      state.SkipWithError("read failed");
      break;
    }
    benchmark::DoNotOptimize(f.words);
  }
  unit_close(UNIT);
  ::unlink(path);
  set_counts(state, RECORD_BYTES);
}

// The kernel's copy between the page cache and a process buffer, by where the two sit within
// their pages: 1 MiB pieces at file offsets that are multiples of 4096 (Arg 1: 4 bytes short
// of them, as a reader that shifts its next read by a carried remainder), into or out of a
// page-aligned buffer at `k` bytes past a page boundary (Arg 0). The same bytes move at a
// third of the speed when the buffer runs 1 to 63 bytes ahead of the file within the page.
constexpr std::size_t PIECE = std::size_t{1} << 20;
constexpr std::size_t PIECES = 64;
constexpr std::size_t PAGE = 4096;

char* page_buffer() {
  static char* buffer = static_cast<char*>(std::aligned_alloc(PAGE, PIECE + 2 * PAGE));
  return buffer;
}

int scratch_file(char* path) {
  const int fd = ::mkstemp(path);
  if (fd >= 0) ::unlink(path);
  return fd;
}

void BM_kernel_read_offset(benchmark::State& state) {
  const std::size_t k = static_cast<std::size_t>(state.range(0));
  const off_t shift = state.range(1) ? -4 : 0;
  char path[] = "/var/tmp/korvan-micro.XXXXXX";
  const int fd = scratch_file(path);
  char* buf = page_buffer();
  std::memset(buf, 1, PIECE + 2 * PAGE);
  bool ok = fd >= 0;
  for (std::size_t p = 0; ok && p < PIECES + 1; ++p) ok = ::pwrite(fd, buf, PIECE, p * PIECE) == PIECE;
  if (!ok) {
    state.SkipWithError("cannot write the scratch file");
    if (fd >= 0) ::close(fd);
    return;
  }
  std::size_t p = 0;
  for (auto _ : state) {
    const off_t at = static_cast<off_t>((p + 1) * PIECE) + shift;
    if (::pread(fd, buf + k, PIECE, at) != static_cast<ssize_t>(PIECE)) {
      state.SkipWithError("read failed");
      break;
    }
    p = (p + 1) % PIECES;
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PIECE));
}

// Writes into a file truncated every 64 MiB, so the page cache holds its pages already.
void BM_kernel_write_offset(benchmark::State& state) {
  const std::size_t k = static_cast<std::size_t>(state.range(0));
  const off_t shift = state.range(1) ? -4 : 0;
  char path[] = "/var/tmp/korvan-micro.XXXXXX";
  const int fd = scratch_file(path);
  if (fd < 0) {
    state.SkipWithError("cannot make a scratch file");
    return;
  }
  char* buf = page_buffer();
  std::memset(buf, 2, PIECE + 2 * PAGE);
  std::size_t p = 0;
  for (auto _ : state) {
    const off_t at = static_cast<off_t>((p + 1) * PIECE) + shift;
    if (::pwrite(fd, buf + k, PIECE, at) != static_cast<ssize_t>(PIECE)) {
      state.SkipWithError("write failed");
      break;
    }
    if (++p == PIECES) {
      state.PauseTiming();
      if (::ftruncate(fd, 0) != 0) state.SkipWithError("cannot truncate");
      p = 0;
      state.ResumeTiming();
    }
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * PIECE));
}

void offset_cases(benchmark::internal::Benchmark* b) {
  for (int k : {0, 16, 20, 64, 2048, 4090}) b->Args({k, 0});
  b->Args({0, 1});
}

// One later-set step of korvan on a record of the given density: getfld2 from a file of 100
// levels (in the page cache, rewound at its end), the sum into that level's part of a
// 14.8 MB accumulator swept level by level as korvan sweeps it, putfld2 to /dev/null.
void BM_time_sum_step(benchmark::State& state) {
  constexpr Word LEVELS = 100;
  constexpr int IN = 41, OUT = 42;
  static double AVG[LEVELS * N];
  static double F[N];
  static Word IBUF[8 + N];
  const Word density = state.range(0);
  char path[] = "/tmp/korvan-micro.XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) {
    state.SkipWithError("cannot make a temporary file");
    return;
  }
  ::close(fd);
  unit_open(IN, path, Form::unformatted, OpenStatus::unknown);
  for (Word l = 0; l < LEVELS; ++l) {
    fill(F, 0.01 * static_cast<double>(l));
    const Word label[8] = {nc4to8("GRID"), 6, nc4to8("TEMP"), 10 * (LEVELS - l), 193, 96, 0, density};
    std::memcpy(IBUF, label, sizeof label);
    putfld2(IN, F, IBUF, N);
  }
  unit_endfile(IN);
  unit_open(OUT, "/dev/null", Form::unformatted, OpenStatus::unknown);
  Word l = 0;
  for (auto _ : state) {
    bool OK = false, FITS = false;
    getfld2(l == 0 ? -IN : IN, F, -1, -1, -1, -1, IBUF, N, OK, FITS);
    if (!OK || !FITS) {
      state.SkipWithError("read failed");
      break;
    }
    double* sum = AVG + l * N;
    for (Word i = 0; i < N; ++i) sum[i] = sum[i] + F[i];
    putfld2(OUT, std::span<double>(sum, N), IBUF, N);
    l = (l + 1) % LEVELS;
  }
  unit_close(OUT);
  unit_close(IN);
  ::unlink(path);
  set_counts(state, 8 * N);
}

BENCHMARK(BM_pavolk_pack)->Arg(16)->Arg(21)->Arg(32);
BENCHMARK(BM_pavolk_unpack)->Arg(16)->Arg(21)->Arg(32);
BENCHMARK(BM_pavolk_pack_unpack)->Arg(16)->Arg(21)->Arg(32);
BENCHMARK(BM_sbytesb)->Arg(16)->Arg(21)->Arg(32);
BENCHMARK(BM_gbytesb)->Arg(16)->Arg(21)->Arg(32);
BENCHMARK(BM_ieeepk);
BENCHMARK(BM_ieeeup);
BENCHMARK(BM_unit_write_record);
BENCHMARK(BM_unit_read_record);
BENCHMARK(BM_kernel_read_offset)->Apply(offset_cases);
BENCHMARK(BM_kernel_write_offset)->Apply(offset_cases);
BENCHMARK(BM_time_sum_step)->Arg(1)->Arg(2)->Arg(4);

}  // namespace

int main(int argc, char** argv) {
  nc4to8("    ");  // the word model, as jclpnt sets it before any record is read or written
  bool exact = true;
  for (Word nbits : {16, 21, 32}) {
    const bool ok = codec_is_exact(nbits);
    std::printf("pavolk %2lld bits: %s\n", static_cast<long long>(nbits),
        ok ? "bit-exact with the scalar definition" : "DIFFERS from the scalar definition");
    exact = exact && ok;
  }
  std::fflush(stdout);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return exact ? 0 : 1;
}
