// Record pair input: rdbuf, rdskip, and the core of fbuffin (read_pair; the historic
// routines are in records/historic.cpp, the label check in format/measure.h).
//
// A record pair is a label record of LHEAD words (8 on the target) and a data record whose
// length lblchk derives from the label (records/format.h). Record buffers are spans whose index 0 holds word 1:
// the label is IBUF[0..7], the data IBUF[8...]; nothing is ever stored past a span's end,
// whatever a label claims.
#include "records/input.h"

#include <algorithm>
#include <string_view>

#include "format/label.h"
#include "platform/listing.h"
#include "platform/units.h"
#include "records/charwords.h"
#include "records/core.h"
#include "records/format.h"
#include "records/label.h"
#include "records/views.h"
#include "termination/ending.h"

namespace korvan {

namespace {

constexpr std::string_view READ_ERROR = "WARNING: ERROR OCCURRED DURING READ";
constexpr std::string_view UNEXPECTED_END = "WARNING: UNEXPECTED END OF FILE";
constexpr std::string_view TOO_SMALL = "WARNING: SPECIFIED SIZE OF BUFFER ARRAY TOO SMALL";

// fbuffin's staging area: a label record lands here first, so that a failed read leaves
// the caller's label untouched. 16 words: the label record of either word model.
Word staged_label[2 * LABEL_WORDS];

// The reads of rdbuf and rdskip, with the outcome kept apart from the length.
ReadStatus read_words(Word NF, std::span<Word> IBUF, Word LENGTH) {
  return unit_read_record(unit_number(NF), leading(IBUF, LENGTH));
}

void set_outcome(ReadStatus status, Word& LENGTH, bool& OK) {
  OK = status == ReadStatus::ok;
  if (status == ReadStatus::end_of_file) LENGTH = 0;
}

}  // namespace

void rdbuf(Word NF, std::span<Word> IBUF, Word& LENGTH, bool& OK) {
  set_outcome(read_words(NF, IBUF, LENGTH), LENGTH, OK);
}

void rdskip(Word NF, Word& LENGTH, bool& OK) { set_outcome(unit_skip_record(unit_number(NF)), LENGTH, OK); }

Status read_pair(Word IU, std::span<Word> IBUF, Word IMAX, Word& K, Word& LEN) {
  if (IU == 0) return failure(Fault::no_unit, "unit 0 is no unit");
  const Word LHEAD = label_length();
  const Word requested = IMAX == INT64_MIN ? INT64_MAX : (IMAX < 0 ? -IMAX : IMAX);
  const Word JMAX = std::min(requested, static_cast<Word>(IBUF.size()));
  LabelWords label;
  // The label as read, for a fault about it.
  std::span<const Word> measured = IBUF;
  if (IU < 0 && IMAX > 0) {
    label = load_label(IBUF);  // the label a previous call left
  } else {
    const ReadStatus head = read_words(IU, staged_label, LHEAD);
    if (head != ReadStatus::ok) {
      LEN = 0;
      K = head == ReadStatus::end_of_file ? 0 : 2;
      if (K == 2) emit_line(READ_ERROR);
      return {};
    }
    label_from_file(std::span<Word>(staged_label, LABEL_WORDS));
    std::copy_n(staged_label, std::min<std::size_t>(LABEL_WORDS, IBUF.size()), IBUF.begin());
    label = load_label(std::span<const Word>(staged_label, LABEL_WORDS));
    measured = std::span<const Word>(staged_label, LABEL_WORDS);

    if (IMAX < 0) {
      K = -2;
      if (IU < 0) return {};  // the data record is left for a following call
      const ReadStatus skip = unit_skip_record(unit_number(IU));
      if (skip == ReadStatus::ok) return {};
      K = 2;
      if (skip == ReadStatus::end_of_file) {
        emit_line(UNEXPECTED_END);
      } else {
        emit_line(READ_ERROR);
        LEN = 0;
      }
      return {};
    }
  }

  Word NWDS = 0, NPACK = 0;
  if (Status s = check_label(LEN, NWDS, NPACK, label.w); !s) {
    return s.with_label(measured);
  }
  if (LEN < JMAX) {
    K = -1;
  } else if (LEN == JMAX) {
    K = -2;
  } else {
    emit_line(TOO_SMALL);
    emit_line(
        ListingLine().blanks(9).text("SIZE SPECIFIED:").integer(JMAX, 10).text(", SIZE REQUIRED:").integer(LEN, 10));
    K = 1;
    LEN = JMAX;
  }

  // Data words to store; JMAX never exceeds the span, so they always fit behind the label.
  const Word LENGTH = length_minus(LEN, LHEAD);
  LEN = LENGTH + 8;
  const auto data = words_from(IBUF, LABEL_WORDS + 1);
  const ReadStatus body = read_words(IU, data, LENGTH);
  if (body != ReadStatus::ok) {
    K = 2;
    emit_line(body == ReadStatus::end_of_file ? UNEXPECTED_END : READ_ERROR);
    return {};
  }
  reverse_text_data(label.w[KIND_WORD], leading(data, LENGTH));
  return {};
}

}  // namespace korvan
