// Internal helpers of the record routines: the label length of the word model, unit
// numbers, safe views of a record buffer and the character-word reversal.
#pragma once
#include <algorithm>
#include <cstddef>
#include <span>

#include "platform/word.h"
#include "records/label.h"

namespace korvan::pair_layout {

// LHEAD: words of the label record, 8 x machine. A machine factor other than 2 (zero
// before the first probe) counts as the target's 1.
Word label_length();
// The value-count factor of density 0 (intsize) and the length factor (machine).
Word intsize_factor();
Word machine_factor();

// The unit layer's number for a unit word: |NF|, or 0 (no unit) when it cannot be one.
int unit_number(Word NF);

// The label of a buffer as 8 words; words the buffer does not hold read as 0.
struct LabelWords {
  Word w[LABEL_WORDS] = {};
};
LabelWords load_label(std::span<const Word> IBUF);

// Buffer words from word `first` (1-based) on: empty when the buffer ends before it.
template <typename T>
std::span<T> words_from(std::span<T> IBUF, std::size_t first) {
  if (IBUF.size() < first) return {};
  return IBUF.subspan(first - 1);
}

// At most `count` leading words of `words` (none for a count of 0 or less).
template <typename T>
std::span<T> leading(std::span<T> words, Word count) {
  if (count <= 0) return {};
  auto n = static_cast<std::size_t>(count);
  return words.first(std::min(n, words.size()));
}

// Every word of `words` byte-reversed.
void reverse_words(std::span<Word> words);
// The character-word rule for data: on a little-endian host the data words of a text kind
// ("LABL", "CHAR") are reversed; other kinds, and every kind on a big-endian host, not.
void reverse_text_data(Word kind, std::span<Word> data);

// a - b, or the most negative word when that does not fit (a length of no words).
Word length_minus(Word a, Word b);

// Words 1 and 3 of a label reversed on a little-endian host.
void reverse_name_words(std::span<Word> label);

}  // namespace korvan::pair_layout
