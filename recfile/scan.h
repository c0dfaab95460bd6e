// The one pass over a record file's labels behind Reader::open and the time sum: every pair
// whose records are soundly framed, what its label allows, and why the pass stopped.
// Private to recfile/.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/descriptor.h"
#include "platform/word.h"
#include "recfile/pairinfo.h"
#include "recfile/status.h"

namespace korvan::recfile {

// What a label allows, in the order the historic reader checks it on a pair it reads (a
// pair it passes over is never checked).
enum class LabelCheck {
  sound,
  bad_density,  // outside -32 to 32 (format/measure.h)
  oversize,     // a value count or length beyond a word (recget ends the run)
  short_data,   // the data record holds fewer words than the label measures (a read error)
};

struct ScannedPair {
  PairInfo info;
  LabelCheck check = LabelCheck::sound;
};

struct FileScan {
  std::vector<ScannedPair> pairs;
  // ok: the file ended at a record boundary after the last pair. Otherwise why the pass
  // stopped at pair pairs.size(); with stop_label_read, that pair's label record was sound
  // (its label in stop_label) and its data record is what failed.
  Status stop;
  bool stop_label_read = false;
  Label stop_label;
  bool stop_no_data = false;  // the file ended where that label's data record was due
};

// The reason a pair's label check gives, for an error naming the pair.
const char* check_reason(LabelCheck check);

// Opens `path` for reading (a regular file); the descriptor in fd. Errors name the file; a
// file that is not a regular one is an argument error naming what it is, `read_once` then
// telling whether its bytes can be read only once (a FIFO, a socket, a terminal).
Status open_record_file(const std::string& path, Descriptor& fd, std::uint64_t& size, bool* read_once = nullptr);
FileScan scan_pairs(int fd, std::uint64_t size, const std::string& path);

// The record buffer of a pair, as the codecs take it: the label, then its data words (host
// order, character words in reading order), then zeros up to what recup2 takes for the
// label's value count. IBUF is resized (no allocation once it is large enough).
Status read_record_buffer(int fd, const std::string& path, std::size_t i, const PairInfo& p, std::vector<Word>& IBUF);
// The same into the caller's buffer, without a copy: `words` is set to the record buffer's
// length; a buffer too short for it is filled with nothing and `words` tells the length.
Status read_record_into(
    int fd, const std::string& path, std::size_t i, const PairInfo& p, std::span<Word> IBUF, std::size_t& words);

// The NaN or infinite extreme of a packed record in IBUF, as an error naming the pair.
Status check_extremes(const std::string& path, std::size_t i, std::span<const Word> IBUF);

}  // namespace korvan::recfile
