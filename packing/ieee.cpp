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
  if (!whole || !ieee)
    abort_run(std::string(routine) + ": the floating format is not IEEE 754 double precision");
}

Word interchange(Word bits) { return bits == NEGATIVE_ZERO ? 0 : bits; }

void check_count(Word nwds, std::size_t a, std::size_t b, const char* routine) {
  if (nwds > 0 && (static_cast<std::size_t>(nwds) > a || static_cast<std::size_t>(nwds) > b))
    abort_run(std::string(routine) + ": more values than the arrays hold");
}

// Whole blocks of words go through a register-sized copy so that the negative-zero test
// vectorises; the last few words go one by one.
constexpr Word CHUNK = 8;

KORVAN_VECTOR_CLONES void to_interchange(Word* __restrict out, const double* __restrict in,
                                         Word n) {
  Word k = 0;
  for (; k + CHUNK <= n; k += CHUNK) {
    Word w[CHUNK];
    std::memcpy(w, in + k, sizeof w);
    for (Word c = 0; c < CHUNK; ++c) w[c] = interchange(w[c]);
    std::memcpy(out + k, w, sizeof w);
  }
  for (; k < n; ++k) out[k] = interchange(std::bit_cast<Word>(in[k]));
}

KORVAN_VECTOR_CLONES void from_interchange(double* __restrict out, Word* __restrict in,
                                           Word n) {
  Word k = 0;
  for (; k + CHUNK <= n; k += CHUNK) {
    Word w[CHUNK];
    std::memcpy(w, in + k, sizeof w);
    for (Word c = 0; c < CHUNK; ++c) w[c] = interchange(w[c]);
    std::memcpy(in + k, w, sizeof w);
    std::memcpy(out + k, w, sizeof w);
  }
  for (; k < n; ++k) {
    in[k] = interchange(in[k]);
    out[k] = std::bit_cast<double>(in[k]);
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
