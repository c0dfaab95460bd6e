// Views of the record routines' arguments: a unit word as the unit layer's number, a record
// buffer as its label and as ranges of words, never reaching past the buffer's end.
#pragma once
#include <algorithm>
#include <cstddef>
#include <span>

#include "platform/word.h"
#include "records/format.h"

namespace korvan {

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

// a - b, or the most negative word when that does not fit (a length of no words).
Word length_minus(Word a, Word b);

}  // namespace korvan
