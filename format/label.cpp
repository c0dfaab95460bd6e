// Labels between their file form and a record buffer.
#include "format/label.h"

#include <algorithm>

#include "format/layout.h"
#include "platform/framing.h"

namespace korvan {

// Moves label words between record buffers and their file form. Reading and writing both pass the
// two name words through char_word_order, but only label_from_file corrects the level;
// label_to_file writes it as it stands.
Label Label::of(std::span<const Word> IBUF) {
  Label l;
  std::copy_n(IBUF.begin(), std::min(IBUF.size(), l.words.size()), l.words.begin());
  return l;
}

void label_from_file(std::span<Word> label) {
  if (label.size() > KIND_WORD) label[KIND_WORD] = char_word_order(label[KIND_WORD]);
  if (label.size() > NAME_WORD) label[NAME_WORD] = char_word_order(label[NAME_WORD]);
  if (label.size() > LEVEL_WORD) label[LEVEL_WORD] = level_correction(label[LEVEL_WORD]);
}

std::array<Word, 8> label_to_file(const Label& label) {
  // Works on a copy, so the caller's label keeps its words.
  std::array<Word, 8> w = label.words;
  w[KIND_WORD] = char_word_order(w[KIND_WORD]);
  w[NAME_WORD] = char_word_order(w[NAME_WORD]);
  return w;
}

}  // namespace korvan
