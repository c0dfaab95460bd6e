// The cores of pavolk and pavolk_add (packing/historic.cpp): fixed-point codes scaled
// linearly between a field's minimum and maximum.
//
// Code of a value: trunc(xscal * (x - xmin) + 0.5), 0 for the minimum and largest for the
// maximum; value of a code: code * xscali + xmin, snapped to xmax when within half a step.
// Every operation is one rounded double operation in this order (no fused multiply-add).
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "format/layout.h"
#include "packing/core.h"
#include "packing/vectorise.h"

namespace korvan {

namespace {

constexpr double vlarge = 1.0e38;
constexpr double small = 1.0e-38;

// Values per work block: a multiple of npack64 for every width from 2 to 32 bits (2, 4, 6,
// 8, 10, 12, 16, 20 and 32 codes per word), so a block always starts on a packed word.
constexpr Word BLOCK = 480;

bool is_zero(double v) { return (std::bit_cast<std::uint64_t>(v) << 1) == 0; }

inline void lower(double& lo, double v) { lo = v < lo ? v : lo; }
inline void raise(double& hi, double v) { hi = v > hi ? v : hi; }

typedef double Lanes2 __attribute__((vector_size(16)));
typedef double Lanes4 __attribute__((vector_size(32)));

// The extremes of x[0..n) in lanes of K doubles, four sets side by side: the lanes take the
// scan's comparisons, so they agree with it on the value of each extreme.
template <typename Lanes, int K = sizeof(Lanes) / sizeof(double)>
[[gnu::always_inline]] inline void lane_extremes(const double* __restrict x, Word n, double& mn, double& mx) {
  Lanes lo[4], hi[4];
  for (int s = 0; s < 4; ++s)
    for (int k = 0; k < K; ++k) {
      lo[s][k] = vlarge;
      hi[s][k] = -vlarge;
    }
  Word i = 0;
  for (; i + 4 * K <= n; i += 4 * K) {
#pragma GCC unroll 4
    for (int s = 0; s < 4; ++s) {
      Lanes v;  // one load per register: one copy of all the values would go through memory
      std::memcpy(&v, x + i + s * K, sizeof v);
      lo[s] = v < lo[s] ? v : lo[s];
      hi[s] = v > hi[s] ? v : hi[s];
    }
  }
  mn = vlarge;
  mx = -vlarge;
  for (int s = 0; s < 4; ++s)
    for (int k = 0; k < K; ++k) {
      lower(mn, lo[s][k]);
      raise(mx, hi[s][k]);
    }
  for (; i < n; ++i) {
    lower(mn, x[i]);
    raise(mx, x[i]);
  }
}

// Lanes of four need AVX registers: in the baseline build they would be split through
// memory, so the baseline takes lanes of two (one SSE2 register). The AVX lanes are used
// when the host has AVX2, or, in a build without load-time choices, when the compiler
// targets it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(KORVAN_NO_CLONES)
__attribute__((target("avx2"))) void extremes_wide(const double* __restrict x, Word n, double& mn, double& mx) {
  lane_extremes<Lanes4>(x, n, mn, mx);
}
bool wide_lanes() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#else
void extremes_wide(const double* __restrict x, Word n, double& mn, double& mx) { lane_extremes<Lanes4>(x, n, mn, mx); }
#if defined(__AVX2__)
constexpr bool wide_lanes() { return true; }
#else
constexpr bool wide_lanes() { return false; }
#endif
#endif

void extremes_narrow(const double* __restrict x, Word n, double& mn, double& mx) {
  lane_extremes<Lanes2>(x, n, mn, mx);
}

// xmin and xmax as the scan "if x < xmin then xmin = x; if x > xmax then xmax = x" from
// vlarge and -vlarge gives them. Equal values have equal bits except +0.0 and -0.0, so when
// an extreme is zero it is taken from the first zero of the field, as the scan would.
void find_extremes(const double* __restrict x, Word n, double& xmin, double& xmax) {
  double mn, mx;
  if (wide_lanes())
    extremes_wide(x, n, mn, mx);
  else
    extremes_narrow(x, n, mn, mx);
  if (is_zero(mn) || is_zero(mx)) {
    for (Word f = 0; f < n; ++f) {
      if (is_zero(x[f])) {
        if (is_zero(mn)) mn = x[f];
        if (is_zero(mx)) mx = x[f];
        break;
      }
    }
  }
  xmin = mn;
  xmax = mx;
}

// Codes of x[0..n), and x replaced by the value each code gives back (the reconstruction
// of the packing direction, done while the code is still in a register). The operand is
// clamped to [0, biggest] before the truncation: for every value of the field it already
// lies in [0.5, biggest + 0.5], so no code changes, while a NaN (code 0) or an out-of-range
// operand can never reach an undefined conversion.
inline void quantise(double* __restrict x, Word* __restrict code, Word n, double xscal, double xmin, double biggest,
    double xscali, double xmax, double test) {
  for (Word i = 0; i < n; ++i) {
    double v = xscal * (x[i] - xmin) + 0.5;
    v = v > 0.0 ? v : 0.0;
    v = v < biggest ? v : biggest;
    const std::int32_t c = static_cast<std::int32_t>(v);
    code[i] = c;
    const double r = static_cast<double>(c) * xscali + xmin;
    x[i] = std::fabs(r - xmax) < test ? xmax : r;
  }
}

// Codes from gbytesb lie in [0, 2^31 - 1]: with the code as the low bits of the double
// 2^52, subtracting 2^52 gives the code as a double exactly, in two vector operations.
constexpr std::uint64_t TWO52_BITS = 0x4330000000000000u;
constexpr double TWO52 = 4503599627370496.0;

inline void rebuild(
    double* __restrict x, const Word* __restrict code, Word n, double xscali, double xmin, double xmax, double test) {
  for (Word i = 0; i < n; ++i) {
    const double c = std::bit_cast<double>(static_cast<std::uint64_t>(code[i]) | TWO52_BITS) - TWO52;
    const double v = c * xscali + xmin;
    x[i] = std::fabs(v - xmax) < test ? xmax : v;
  }
}

// rebuild, each value added into sum[0..n) instead of stored: sum[i] = sum[i] + value i.
inline void rebuild_into(
    double* __restrict sum, const Word* __restrict code, Word n, double xscali, double xmin, double xmax, double test) {
  for (Word i = 0; i < n; ++i) {
    const double c = std::bit_cast<double>(static_cast<std::uint64_t>(code[i]) | TWO52_BITS) - TWO52;
    const double v = c * xscali + xmin;
    sum[i] = sum[i] + (std::fabs(v - xmax) < test ? xmax : v);
  }
}

// The one value of a constant field: the one of xmin and xmax nearer to zero.
void choose_constant(double& xmin, double& xmax) {
  if (xmax >= 0.0 && xmin >= 0.0)
    xmax = xmin;
  else if (xmax <= 0.0 && xmin <= 0.0)
    xmin = xmax;
  else if (std::fabs(xmax) >= std::fabs(xmin))
    xmax = xmin;
  else
    xmin = xmax;
}

// What pavolk works with for nwds values of nbits bits: the largest code, the values, codes
// per word and words. A width outside 2 to 32 bits, or values or words beyond the arrays,
// are refused.
struct Codes {
  double biggest;
  Word n, npack64, len64;
};

Status codes_for(Word nwds, Word nbits, std::size_t values, std::size_t words, Codes& c) {
  if (nbits > 32) return failure(Fault::width_above_32, "NBITS > 32");
  if (nbits < 2) return failure(Fault::width_too_small, "NBITS < 2");
  const Word largest = (Word{1} << (nbits < 31 ? nbits : 31)) - 1;
  c = Codes{static_cast<double>(largest), nwds > 0 ? nwds : 0, codes_per_word(nbits), 0};
  c.len64 = code_words(c.n, nbits);
  if (static_cast<std::size_t>(c.n) > values || static_cast<std::size_t>(c.len64) > words)
    return failure(Fault::arrays_too_short, "more values or words than the arrays hold");
  return {};
}

// Both directions in one body, inlined into each build of the two cores.
[[gnu::always_inline]] inline Status fixed_point(
    std::span<double> x, std::span<Word> ixpak, Word nwds, Word nbits, double& xmin, double& xmax, bool packing) {
  Codes cs{};
  if (Status s = codes_for(nwds, nbits, x.size(), ixpak.size(), cs); !s) return s;
  const auto [biggest, n, npack64, len64] = cs;

  // Locals, so the compiler knows the extremes do not alias the field.
  double mn = xmin;
  double mx = xmax;
  if (packing) find_extremes(x.data(), n, mn, mx);
  const double range = mx - mn;

  if (std::fabs(range) <= small) {
    if (packing)
      for (Word k = 0; k < len64; ++k) ixpak[k] = 0;
    choose_constant(mn, mx);
    for (Word i = 0; i < n; ++i) x[i] = mn;
    xmin = mn;
    xmax = mx;
    return {};
  }
  xmin = mn;
  xmax = mx;

  const double xscali = range / biggest;
  const double test = (range / biggest) * 0.5;
  const double xscal = packing ? biggest / range : 0.0;

  Word code[BLOCK];
  double* const xs = x.data();
  for (Word start = 0; start < n; start += BLOCK) {
    const Word count = n - start < BLOCK ? n - start : BLOCK;
    const std::span<Word> words = ixpak.subspan(static_cast<std::size_t>(start / npack64));
    const std::span<Word> codes(code, static_cast<std::size_t>(count));
    if (packing) {
      if (count == BLOCK)
        quantise(xs + start, code, BLOCK, xscal, mn, biggest, xscali, mx, test);
      else
        quantise(xs + start, code, count, xscal, mn, biggest, xscali, mx, test);
      if (Status s = pack_bit_fields(words, codes, nbits, count); !s) return s;
    } else {
      if (Status s = unpack_bit_fields(words, codes, nbits, count); !s) return s;
      if (count == BLOCK)
        rebuild(xs + start, code, BLOCK, xscali, mn, mx, test);
      else
        rebuild(xs + start, code, count, xscali, mn, mx, test);
    }
  }
  return {};
}

}  // namespace

KORVAN_VECTOR_CLONES Status pack_fixed_point(
    std::span<double> x, std::span<Word> ixpak, Word nwds, Word nbits, double& xmin, double& xmax) {
  return fixed_point(x, ixpak, nwds, nbits, xmin, xmax, true);
}

KORVAN_VECTOR_CLONES Status unpack_fixed_point(
    std::span<double> x, std::span<Word> ixpak, Word nwds, Word nbits, double& xmin, double& xmax) {
  return fixed_point(x, ixpak, nwds, nbits, xmin, xmax, false);
}

KORVAN_VECTOR_CLONES Status add_fixed_point(
    std::span<double> sum, std::span<const Word> ixpak, Word nwds, Word nbits, double xmin, double xmax) {
  Codes cs{};
  if (Status s = codes_for(nwds, nbits, sum.size(), ixpak.size(), cs); !s) return s;
  const auto [biggest, n, npack64, len64] = cs;
  double mn = xmin;
  double mx = xmax;
  const double range = mx - mn;
  double* const xs = sum.data();
  if (std::fabs(range) <= small) {
    choose_constant(mn, mx);
    for (Word i = 0; i < n; ++i) xs[i] = xs[i] + mn;
    return {};
  }
  const double xscali = range / biggest;
  const double test = (range / biggest) * 0.5;

  Word code[BLOCK];
  for (Word start = 0; start < n; start += BLOCK) {
    const Word count = n - start < BLOCK ? n - start : BLOCK;
    Status s = unpack_bit_fields(ixpak.subspan(static_cast<std::size_t>(start / npack64)),
        std::span<Word>(code, static_cast<std::size_t>(count)), nbits, count);
    if (!s) return s;
    if (count == BLOCK)
      rebuild_into(xs + start, code, BLOCK, xscali, mn, mx, test);
    else
      rebuild_into(xs + start, code, count, xscali, mn, mx, test);
  }
  return {};
}

}  // namespace korvan
