// The running time sum of a series held in several files, each output holding the sums of
// its input's sets: the outputs joined are korvan's output for the inputs joined. The sum is
// planned once from the labels (which pair each record comes from, where its pair goes in
// its output), then summed in parts of consecutive levels that need nothing from each other:
// each part reads only its levels' records and writes their pairs at their places in the
// unfinished outputs, so parts may run on several threads or machines, and a part run twice
// writes the same bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/word.h"
#include "recfile/label.h"
#include "recfile/reader.h"
#include "recfile/status.h"

namespace korvan::recfile {

// One record of the sum: the input pair it is read from and the place of its pair in the
// output of the same number. Trivially copyable: a part travels as its bytes.
struct SeriesRecord {
  std::int64_t position = 0;  // in korvan's order over the whole series: set x levels + level
  std::int32_t file = 0;      // input and output number
  std::int64_t pair = 0;      // pair index in the input
  PairInfo info;              // that pair's label and place
  std::uint64_t out_offset = 0;
  std::uint64_t out_bytes = 0;  // the written pair, framing included
};

// The records of the levels first .. first + count - 1 of each set, in korvan's order.
struct SeriesPart {
  Word levels = 0;  // of a set
  Word first = 0;
  Word count = 0;
  Word values = 0;  // of a field, as the first label counts them
  Label first_label;
  std::vector<SeriesRecord> records;
};

struct SeriesPlan {
  Word levels = 0;
  Word values = 0;
  Word sets = 0;           // whole sets summed
  std::int64_t total = 0;  // records of the sum
  Label first_label;
  std::vector<SeriesRecord> records;        // the records kept (see plan_series), in korvan's order
  std::vector<std::uint64_t> output_bytes;  // each output's length
  // What korvan refuses in the labels, after the records above (ok when nothing): a
  // failure a part meets at an earlier position comes first.
  Status refusal;

  // Levels first .. first + count - 1 of every set.
  SeriesPart part(Word first, Word count) const;
};

// Indexes the inputs and follows korvan's steps over their concatenation on the labels alone,
// holding a few files' index at a time. Beyond korvan's refusals, a set whose levels lie in
// two files and an input holding no record of the sum are refused (as korvan refuses a set
// that ends early), as is an output that is one of the inputs or another output; a damaged
// input the reading reaches is a format error. The records of the levels keep_first ..
// keep_first + keep_count - 1 are kept (all for a negative count, none for 0): a client
// plans with none, each part plans again with its own levels.
Result<SeriesPlan> plan_series(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs,
    Word keep_first = 0, Word keep_count = -1);

// Sums the part, reading `inputs` and writing into the existing files `outputs` (the
// unfinished outputs) at the records' places. On a failure `failed_at` is the position of the
// record it concerns, and nothing more is written.
Status sum_series_part(const SeriesPart& part, const std::vector<std::string>& inputs,
    const std::vector<std::string>& outputs, std::int64_t& failed_at);

}  // namespace korvan::recfile
