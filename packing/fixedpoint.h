// pavolk: fixed-point codes of nbits bits, scaled between a field's minimum and maximum.
#pragma once
#include <span>

#include "platform/word.h"

namespace korvan {

// kind >= 0 packs x[0..nwds) into ixpak and replaces each value by its quantised value;
// kind < 0 unpacks ixpak into x between xmin and xmax. The codes are held in a small work
// block of the routine's own, so x is the only field storage. nbits above 32 ends the run
// (xit "PAVOLK" -1), below 2 likewise (-2).
void pavolk(std::span<double> x, std::span<Word> ixpak, Word nwds, Word nbits, double& xmin, double& xmax, Word kind);

// pavolk's unpacking, each value added into sum instead of stored (sum(i) = sum(i) + value
// i): bit for bit the unpack into a field followed by that addition, without the field.
void pavolk_add(std::span<double> sum, std::span<const Word> ixpak, Word nwds, Word nbits, double xmin, double xmax);

}  // namespace korvan
