// filev lists the levels of a file's first set; cmplbl compares labels by shape; prtlab
// prints a label line. Buffer index 0 holds word 1 of a label.
#include "records/levels.h"

#include <algorithm>

#include "platform/listing.h"
#include "platform/units.h"
#include "records/format.h"
#include "records/input.h"
#include "records/label.h"
#include "records/views.h"
#include "termination/ending.h"

namespace korvan {

namespace {

// The label of the first data record, kept while the rest of the set is scanned.
LabelWords KBUF;

}  // namespace

void filev(std::span<Word> LEVELS, Word& NLEV, std::span<Word> IBUF, Word NFL) {
  const Word NF = unit_number(NFL);
  if (NFL > 0) unit_rewind(static_cast<int>(NF));
  NLEV = 0;

  // Labels are read into a full 8-word copy of IBUF and copied back on return, so a short
  // caller buffer still has words 1 and 4 examined; an unread label leaves IBUF as it was.
  LabelWords label = load_label(IBUF);
  const std::span<Word> LBL(label.w);
  FirstSetScan scan;
  Word K = 0, LEN = 0;
  do {
    fbuffin(NF, LBL, -LABEL_WORDS, K, LEN);
  } while (K < 0 && scan.step(LBL) == ScanStep::skip);

  if (K < 0) {
    KBUF = label;
    // Levels beyond the caller's list are counted but not stored.
    do {
      if (static_cast<std::size_t>(NLEV) < LEVELS.size()) LEVELS[NLEV] = LBL[LEVEL_WORD];
      ++NLEV;
      fbuffin(NF, LBL, -LABEL_WORDS, K, LEN);
    } while (K < 0 && scan.step(LBL) == ScanStep::level);
    label = KBUF;
  }
  std::copy_n(label.w, std::min<std::size_t>(LABEL_WORDS, IBUF.size()), IBUF.begin());
  unit_rewind(static_cast<int>(NF));
}

void cmplbl(Word NF1, std::span<Word> KBUF, Word NF2, std::span<Word> LBUF, bool& OK) {
  OK = false;
  Word K = 0, LEN = 0;
  if (NF1 != 0) {
    fbuffin(NF1, KBUF, -LABEL_WORDS, K, LEN);
    if (K >= 0) {
      emit_line("  FIRST FILE EMPTY IN CMPLBL");
      return;
    }
    unit_backspace(unit_number(NF1));
  }
  if (NF2 != 0) {
    fbuffin(NF2, LBUF, -LABEL_WORDS, K, LEN);
    if (K >= 0) {
      emit_line(" SECOND FILE EMPTY IN CMPLBL");
      return;
    }
    unit_backspace(unit_number(NF2));
  }
  const auto a = load_label(KBUF), b = load_label(LBUF);
  OK = same_shape(a.w, b.w);
}

void prtlab(std::span<const Word> IBUF) { emit_line(prtlab_label_line(IBUF)); }

}  // namespace korvan
