// The level scan of a file's first set, the shape comparison of labels, and prtlab.
#pragma once
#include <span>

#include "format/firstset.h"
#include "platform/word.h"

namespace korvan {

// Lists the levels of the first set (FirstSetScan). LEVELS.size() is the capacity: levels beyond it are
// counted in NLEV but not stored. The unit is rewound on return.
void filev(std::span<Word> LEVELS, Word& NLEV, std::span<Word> IBUF, Word NFL);

// OK: the labels agree in words 1, 5, 6 and 7. A nonzero unit reads its next label first
// and moves back one record, leaving the unit at that pair's data record.
void cmplbl(Word NF1, std::span<Word> KBUF, Word NF2, std::span<Word> LBUF, bool& OK);

void prtlab(std::span<const Word> IBUF);

}  // namespace korvan
