// The label check and the density rule.
#include "format/measure.h"

#include <algorithm>

namespace korvan {

Status check_label(Word& LEN, Word& NWDS, Word& NPACK, std::span<const Word> IBUF) {
  Word w[LABEL_WORDS] = {};
  std::copy_n(IBUF.begin(), std::min<std::size_t>(LABEL_WORDS, IBUF.size()), w);
  // Checked before taking the absolute value: |-2^63| does not exist.
  const Word density = w[DENSITY_WORD];
  if (!density_in_range(density)) return failure(Fault::bad_density, "the packing density is outside -32 to 32", IBUF);
  NPACK = density < 0 ? -density : density;
  const bool fits = value_count(w, NWDS) && pair_length(w[KIND_WORD], NWDS, NPACK, LEN);
  if (!fits) NWDS = LEN = OVERSIZE;
  return {};
}

Word LabelMeasure::data_words() const { return std::max<Word>(LEN - label_length(), 0); }

Status measure_label(std::span<const Word> label, LabelMeasure& m) {
  return check_label(m.LEN, m.NWDS, m.NPACK, label);
}

}  // namespace korvan
