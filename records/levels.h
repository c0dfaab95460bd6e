// The level scan of a file's first set, the shape comparison of labels, and prtlab.
#pragma once
#include <span>

#include "platform/word.h"

namespace korvan {

// The first set is the records up to the next one at the first data record's level; text
// records are never levels, are passed over before the first data record and end the first
// set after it. step() says what the next label is: passed over, the first data record, a
// further level of the first set, or past its end.
enum class ScanStep { skip, first, level, end };
struct FirstSetScan {
  bool started = false;
  Word INITL = 0;  // the level of the first data record
  ScanStep step(std::span<const Word> label);
};

// Lists the levels of the first set (FirstSetScan). LEVELS.size() is the capacity: levels beyond it are
// counted in NLEV but not stored. The unit is rewound on return.
void filev(std::span<Word> LEVELS, Word& NLEV, std::span<Word> IBUF, Word NFL);

// OK: the labels agree in words 1, 5, 6 and 7. A nonzero unit reads its next label first
// and moves back one record, leaving the unit at that pair's data record.
void cmplbl(Word NF1, std::span<Word> KBUF, Word NF2, std::span<Word> LBUF, bool& OK);

void prtlab(std::span<const Word> IBUF);

}  // namespace korvan
