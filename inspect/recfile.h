// Reading record files pair by pair for the inspection and interchange tools, through the
// library's Reader (recfile/reader.h): storage is sized from each label, so a field of any
// size the file declares is read. A damaged file is read as far as it goes, and a pair the
// Reader cannot read is reported and passed over instead of ending the program.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "format/layout.h"
#include "platform/positioned.h"  // same_file: an output that would replace its input
#include "platform/word.h"
#include "recfile/reader.h"

namespace korvan::inspect {

enum class PairStatus {
  read,         // label and data can be read
  end,          // end of file where a label was due
  bad_density,  // density outside 0 to 32: the pair is passed over
  oversize,     // dimensions whose value count does not fit a word: the pair is passed over
  bad_count,    // dimensions giving a negative value count: the pair is passed over
  damaged,      // the file is damaged from this pair on
};

// What a tool meets at one place of a record file: pair i, or at i == size() the end of the
// file or the damage that ended the pass over its labels.
struct PairAt {
  PairStatus status = PairStatus::end;
  bool label_read = false;  // `label` holds the pair's label (every status but end and a
                            // label record that cannot be read)
  recfile::Label label;
  std::string_view warning;  // the historic reader's warning for a damaged pair, or empty
};

// Sets the word model before any record routine runs (the tools do not call jclpnt).
void start_tools();

// Opens an existing record file for reading, surveyed (recfile::Reader::survey). False with
// a reason in `error`.
bool open_record_file(const std::string& path, std::optional<recfile::Reader>& reader, std::string& error);

// When the file at `path` is of another kind (netCDF, GRIB, text), prints the line naming it
// and what converts it on standard error as TOOL's, and returns true.
bool refuse_wrong_file(const char* tool, const std::string& path);

// For a file of fields of `values` values and sets of `levels` levels beyond korvan's
// capacities: what exceeds them and the build setting that raises them; empty otherwise.
std::string over_capacity_note(Word values, Word levels);

// What the tools make of place i of `reader`, 0 <= i <= reader.size().
PairAt pair_at(const recfile::Reader& reader, std::size_t i);

// The 4 characters of a name word, as they lie in memory.
std::string name_chars(Word word);
// The characters of `count` character words, control bytes shown as '.'.
std::string text_chars(std::span<const Word> words);

// A whole decimal number of 64 bits, nothing else in the text.
bool parse_word(std::string_view text, Word& value);

}  // namespace korvan::inspect
