// IEEE interchange words: 64-bit IEEE doubles, never a negative zero.
#pragma once
#include <span>

#include "platform/word.h"

namespace korvan {

void ieeepk(Word nwds, std::span<const double> lcm, std::span<Word> ieeef);
// Negative zeros in ieeef are rewritten to 0 in place before the copy.
void ieeeup(Word nwds, std::span<double> lcm, std::span<Word> ieeef);
void encodr2(Word& ieeef, double x);
void decodr2(Word& ieeef, double& x);

}  // namespace korvan
