// The running time sum's steps, written once for korvan and for the API's timesum: the
// checks of the series its first set gives, the set loop (each level of a set searched,
// checked and handed on), korvan's statuses and their messages. Each face says where the
// pairs come from (a SumSource) and where the records go (a SumSink), and turns a refusal
// into its own ending: korvan its listing lines and xit, the API the Status it returns.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "format/label.h"
#include "format/status.h"
#include "platform/word.h"

namespace korvan {

// korvan's statuses for what the time sum refuses (and 0 for a normal end).
enum SumStatus : int {
  SUM_EMPTY = -2,            // no data pair in the input
  SUM_TOO_MANY_LEVELS = -3,  // the first set has more levels than MAXLEV
  SUM_FIELD_TOO_LARGE = -4,  // the first record's value count is bad or beyond MAXX
  SUM_FILES_REFUSED = -5,    // the files cannot be used as given (one file as input and output)
  SUM_FIRST_SET_SHORT = -6,  // a level of the first set was not found
  SUM_INPUT_ERROR = -7,      // a level of a later set was not found
  SUM_SHAPE = -8,            // a record of another shape than the first label's
};

// The lines of korvan's listing that tell a refusal, character for character.
inline constexpr std::string_view INPUT_EMPTY_LINE = "0..KORVAN INPUT FILE IS EMPTY";
inline constexpr std::string_view SHARED_FILES_LINE = "0..KORVAN INPUT AND OUTPUT ARE THE SAME FILE";
// "0..KORVAN INPUT ERROR - NAME,L=", the series' name and the level not found.
std::string input_error_line(Word NAME, Word LEVEL);
// The reason of SUM_FIRST_SET_SHORT.
inline constexpr std::string_view FIRST_SET_SHORT_REASON = "the first set ends before all its levels were read";
// What follows "0..KORVAN INPUT FILE " and the input's name when it cannot be read twice.
inline constexpr std::string_view READ_TWICE_LINE_END = " IS A PIPE, FIFO OR TERMINAL: IT CANNOT BE READ TWICE";
inline constexpr std::string_view NOT_REGULAR_LINE_END = " IS NOT A REGULAR FILE OR A BLOCK DEVICE";

// What the first set gives the loop: its levels, its first label (which every later record
// must match in shape) and the values of each record. `file` names the input in refusals.
struct SumSeries {
  std::string file;
  std::span<const Word> levels;
  Label first;
  Word NWDS = 0;
};

// The checks of the series before anything is written, in korvan's order: the count of the
// first set's levels (SUM_EMPTY, SUM_TOO_MANY_LEVELS), the first record's field
// (SUM_FIELD_TOO_LARGE; NWDS set to its value count whenever that is sound, 0 or more, also
// beyond MAXX), and the refusal of one file as both.
Status check_level_count(const std::string& file, Word NLEV);
Status check_first_field(const std::string& file, const Label& first, Word& NWDS);
Status shared_files_refusal(const std::string& file);
// An input that cannot be read twice (a pipe, a FIFO, a terminal), SUM_FILES_REFUSED.
Status read_twice_refusal(const std::string& file);
// "0..KORVAN INPUT FILE PATH IS NOT A REGULAR FILE OR A BLOCK DEVICE": another file korvan
// cannot use as its input (SUM_FILES_REFUSED).
Status not_regular_refusal(const std::string& file);

// For a source that reads the file itself: what the search refuses in a matching label
// before it reads the pair (korvan's status -1, as recget and lblchk end the run there): a
// density outside -32 to 32, a pair beyond a record buffer of MAXX data words. Ok otherwise.
Status check_found_label(const std::string& file, std::int64_t pair, const Label& label);
// For a sink that packs the sum itself: a field that does not pack into MAXX data words
// under `label` (korvan's status -2, as recpk2 ends the run there).
Status pack_refusal(const std::string& file, std::span<const Word> label);
// A record of another shape than the first label's, or that does not fit (SUM_SHAPE).
Status shape_refusal(const std::string& file, std::int64_t pair, const Label& first, std::span<const Word> now);

// Where the loop finds the series' pairs: the search from where the last one stopped.
class SumSource {
 public:
  enum class Found {
    pair,     // the next pair matching kind, name and level (any step), read into the buffer
    end,      // the input ended cleanly first
    damaged,  // a damaged pair (or a cut file) stopped the search
  };
  virtual ~SumSource() = default;
  // Searches for the next pair of kind KIND, name NAME and level LEVEL (-1: any) and reads
  // it into `buffer` (label, then data words). A failure the source itself reports (a read
  // error, a pair it refuses, the damage it found) is set in `error`, with korvan's
  // `status` where it has none of its own. A pair found has had its label checked as the
  // search checks it (check_found_label): the loop checks only its fit and its shape.
  virtual Found find(std::span<Word> buffer, Word KIND, Word NAME, Word LEVEL, int status, Status& error) = 0;
  // The pair the last find found or stopped at, 0-based; NO_PAIR when the source does not
  // count pairs.
  virtual std::int64_t pair() const { return NO_PAIR; }
};

// Where the loop hands each record it has found and checked.
class SumSink {
 public:
  virtual ~SumSink() = default;
  // The record buffer (label, then data, 8 + MAXX words) the next record is read into.
  virtual std::span<Word> buffer() = 0;
  // The record in buffer(), of the first set: unpacked into its level's part of the sum,
  // packed from it and written. The loop has checked that it fits `part` (check_record_fits).
  virtual Status copy(std::span<double> part) = 0;
  // The record in buffer(), of a later set: unpacked, added into its level's `sum`, and the
  // sum packed under the record's label and written. The loop has checked its shape and
  // that it fits a field of MAXX values.
  virtual Status add(std::span<double> sum) = 0;
  // Every record handed in has reached the output.
  virtual Status drain() = 0;
};

// The set loop: the first set read by level only and copied through (each record into its
// level's part of AVG, level L at L x NWDS), then every later set of the first label's kind
// and name, level by level, each record added into its level's sum, until the input ends
// cleanly before a set. `sets` counts the sets read. A refusal (SUM_FIRST_SET_SHORT,
// SUM_INPUT_ERROR, SUM_SHAPE) or a failure of the source or the sink ends the loop there.
Status sum_sets(SumSource& source, SumSink& sink, const SumSeries& series, std::span<double> AVG, Word& sets);

}  // namespace korvan
