// The character-word reversal of data words and of a label's name words.
#include "records/charwords.h"

#include <bit>
#include <cstdint>

#include "records/format.h"
#include "records/label.h"

namespace korvan {

void reverse_words(std::span<Word> words) {
  for (Word& w : words) w = std::bit_cast<Word>(__builtin_bswap64(std::bit_cast<std::uint64_t>(w)));
}

void reverse_text_data(Word kind, std::span<Word> data) {
  if (lendian() && is_text_kind(kind)) reverse_words(data);
}

void reverse_name_words(std::span<Word> label) {
  if (!lendian()) return;
  if (label.size() > KIND_WORD) reverse(label[KIND_WORD], 8);
  if (label.size() > NAME_WORD) reverse(label[NAME_WORD], 8);
}

}  // namespace korvan
