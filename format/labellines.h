// The label lines of the system's messages, shared by the historic routines, korvan and
// the record-file API's time sum.
#pragma once
#include <span>
#include <string>

#include "platform/word.h"

namespace korvan {

// The label lines of the system's messages. Each prints word 1 in 4 characters, word 2 in
// 10 columns, two blanks and word 3 in 4 characters, then:
//   lblchk_label_line  " " lead; words 4 to 8 in 6 columns each
//   prtlab_label_line  " " lead; word 4 in 10 columns, words 5 to 8 in 8
//   recget_label_line  "0" lead; words 4 to 8 in 6 columns (the caller adds its text)
//   driver_label_line  " " lead; word 4 in 10 columns, words 5 to 8 in 6
std::string lblchk_label_line(std::span<const Word> IBUF);
std::string prtlab_label_line(std::span<const Word> IBUF);
std::string recget_label_line(std::span<const Word> IBUF);
std::string driver_label_line(std::span<const Word> IBUF);

}  // namespace korvan
