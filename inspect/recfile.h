// Reading record files pair by pair for the inspection and interchange tools, through the
// library's own readers, so that a tool sees what korvan sees; unlike korvan, a pair too
// large for the buffers or with a density out of range is reported and passed over instead
// of ending the program.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/word.h"
#include "records/format.h"

namespace korvan::inspect {

// A record buffer with room for any pair that korvan can read (MAXX data words), and its
// field.
struct PairBuffer {
  Word IBUF[LABEL_WORDS + MAXX];
  double field[MAXX];
  Word NWDS;   // value count of the label (lblchk)
  Word NDATA;  // data words of the pair
};

enum class PairStatus {
  read,         // label and data read
  end,          // end of file where a label was due
  bad_density,  // density outside 0 to 32: the data record was passed over
  too_large,    // more data words or values than MAXX: the data record was passed over
  bad_count,    // dimensions giving a negative value count: the data record was passed over
  damaged,      // a read failed or the file ended inside the pair (the reader warned)
};

// Sets the word model before any record routine runs (the tools do not call jclpnt).
void start_tools();

// Opens an existing record file on `unit` for reading. False with a reason in `error`.
bool open_record_file(int unit, const std::string& path, std::string& error);

// Reads the next pair of `unit` into `buf`. `label_read` tells whether words 1 to 8 of
// buf.IBUF hold the pair's label (true for every status but end and a failed label read).
PairStatus next_pair(Word unit, PairBuffer& buf, bool& label_read);

// Unpacks the pair just read into buf.field (recup2); false when it does not fit.
bool unpack(PairBuffer& buf);

// The 4 characters of a name word, as they lie in memory.
std::string name_chars(Word word);
// The characters of `count` character words, control bytes shown as '.'.
std::string text_chars(std::span<const Word> words);

// True when two paths name the same existing file.
bool same_file(const std::string& a, const std::string& b);

// A whole decimal number of 64 bits, nothing else in the text.
bool parse_word(std::string_view text, Word& value);

}  // namespace korvan::inspect
