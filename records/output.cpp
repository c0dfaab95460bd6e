// Record output: wrtbuf writes one record; append_pair, the core of recput and write_pair
// (records/historic.cpp), appends a record pair.
//
// Buffer index 0 holds word 1: the label is IBUF[0..7], the data from IBUF[8] on.
#include "records/output.h"

#include <algorithm>

#include "platform/units.h"
#include "records/charwords.h"
#include "records/core.h"
#include "records/format.h"
#include "records/input.h"
#include "records/label.h"
#include "records/views.h"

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

Status append_pair(Word NF, std::span<Word> IBUF) {
  constexpr const char* LABEL_NOT_WRITTEN = "the label record could not be written";
  Word LEN = 0, NWDS = 0, NPACK = 0;
  if (Status s = check_label(LEN, NWDS, NPACK, IBUF); !s) return s;
  const Word LHEAD = label_length();
  const Word LENGTH = length_minus(LEN, LHEAD);
  const auto rest = words_from(IBUF, LABEL_WORDS + 1);
  // A buffer that does not hold the whole pair its label measures is refused before
  // anything reaches the file, as a label that cannot be written.
  if (IBUF.size() < LABEL_WORDS || LENGTH > static_cast<Word>(rest.size()))
    return failure(Fault::label_not_written, LABEL_NOT_WRITTEN);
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
    return failure(Fault::label_not_written, LABEL_NOT_WRITTEN);
  }
  wrtbuf(NF, data, LENGTH, OK);
  reverse_text_data(kind, data);
  if (!OK) return failure(Fault::data_not_written, "the data record could not be written");
  return {};
}

}  // namespace korvan
