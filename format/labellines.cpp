// The label lines of the system's messages.
#include "format/labellines.h"

#include <algorithm>
#include <string_view>

#include "format/layout.h"
#include "platform/listing.h"

namespace korvan {

namespace {

// Lead, word 1 in 4 characters, word 2 in 10 columns, two blanks, word 3 in 4 characters,
// then word 4 in `w4` columns and words 5 to 8 in `rest` columns each (words IBUF lacks
// as 0).
std::string label_line(std::span<const Word> IBUF, std::string_view lead, int w4, int rest) {
  Word w[LABEL_WORDS] = {};
  std::copy_n(IBUF.begin(), std::min<std::size_t>(LABEL_WORDS, IBUF.size()), w);
  ListingLine line;
  line.text(lead).word_chars(w[KIND_WORD], 4).integer(w[STEP_WORD], 10).blanks(2);
  line.word_chars(w[NAME_WORD], 4).integer(w[LEVEL_WORD], w4);
  for (std::size_t i = DIM1_WORD; i < LABEL_WORDS; ++i) line.integer(w[i], rest);
  return line.str();
}

}  // namespace

std::string lblchk_label_line(std::span<const Word> IBUF) { return label_line(IBUF, " ", 6, 6); }
std::string prtlab_label_line(std::span<const Word> IBUF) { return label_line(IBUF, " ", 10, 8); }
std::string recget_label_line(std::span<const Word> IBUF) { return label_line(IBUF, "0", 6, 6); }
std::string driver_label_line(std::span<const Word> IBUF) { return label_line(IBUF, " ", 10, 6); }

}  // namespace korvan
