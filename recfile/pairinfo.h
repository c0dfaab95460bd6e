// One pair of a record file's index, as the pass over the labels finds it and the Reader
// hands it out.
#pragma once
#include <cstdint>

#include "platform/word.h"
#include "recfile/label.h"

namespace korvan::recfile {

// One pair of the index. Offsets are bytes from the start of the file.
struct PairInfo {
  Label label;                    // as a record buffer holds it (format/label.h)
  std::uint64_t offset = 0;       // the label record's leading marker
  std::uint64_t data_offset = 0;  // the first data word of the data record
  Word data_words = 0;            // data words the label measures (the record may hold more)
  Word values = 0;                // the value count: word 5 x word 6, doubled for "SPEC" and
                                  // "FOUR", 10 for "LABL"; 0 when the dimensions give less
  ValueKind value_kind = ValueKind::real;
};

}  // namespace korvan::recfile
