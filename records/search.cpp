// find_pair, the core of recget (records/historic.cpp): the next record pair matching kind,
// step, name and level, read into a buffer.
//
// Buffer index 0 holds word 1: the label lands in IBUF[0..7], the data from IBUF[8] on.
#include "records/search.h"

#include <algorithm>

#include "format/label.h"
#include "format/match.h"
#include "platform/units.h"
#include "records/charwords.h"
#include "records/core.h"
#include "records/format.h"
#include "records/input.h"
#include "records/label.h"
#include "records/views.h"

namespace korvan {

namespace {

// The label record as read, before it is copied into the caller's buffer (16 words: the
// label record of either word model).
Word HEAD[2 * LABEL_WORDS];

// The outcome of the last search, for recget_at_end.
bool AT_END = false;

PassedOverNote g_passed_over = nullptr;

}  // namespace

Status find_pair(Word NFL, Word KIND, Word NSTEP, Word NAME, Word LEVEL, std::span<Word> IBUF, Word MAXPK, bool& OK) {
  OK = false;
  AT_END = false;
  if (NFL < 0) unit_rewind(unit_number(NFL));
  const Word LHEAD = label_length();

  for (;;) {
    Word LENGTH = LHEAD;
    bool READ = false;
    rdbuf(NFL, HEAD, LENGTH, READ);
    if (!READ) {
      AT_END = LENGTH == 0;  // rdbuf's end of file: no record left where a label was due
      return {};
    }
    label_from_file(std::span<Word>(HEAD, LABEL_WORDS));
    std::copy_n(HEAD, std::min<std::size_t>(LABEL_WORDS, IBUF.size()), IBUF.begin());
    if (label_matches(std::span<const Word>(HEAD, LABEL_WORDS), KIND, NSTEP, NAME, LEVEL)) break;
    if (g_passed_over) g_passed_over(std::span<const Word>(HEAD, LABEL_WORDS));
    rdskip(NFL, LENGTH, READ);
    if (!READ) return {};
  }

  const std::span<const Word> label(HEAD, LABEL_WORDS);
  Word LEN = 0, NWDS = 0, NPACK = 0;
  if (Status s = check_label(LEN, NWDS, NPACK, label); !s) return s;
  Word LENGTH = length_minus(LEN, LHEAD);
  if (LENGTH > recget_capacity(IBUF, MAXPK))
    return failure(Fault::pair_too_large, "the pair's data words exceed the buffer's capacity", label);
  const auto data = words_from(IBUF, LABEL_WORDS + 1);
  const Word stored = LENGTH;
  rdbuf(NFL, data, LENGTH, OK);
  if (OK) reverse_text_data(HEAD[KIND_WORD], leading(data, stored));
  return {};
}

Word recget_capacity(std::span<const Word> IBUF, Word MAXPK) {
  return std::min(MAXPK, static_cast<Word>(IBUF.size()) - LABEL_WORDS);
}

bool recget_at_end() { return AT_END; }

void set_passed_over_note(PassedOverNote note) { g_passed_over = note; }

}  // namespace korvan
