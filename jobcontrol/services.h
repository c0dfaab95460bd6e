// Job-control services: append open, the directory probe and the card-input capture.
#pragma once
#include <string_view>

#include "platform/word.h"

namespace korvan {

// Connects FILNAME (trailing blanks dropped) to UNIT positioned after its existing
// contents; FORMAT is "FORMATTED" or "UNFORMATTED". IOS: 0 when open, else a positive code.
void ofappnd(Word UNIT, std::string_view FILNAME, std::string_view FORMAT, Word& IOS);

// Asks the external command chkfldr whether ARG (128 characters, blank-padded) names a
// directory. LDIR, LENDIR and DIRNAM as job control keeps them; DIRNAM is unchanged when
// ARG is not a directory.
void dirtst(std::string_view ARG, bool& LDIR, Word& LENDIR, char (&DIRNAM)[128]);

// Moves the next section of the deck "Input_Cards" into "Ftn_Unit_5" on unit 5.
void capture_cards();

}  // namespace korvan
