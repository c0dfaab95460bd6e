// The level scan of filev (FirstSetScan), applied to the labels a tool has already read, and
// the count of sets: the first data record and every later one at its level. It also counts
// the records of the series (the first data record's kind and name), from which korvan's
// reading of complete sets follows.
#pragma once
#include <span>
#include <vector>

#include "format/firstset.h"
#include "format/kinds.h"
#include "format/layout.h"
#include "platform/word.h"

namespace korvan::inspect {

class LevelScan {
 public:
  void add(std::span<const Word> label) {
    if (!is_text_kind(label[KIND_WORD])) {
      if (series_records_ == 0) kind_ = label[KIND_WORD], name_ = label[NAME_WORD];
      if (label[KIND_WORD] == kind_ && label[NAME_WORD] == name_) ++series_records_;
    }
    const bool set_start = !is_text_kind(label[KIND_WORD]) && label[LEVEL_WORD] == scan_.INITL;
    if (first_set_done_) {
      if (set_start) ++sets_;
      return;
    }
    switch (scan_.step(label)) {
      case ScanStep::skip: return;
      case ScanStep::first: sets_ = 1; [[fallthrough]];
      case ScanStep::level: levels_.push_back(label[LEVEL_WORD]); return;
      case ScanStep::end:
        first_set_done_ = true;
        if (set_start) ++sets_;
        return;
    }
  }
  // The levels of the first set, in file order; empty when no data record was seen.
  const std::vector<Word>& levels() const { return levels_; }
  // Set starts: the first data record and every later one at its level.
  Word sets() const { return sets_; }
  // Sets complete at every level of the first set, and the levels of an incomplete last one.
  Word complete_sets() const { return levels_.empty() ? 0 : series_records_ / static_cast<Word>(levels_.size()); }
  Word last_set_levels() const { return levels_.empty() ? 0 : series_records_ % static_cast<Word>(levels_.size()); }

 private:
  FirstSetScan scan_;
  bool first_set_done_ = false;
  Word sets_ = 0;
  Word kind_ = 0, name_ = 0;
  Word series_records_ = 0;
  std::vector<Word> levels_;
};

}  // namespace korvan::inspect
