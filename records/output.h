// Record output: wrtbuf writes one record, recput appends a record pair.
#pragma once
#include <span>

#include "platform/word.h"

namespace korvan {

void wrtbuf(Word NF, std::span<const Word> IBUF, Word LENGTH, bool& OK);

// Writes the label and the data words its label measures; IBUF is unchanged on return.
// A failed write ends the run (xit "RECPUT" -1 for the label, -2 for the data).
void recput(Word NF, std::span<Word> IBUF);

// recput without the end of the run: 0 when the pair was written, otherwise the status
// recput ends the run with (-1 the label, -2 the data), for a caller that ends it later.
Word write_pair(Word NF, std::span<Word> IBUF);

}  // namespace korvan
