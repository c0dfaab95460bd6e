// The word model of the machine: the shared area MACHTYP and the probes that fill it.
#pragma once
#include "platform/word.h"

namespace korvan {

// machine: 1 when an integer word is 64 bits wide (2 for 32-bit words, where every length
// in words doubles); intsize: 1 when an integer word is as wide as a floating word.
// Zero until jclpnt (or the first nc4to8) fills them; 1 and 1 on every host korvan runs on.
struct MachTyp {
  Word machine;
  Word intsize;
};
extern MachTyp MACHTYP;

// Both copy the bits of the double nearest sqrt(2) through one integer word into a second
// double: 1 when the two are equal, 2 otherwise.
Word me32o64(Word IDUMMY = 0);
Word inteflt(Word IDUMMY = 0);

// The length factor (machine) and the value-count factor of density 0 (intsize): 2 on a
// machine of 32-bit words, else 1 (zero before the first probe counts as 1).
Word machine_factor();
Word intsize_factor();

}  // namespace korvan
