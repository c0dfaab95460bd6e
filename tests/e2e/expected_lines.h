// Expected listing lines of korvan runs, built here from the edit patterns rather than by the
// library, so an end-to-end test catches a fault in the library's line builder too.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "support/testkit.h"

namespace korvan::expected {

constexpr int ABORT = 134;

inline std::string integer(Word v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) > width) return std::string(width, '*');
  return std::string(width - s.size(), ' ') + s;
}

// A name word printed in 4 columns: its four characters.
inline std::string chars_of(Word name) {
  char c[8];
  std::memcpy(c, &name, 8);
  return std::string(c, 4);
}

// Word 1, word 2 in 10 columns, two blanks, word 3: the start of every label line.
inline std::string head(const testkit::Label& l, char lead) {
  return std::string(1, lead) + chars_of(l[0]) + integer(l[1], 10) + "  " + chars_of(l[2]);
}

// The driver's label line: word 4 in 10 columns, words 5 to 8 in 6.
inline std::string label_line(const testkit::Label& l) {
  return head(l, ' ') + integer(l[3], 10) + integer(l[4], 6) + integer(l[5], 6) + integer(l[6], 6) +
         integer(l[7], 6);
}

// lblchk's line before "LBLCHK" -1: words 4 to 8 in 6 columns.
inline std::string lblchk_line(const testkit::Label& l) {
  std::string s = head(l, ' ');
  for (int i = 3; i < 8; ++i) s += integer(l[i], 6);
  return s;
}

// recget's line before "RECGET" -1, for korvan's capacity of 18528 data words.
inline std::string buffer_too_small_line(const testkit::Label& l) {
  std::string s = head(l, '0');
  for (int i = 3; i < 8; ++i) s += integer(l[i], 6);
  return s + "      BUFFER IS TOO SMALL" + integer(18528, 6);
}

inline std::string banner(const std::string& name, Word status) {
  const std::string fill(8, status < 0 ? '*' : '-');
  std::string line = "0" + fill + "  END  " + (name + "        ").substr(0, 8);
  for (int i = 0; i < 9; ++i) line += fill;
  return line + integer(status, 8);
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

}  // namespace korvan::expected
