// The first set of a series is the records up to the next one at the first data record's
// level; text records are never levels, are passed over before the first data record and
// end the first set after it. step() says what the next label is: passed over, the first
// data record, a further level of the first set, or past its end.
#pragma once
#include <span>

#include "platform/word.h"

namespace korvan {

enum class ScanStep { skip, first, level, end };

struct FirstSetScan {
  bool started = false;
  Word INITL = 0;  // the level of the first data record
  ScanStep step(std::span<const Word> label);
};

}  // namespace korvan
