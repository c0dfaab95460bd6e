// The record label's name words and the byte-order routines of the record format (the
// label's words are named in records/format.h).
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "platform/word.h"
#include "records/format.h"

namespace korvan {

// The name word of a 4-character name: memory bytes c1 c2 c3 c4 followed by four blanks.
Word nc4to8(std::string_view CHO4);
bool lendian();
// NBYTES 8: the word's bytes in the opposite order; 4: the low half reversed, high half 0.
// Any other value stops the run with exit status 0.
void reverse(Word& IX, Word NBYTES);

// A level above 2^31 - 1 was written by a 32-bit writer: it reads as level - 2^32.
Word level_correction(Word level);

// Kinds "LABL" and "CHAR" hold text: their data words are character words.
bool is_text_kind(Word kind);

// The label lines of the system's messages. Each prints word 1 in 4 characters, word 2 in
// 10 columns, two blanks and word 3 in 4 characters, then:
//   lblchk_label_line  " " lead; words 4 to 8 in 6 columns each
//   prtlab_label_line  " " lead; word 4 in 10 columns, words 5 to 8 in 8
//   recget_label_line  "0" lead; words 4 to 8 in 6 columns (the caller adds its text)
//   driver_label_line  " " lead; word 4 in 10 columns, words 5 to 8 in 6
std::string lblchk_label_line(std::span<const Word> IBUF);
std::string prtlab_label_line(std::span<const Word> IBUF);
std::string recget_label_line(std::span<const Word> IBUF);
std::string driver_label_line(std::span<const Word> IBUF);

}  // namespace korvan
