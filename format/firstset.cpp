// The scan of a series' first set.
#include "format/firstset.h"

#include "format/kinds.h"
#include "format/layout.h"

namespace korvan {

ScanStep FirstSetScan::step(std::span<const Word> label) {
  const bool text = is_text_kind(label[KIND_WORD]);
  const Word level = label[LEVEL_WORD];
  if (!started) {
    if (text) return ScanStep::skip;
    started = true;
    INITL = level;
    return ScanStep::first;
  }
  return text || level == INITL ? ScanStep::end : ScanStep::level;
}

}  // namespace korvan
