// The character-word reversal around every record transfer: character words keep reading
// order in memory, so on a little-endian host their bytes are reversed on the way in and out.
#pragma once
#include <span>

#include "platform/word.h"

namespace korvan {

// The character-word rule for data: on a little-endian host the data words of a text kind
// ("LABL", "CHAR") are reversed; other kinds, and every kind on a big-endian host, not.
void reverse_text_data(Word kind, std::span<Word> data);
// Words 1 and 3 of a label reversed on a little-endian host.
void reverse_name_words(std::span<Word> label);

}  // namespace korvan
