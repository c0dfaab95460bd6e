// recget: finds the next record pair matching kind, step, name and level (with wildcards)
// and reads it into a record buffer.
#pragma once
#include <span>

#include "platform/word.h"

namespace korvan {

// NFL < 0 rewinds unit |NFL| first. -1 matches any kind, step, name or level (also the
// name word "  -1"); the name 0 or "NEXT" takes the next pair of the right kind. IBUF holds
// at least 8 + MAXPK words. A matching pair with more than MAXPK data words ends the run
// (xit "RECGET" -1).
void recget(Word NFL, Word KIND, Word NSTEP, Word NAME, Word LEVEL, std::span<Word> IBUF, Word MAXPK, bool& OK);

// Why the last recget returned OK false: true when the file had ended where a label record
// was due (no pair left), false when it ended inside a pair (a label without its data
// record, a cut record) or a read failed. False after a recget that found its pair.
bool recget_at_end();

// Called with the label of every pair recget passes over, before it is passed over; null
// (the default) for none. For a caller that reports what its searches left unread.
using PassedOverNote = void (*)(std::span<const Word> label);
void set_passed_over_note(PassedOverNote note);

}  // namespace korvan
