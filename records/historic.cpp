// The historic record routines that may end the run: each calls its core (records/core.h)
// and turns a failed status into the end the system gives it. The only ends of the run in
// this folder are here.
#include <cstdio>

#include "platform/listing.h"
#include "records/core.h"
#include "records/historic.h"
#include "records/input.h"
#include "records/label.h"
#include "records/output.h"
#include "records/search.h"
#include "termination/ending.h"
#include "termination/xit.h"

namespace korvan {

void end_as_lblchk(std::span<const Word> label) {
  emit_line(lblchk_label_line(label));
  xit("LBLCHK", -1);
}

void lblchk(Word& LEN, Word& NWDS, Word& NPACK, std::span<const Word> IBUF) {
  if (const Status s = check_label(LEN, NWDS, NPACK, IBUF); !s) end_as_lblchk(s.label());
}

void fbuffin(Word IU, std::span<Word> IBUF, Word IMAX, Word& K, Word& LEN) {
  const Status s = read_pair(IU, IBUF, IMAX, K, LEN);
  if (s.fault() == Fault::no_unit) xit("FBUFFIN", -1);
  if (!s) end_as_lblchk(s.label());
}

void recget(Word NFL, Word KIND, Word NSTEP, Word NAME, Word LEVEL, std::span<Word> IBUF, Word MAXPK, bool& OK) {
  const Status s = find_pair(NFL, KIND, NSTEP, NAME, LEVEL, IBUF, MAXPK, OK);
  if (s.fault() == Fault::pair_too_large) {
    emit_line(ListingLine()
                  .text(recget_label_line(s.label()))
                  .blanks(5)
                  .text(" BUFFER IS TOO SMALL")
                  .integer(recget_capacity(IBUF, MAXPK), 6));
    xit("RECGET", -1);
  }
  if (!s) end_as_lblchk(s.label());
}

Word write_pair(Word NF, std::span<Word> IBUF) {
  const Status s = append_pair(NF, IBUF);
  if (s.fault() == Fault::bad_density) end_as_lblchk(s.label());
  return s.fault() == Fault::label_not_written ? -1 : s.fault() == Fault::data_not_written ? -2 : 0;
}

void recput(Word NF, std::span<Word> IBUF) {
  const Word status = write_pair(NF, IBUF);
  if (status != 0) xit("RECPUT", status);
}

void reverse(Word& IX, Word NBYTES) {
  if (!reverse_bytes(IX, NBYTES)) {
    std::fputs("REVERSE CALLED WITH INVALID NBYTES\n", stderr);
    stop_run(0);
  }
}

}  // namespace korvan
