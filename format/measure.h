// The label check: the density rule and the measure of a pair its label gives (the pair's
// length, its value count, its density), the one place both are decided.
#pragma once
#include <span>

#include "format/layout.h"
#include "format/status.h"
#include "platform/word.h"

namespace korvan {

// A label's density (word 8) may be -32 to 32; its absolute value counts.
constexpr bool density_in_range(Word density) { return density >= -MAX_DENSITY && density <= MAX_DENSITY; }
// A density a record is written with: -4 to 4.
constexpr bool density_writable(Word density) {
  return density >= -MAX_WRITTEN_DENSITY && density <= MAX_WRITTEN_DENSITY;
}

// The label check. LEN: words of the pair, label included, in words of the machine; NWDS:
// the value count; NPACK: |word 8|. A count whose product, doubling or length does not fit
// a word gives NWDS and LEN of OVERSIZE. A density out of range is a bad_density fault
// about IBUF, the outputs then unchanged. Words IBUF lacks read as 0.
Status check_label(Word& LEN, Word& NWDS, Word& NPACK, std::span<const Word> IBUF);

// What a label measures, for a caller that wants it whole.
struct LabelMeasure {
  Word LEN = 0;
  Word NWDS = 0;
  Word NPACK = 0;
  bool oversize() const { return LEN == OVERSIZE; }
  // The data words of the pair (0 for dimensions giving less).
  Word data_words() const;
  // The value count, 0 for dimensions giving less.
  Word values() const { return NWDS > 0 ? NWDS : 0; }
};
Status measure_label(std::span<const Word> label, LabelMeasure& m);

}  // namespace korvan
