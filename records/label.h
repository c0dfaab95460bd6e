// nc4to8, the byte-order routines and the label lines (format/labellines.h) of the record
// routines (the label's words are named in format/layout.h).
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "format/label.h"
#include "format/labellines.h"
#include "platform/word.h"
#include "records/format.h"

namespace korvan {

// The name word of a 4-character name (format/kinds.h's name_word); its first call sets the
// word model (MACHTYP).
Word nc4to8(std::string_view CHO4);
bool lendian();
// NBYTES 8: the word's bytes in the opposite order; 4: the low half reversed, high half 0.
// Any other value stops the run with exit status 0.
void reverse(Word& IX, Word NBYTES);

}  // namespace korvan
