// The layout rules of a record pair: value count, packed length, shape.
#include "format/layout.h"

#include "platform/wordmodel.h"

namespace korvan {

// Works out how many values a label describes and how many words its pair takes. The count from
// value_count is the NWDS given to pair_length, which gets the data words from data_words, adds
// the label's 8 and scales the sum by machine_factor. On false the output holds no usable number.
bool value_count(std::span<const Word> label, Word& NWDS) {
  const Word kind = label[KIND_WORD];
  if (fixed_value_count(kind)) {
    NWDS = TEXT_LABEL_VALUES;
    return true;
  }
  if (__builtin_mul_overflow(label[DIM1_WORD], label[DIM2_WORD], &NWDS)) return false;
  if (holds_pairs(kind)) return !__builtin_mul_overflow(NWDS, Word{2}, &NWDS);
  return true;
}

bool data_words(Word kind, Word NWDS, Word density, Word& words) {
  if (density <= 1) {
    words = NWDS;
    return density == 1 || never_packed(kind) || !__builtin_mul_overflow(NWDS, intsize_factor(), &words);
  }
  // "SPEC" keeps value 1 whole in its third header word: one code fewer.
  const bool SF = keeps_first_value(kind);
  Word packed = NWDS;
  if (SF && __builtin_sub_overflow(NWDS, Word{1}, &packed)) return false;
  // With 100 values at density 4, codes have 16 bits, 4 to a word: a real field takes 2 + 25 = 27
  // words, "SPEC" 3 + 25 = 28 for its 99 codes.
  return !__builtin_add_overflow(header_words(kind), code_words(packed, code_bits(density)), &words);
}

bool pair_length(Word kind, Word NWDS, Word density, Word& LEN) {
  Word data = 0;
  if (!data_words(kind, NWDS, density, data)) return false;
  if (__builtin_add_overflow(data, Word{LABEL_WORDS}, &LEN)) return false;
  return !__builtin_mul_overflow(LEN, machine_factor(), &LEN);
}

Word label_length() { return LABEL_WORDS * machine_factor(); }

bool same_shape(std::span<const Word> a, std::span<const Word> b) {
  return a[KIND_WORD] == b[KIND_WORD] && a[DIM1_WORD] == b[DIM1_WORD] && a[DIM2_WORD] == b[DIM2_WORD] &&
         a[SHAPE_WORD] == b[SHAPE_WORD];
}

}  // namespace korvan
