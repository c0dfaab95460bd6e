// Views of the record routines' arguments: unit numbers, labels, lengths.
#include "records/views.h"

#include <cstdint>

#include "platform/units.h"

namespace korvan {

int unit_number(Word NF) {
  if (NF < -MAX_UNIT || NF > MAX_UNIT) return 0;
  return static_cast<int>(NF < 0 ? -NF : NF);
}

LabelWords load_label(std::span<const Word> IBUF) {
  LabelWords l;
  for (std::size_t i = 0; i < LABEL_WORDS && i < IBUF.size(); ++i) l.w[i] = IBUF[i];
  return l;
}

Word length_minus(Word a, Word b) {
  Word r;
  return __builtin_sub_overflow(a, b, &r) ? INT64_MIN : r;
}

}  // namespace korvan
