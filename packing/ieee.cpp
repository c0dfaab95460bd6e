// The cores of ieeepk, ieeeup, ieee_sum, encodr2 and decodr2 (packing/historic.cpp).
// Interchange words: the bit pattern of a 64-bit IEEE double, a negative zero stored as 0.
// Values are moved as bit patterns only; no floating comparison is made, so a signalling
// NaN passes without tripping the invalid-operation trap.
#include "packing/core.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "packing/vectorise.h"

namespace korvan {

namespace {

constexpr Word NEGATIVE_ZERO = static_cast<Word>(0x8000000000000000ULL);

// The machine probe: the double nearest sqrt(2) copied through one integer word into a
// second double must come back whole, with the IEEE double pattern 0x3FF6A09E... on top.
bool ieee_machine() {
  const double root2 = 1.4142135623730951;
  const Word through = std::bit_cast<Word>(root2);
  const double back = std::bit_cast<double>(through);
  const bool whole = std::bit_cast<std::uint64_t>(back) == std::bit_cast<std::uint64_t>(root2);
  const bool ieee = (static_cast<std::uint64_t>(through) >> 32) == 0x3FF6A09Eu;
  return whole && ieee;
}

[[gnu::cold]] Status not_ieee() {
  return failure(Fault::not_ieee, "the floating format is not IEEE 754 double precision");
}

Word interchange(Word bits) { return bits == NEGATIVE_ZERO ? 0 : bits; }

Status check_arrays(Word nwds, std::size_t a, std::size_t b) {
  if (!ieee_machine()) return not_ieee();
  if (nwds > 0 && (static_cast<std::size_t>(nwds) > a || static_cast<std::size_t>(nwds) > b))
    return failure(Fault::arrays_too_short, "more values than the arrays hold");
  return {};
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

Status pack_ieee(Word nwds, std::span<const double> lcm, std::span<Word> ieeef) {
  if (Status s = check_arrays(nwds, lcm.size(), ieeef.size()); !s) return s;
  if (nwds > 0) to_interchange(ieeef.data(), lcm.data(), nwds);
  return {};
}

// The buffer words are rewritten before the values are taken from them.
Status unpack_ieee(Word nwds, std::span<double> lcm, std::span<Word> ieeef) {
  if (Status s = check_arrays(nwds, lcm.size(), ieeef.size()); !s) return s;
  if (nwds > 0) from_interchange(lcm.data(), ieeef.data(), nwds);
  return {};
}

Status add_ieee(Word nwds, std::span<double> sum, std::span<Word> ieeef) {
  if (Status s = check_arrays(nwds, sum.size(), ieeef.size()); !s) return s;
  if (nwds > 0) sum_interchange(sum.data(), ieeef.data(), nwds);
  return {};
}

Status encode_ieee(Word& ieeef, double x) {
  if (!ieee_machine()) return not_ieee();
  ieeef = interchange(std::bit_cast<Word>(x));
  return {};
}

Status decode_ieee(Word& ieeef, double& x) {
  if (!ieee_machine()) return not_ieee();
  ieeef = interchange(ieeef);
  x = std::bit_cast<double>(ieeef);
  return {};
}

}  // namespace korvan
