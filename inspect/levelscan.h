// The level scan of filev, applied to the labels a tool has already read: the first set is
// the records up to the next one at the first data record's level; text records are never
// levels, are passed over before the first data record and end the first set after it.
// It also counts the records of the series (the first data record's kind and name), from
// which korvan's reading of complete sets follows.
#pragma once
#include <span>
#include <vector>

#include "platform/word.h"
#include "records/label.h"

namespace korvan::inspect {

class LevelScan {
 public:
  void add(std::span<const Word> label) {
    const bool text = is_text_kind(label[0]);
    const Word level = label[3];
    if (!text && started_ && label[0] == kind_ && label[2] == name_) ++series_records_;
    if (!started_) {
      if (text) return;
      started_ = true;
      kind_ = label[0];
      name_ = label[2];
      series_records_ = 1;
      initl_ = level;
      levels_.push_back(level);
      sets_ = 1;
      return;
    }
    if (!text && level == initl_) ++sets_;
    if (first_set_done_) return;
    if (text || level == initl_) first_set_done_ = true;
    else levels_.push_back(level);
  }
  // The levels of the first set, in file order; empty when no data record was seen.
  const std::vector<Word>& levels() const { return levels_; }
  // Set starts: the first data record and every later one at its level.
  Word sets() const { return sets_; }
  // Sets complete at every level of the first set, and the levels of an incomplete last one.
  Word complete_sets() const { return levels_.empty() ? 0 : series_records_ / static_cast<Word>(levels_.size()); }
  Word last_set_levels() const { return levels_.empty() ? 0 : series_records_ % static_cast<Word>(levels_.size()); }

 private:
  bool started_ = false;
  bool first_set_done_ = false;
  Word initl_ = 0;
  Word sets_ = 0;
  Word kind_ = 0, name_ = 0;
  Word series_records_ = 0;
  std::vector<Word> levels_;
};

}  // namespace korvan::inspect
