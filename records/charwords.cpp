// The character-word reversal of data words and of a label's name words, by the framing's
// rule for character words (platform/framing.h).
#include "records/charwords.h"

#include "format/kinds.h"
#include "format/layout.h"
#include "platform/framing.h"

namespace korvan {

void reverse_text_data(Word kind, std::span<Word> data) {
  if (!is_text_kind(kind)) return;
  for (Word& w : data) w = char_word_order(w);
}

void reverse_name_words(std::span<Word> label) {
  if (label.size() > KIND_WORD) label[KIND_WORD] = char_word_order(label[KIND_WORD]);
  if (label.size() > NAME_WORD) label[NAME_WORD] = char_word_order(label[NAME_WORD]);
}

}  // namespace korvan
