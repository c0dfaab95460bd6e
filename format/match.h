// The match of a label against a search by kind, step, name and level: -1 for any; the
// name words "  -1" for any name, "NEXT" (or 0) for the next pair whatever it is.
#pragma once
#include <span>

#include "platform/word.h"

namespace korvan {

bool label_matches(std::span<const Word> label, Word KIND, Word NSTEP, Word NAME, Word LEVEL);

}  // namespace korvan
