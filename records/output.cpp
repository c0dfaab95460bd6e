// Record output: wrtbuf writes one record, recput appends a record pair.
//
// Buffer index 0 holds word 1: the label is IBUF[0..7], the data from IBUF[8] on.
#include "records/output.h"

#include <algorithm>

#include "platform/units.h"
#include "records/charwords.h"
#include "records/format.h"
#include "records/input.h"
#include "records/label.h"
#include "records/views.h"
#include "termination/xit.h"

namespace korvan {

namespace {

// The label record is written from here, a copy of the caller's label words (16 words:
// the label record of either word model).
Word written_label[2 * LABEL_WORDS];

}  // namespace

void wrtbuf(Word NF, std::span<const Word> IBUF, Word LENGTH, bool& OK) {
  OK = false;
  // Words the buffer does not hold cannot be written.
  if (LENGTH > 0 && static_cast<std::size_t>(LENGTH) > IBUF.size()) return;
  OK = unit_write_record(unit_number(NF), leading(IBUF, LENGTH));
}

Word write_pair(Word NF, std::span<Word> IBUF) {
  Word LEN = 0, NWDS = 0, NPACK = 0;
  lblchk(LEN, NWDS, NPACK, IBUF);
  const Word LHEAD = label_length();
  const Word LENGTH = length_minus(LEN, LHEAD);
  const auto rest = words_from(IBUF, LABEL_WORDS + 1);
  // A buffer that does not hold the whole pair its label measures is refused before
  // anything reaches the file, as a label that cannot be written.
  if (IBUF.size() < LABEL_WORDS || LENGTH > static_cast<Word>(rest.size())) return -1;
  const auto data = leading(rest, LENGTH);

  // The caller's character words are reversed for the write and restored after it; the
  // kind is tested before word 1 itself is reversed.
  const Word kind = IBUF[KIND_WORD];
  reverse_text_data(kind, data);
  reverse_name_words(IBUF);
  std::copy_n(IBUF.begin(), LABEL_WORDS, written_label);
  bool OK = false;
  wrtbuf(NF, std::span<const Word>(written_label, static_cast<std::size_t>(LHEAD)), LHEAD, OK);
  reverse_name_words(IBUF);
  if (!OK) {
    reverse_text_data(kind, data);
    return -1;
  }
  wrtbuf(NF, data, LENGTH, OK);
  reverse_text_data(kind, data);
  return OK ? 0 : -2;
}

void recput(Word NF, std::span<Word> IBUF) {
  const Word status = write_pair(NF, IBUF);
  if (status != 0) xit("RECPUT", status);
}

}  // namespace korvan
