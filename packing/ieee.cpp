// Interchange words: the bit pattern of a 64-bit IEEE double, a negative zero stored as 0.
// Values are moved as bit patterns only; no floating comparison is made, so a signalling
// NaN passes without tripping the invalid-operation trap.
#include "packing/ieee.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "packing/vectorise.h"
#include "platform/process.h"
#include "termination/ending.h"

namespace korvan {

namespace {

constexpr Word NEGATIVE_ZERO = static_cast<Word>(0x8000000000000000ULL);

// The machine probe: the double nearest sqrt(2) copied through one integer word into a
// second double must come back whole, with the IEEE double pattern 0x3FF6A09E... on top.
void probe_machine(const char* routine) {
  const double root2 = 1.4142135623730951;
  const Word through = std::bit_cast<Word>(root2);
  const double back = std::bit_cast<double>(through);
  const bool whole = std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(root2);
  const bool ieee = (static_cast<std::uint64_t>(through) >> 32) == 0x3FF6A09Eu;
  if (!whole || !ieee) abort_run(std::string(routine) + ": the floating format is not IEEE 754 double precision");
}

Word interchange(Word bits) { return bits == NEGATIVE_ZERO ? 0 : bits; }

void check_count(Word nwds, std::size_t a, std::size_t b, const char* routine) {
  if (nwds > 0 && (static_cast<std::size_t>(nwds) > a || static_cast<std::size_t>(nwds) > b))
    abort_run(std::string(routine) + ": more values than the arrays hold");
}

// Plain loops over the words, which the compiler turns into vector compares and blends.
KORVAN_VECTOR_CLONES void to_interchange(Word* __restrict out, const double* __restrict in, Word n) {
  for (Word k = 0; k < n; ++k) out[k] = interchange(std::bit_cast<Word>(in[k]));
}

// The buffer words are rewritten only when the field holds a negative zero, so a field
// without one is read once and written once, into `out`.
KORVAN_VECTOR_CLONES void from_interchange(double* __restrict out, Word* __restrict in, Word n) {
  Word found = 0;
  for (Word k = 0; k < n; ++k) {
    const Word w = in[k];
    found |= w == NEGATIVE_ZERO ? 1 : 0;
    out[k] = std::bit_cast<double>(interchange(w));
  }
  if (found)
    for (Word k = 0; k < n; ++k) in[k] = interchange(in[k]);
}

// One double addition per value, in the order of the three steps it stands for.
KORVAN_VECTOR_CLONES void sum_interchange(double* __restrict sum, Word* __restrict words, Word n) {
  for (Word k = 0; k < n; ++k) {
    const double s = sum[k] + std::bit_cast<double>(interchange(words[k]));
    sum[k] = s;
    words[k] = interchange(std::bit_cast<Word>(s));
  }
}

}  // namespace

void ieeepk(Word nwds, std::span<const double> lcm, std::span<Word> ieeef) {
  probe_machine("IEEEPK");
  check_count(nwds, lcm.size(), ieeef.size(), "IEEEPK");
  if (nwds > 0) to_interchange(ieeef.data(), lcm.data(), nwds);
}

// The buffer words are rewritten before the values are taken from them.
void ieeeup(Word nwds, std::span<double> lcm, std::span<Word> ieeef) {
  probe_machine("IEEEUP");
  check_count(nwds, lcm.size(), ieeef.size(), "IEEEUP");
  if (nwds > 0) from_interchange(lcm.data(), ieeef.data(), nwds);
}

void ieee_sum(Word nwds, std::span<double> sum, std::span<Word> ieeef) {
  probe_machine("IEEESUM");
  check_count(nwds, sum.size(), ieeef.size(), "IEEESUM");
  if (nwds > 0) sum_interchange(sum.data(), ieeef.data(), nwds);
}

void encodr2(Word& ieeef, double x) {
  probe_machine("ENCODR2");
  ieeef = interchange(std::bit_cast<Word>(x));
}

void decodr2(Word& ieeef, double& x) {
  probe_machine("DECODR2");
  ieeef = interchange(ieeef);
  x = std::bit_cast<double>(ieeef);
}

}  // namespace korvan
