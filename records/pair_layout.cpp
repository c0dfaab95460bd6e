// Internal helpers of the record routines: word-model factors, unit numbers, label views
// and the character-word reversal.
#include "records/pair_layout.h"

#include <bit>
#include <cstdint>

#include "jobcontrol/probes.h"
#include "platform/units.h"

namespace korvan::pair_layout {

// Sizes labels from the probed machine type and swaps character words between file and host byte
// order; the factors are read anew on each call.
Word machine_factor() { return MACHTYP.machine == 2 ? 2 : 1; }
Word intsize_factor() { return MACHTYP.intsize == 2 ? 2 : 1; }
Word label_length() { return LABEL_WORDS * machine_factor(); }

// The range test comes first because negating the most negative word would overflow.
int unit_number(Word NF) {
  if (NF < -MAX_UNIT || NF > MAX_UNIT) return 0;
  return static_cast<int>(NF < 0 ? -NF : NF);
}

LabelWords load_label(std::span<const Word> IBUF) {
  LabelWords l;
  for (std::size_t i = 0; i < LABEL_WORDS && i < IBUF.size(); ++i) l.w[i] = IBUF[i];
  return l;
}

// Reversal is its own inverse, so a second call restores the words.
void reverse_words(std::span<Word> words) {
  for (Word& w : words) w = std::bit_cast<Word>(__builtin_bswap64(std::bit_cast<std::uint64_t>(w)));
}

void reverse_text_data(Word kind, std::span<Word> data) {
  if (lendian() && is_text_kind(kind)) reverse_words(data);
}

// INT64_MIN - 8 would wrap to a huge positive length; here it stays negative, which leading()
// takes as no words.
Word length_minus(Word a, Word b) {
  Word r;
  return __builtin_sub_overflow(a, b, &r) ? INT64_MIN : r;
}

void reverse_name_words(std::span<Word> label) {
  if (!lendian()) return;
  if (label.size() > KIND_WORD) reverse(label[KIND_WORD], 8);
  if (label.size() > NAME_WORD) reverse(label[NAME_WORD], 8);
}

}  // namespace korvan::pair_layout
