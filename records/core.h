// The core of the record routines: each reports a failure as a Status and never ends the
// process. The historic routines over them (records/input.h, label.h, output.h, search.h)
// end the run where these return a fault.
#pragma once
#include <span>

#include "format/measure.h"
#include "format/status.h"
#include "platform/word.h"

namespace korvan {

// fbuffin without its end: no_unit for IU 0, bad_density (label: the label read) where
// lblchk would end the run; K and LEN as fbuffin leaves them otherwise. Its warnings are
// listing lines, printed as fbuffin prints them.
Status read_pair(Word IU, std::span<Word> IBUF, Word IMAX, Word& K, Word& LEN);

// recget without its end: pair_too_large (label: the pair's label) when the matching pair's
// data words exceed min(MAXPK, IBUF.size() - 8), bad_density where lblchk would end the run.
Status find_pair(Word NFL, Word KIND, Word NSTEP, Word NAME, Word LEVEL, std::span<Word> IBUF, Word MAXPK, bool& OK);
// The data capacity find_pair gives a pair: MAXPK, never more than IBUF holds behind the label.
Word recget_capacity(std::span<const Word> IBUF, Word MAXPK);

// recput without its end: label_not_written or data_not_written (IBUF unchanged either way),
// bad_density (label: IBUF) where lblchk would end the run.
Status append_pair(Word NF, std::span<Word> IBUF);

// reverse without its end: bad_byte_count, IX unchanged, for NBYTES other than 4 and 8.
Status reverse_bytes(Word& IX, Word NBYTES);

}  // namespace korvan
