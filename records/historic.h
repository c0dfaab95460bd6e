// The ends of the run that the historic routines of the layers above share with those of
// records/historic.cpp.
#pragma once
#include <span>

#include "platform/word.h"

namespace korvan {

// lblchk's end for a density out of range: its line for `label`, then xit "LBLCHK" -1.
[[noreturn]] void end_as_lblchk(std::span<const Word> label);

}  // namespace korvan
