// The two passes of rec2nc over the record file: the labels grouped into one series per
// variable name (the first pass, which also decides whether the file can be converted), and
// the fields written into their netCDF variables (the second pass).
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "format/kinds.h"
#include "format/labellines.h"
#include "format/layout.h"
#include "platform/progress.h"
#include "platform/word.h"
#include "recfile/reader.h"

namespace korvan::inspect {

class NcWriter;

// How a series is stored in its netCDF variable: with or without its time and level
// dimensions, the value written in place of NaN, and CF packing into whole numbers.
struct StoredForm {
  bool time_dim = true, level_dim = true;
  bool fill_is_nan = true;  // NaN is written as it is (and declared as _FillValue)
  double fill = 0;          // else the value written in place of NaN, in the stored domain
  bool packed = false;
  double scale = 1, offset = 0;
  double lowest = 0, highest = 0;  // the packed type's range
  std::string packed_type;         // its name, for the refusal of a value beyond the range
};

// The records of one name.
struct Series {
  Word label[LABEL_WORDS];          // the first label of the name
  std::vector<Word> steps, levels;  // of every record, in file order
  std::vector<Word> set_levels;     // the first set
  std::vector<Word> set_steps;      // one per set
  std::string var;                  // netCDF name
  int varid = -1;
  int dims[4] = {};
  int ndims = 4;  // the dimensions the variable has (dims[0 .. ndims - 1]): time and level may be left out
  StoredForm form;
  Word written = 0;
  bool pair() const { return holds_pairs(label[KIND_WORD]); }
};

// Every series of a file, in the order their names first appear.
struct SeriesSet {
  std::vector<Series> series;
  std::map<Word, std::size_t> by_name;  // a name word: its place in `series`
  Word text = 0;                        // text records, dropped
};

// The records converted: of every name, or of `name` only.
struct NameChoice {
  bool one = false;
  Word name = 0;
  bool wanted(Word w) const { return !one || w == name; }
};

// A name's 4 characters without the blanks around them.
std::string name_text(Word name);

// The first pass: the labels of `reader` grouped by name, each name's records forming
// complete sets in the same level order, one step per set, all names with the same steps.
// Empty, or why the file is refused (further lines are label lines).
std::string read_series(const recfile::Reader& reader, const NameChoice& names, SeriesSet& set);

// The second pass: each field, in storage sized from its label, into its variable. A field
// that cannot be read gives the reader's reason in `why`.
enum class FieldsWritten { all, unreadable, failed };
// `progress` is told the byte of the input each field starts at.
FieldsWritten write_fields(const recfile::Reader& reader, const NameChoice& names, SeriesSet& set, NcWriter& nc,
    Progress& progress, std::string& why);

}  // namespace korvan::inspect
