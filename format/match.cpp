// The match of a label against a search.
#include "format/match.h"

#include "format/kinds.h"
#include "format/layout.h"

namespace korvan {

// Tests kind, name, step and level in that order. A NAME of 0 or "NEXT" accepts before step and
// level are looked at, but the kind must still agree.
bool label_matches(std::span<const Word> label, Word KIND, Word NSTEP, Word NAME, Word LEVEL) {
  if (KIND != -1 && label[KIND_WORD] != KIND) return false;
  if (NAME == 0 || NAME == name_word("NEXT")) return true;
  if (NAME != -1 && NAME != name_word("  -1") && label[NAME_WORD] != NAME) return false;
  if (NSTEP != -1 && label[STEP_WORD] != NSTEP) return false;
  return LEVEL == -1 || label[LEVEL_WORD] == LEVEL;
}

}  // namespace korvan
