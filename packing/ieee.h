// IEEE interchange words: 64-bit IEEE doubles, never a negative zero.
#pragma once
#include <span>

#include "platform/word.h"

namespace korvan {

void ieeepk(Word nwds, std::span<const double> lcm, std::span<Word> ieeef);
// Negative zeros in ieeef are rewritten to 0 in place before the copy.
void ieeeup(Word nwds, std::span<double> lcm, std::span<Word> ieeef);
// ieeeup into a field, the field added into `sum` (sum(i) = sum(i) + value(i)) and ieeepk
// of the sum, in one pass: `ieeef` ends holding the sum's interchange words and `sum` the
// sum, as the three steps leave them, without the field in between.
void ieee_sum(Word nwds, std::span<double> sum, std::span<Word> ieeef);
void encodr2(Word& ieeef, double x);
void decodr2(Word& ieeef, double& x);

}  // namespace korvan
