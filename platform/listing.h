// Listing lines built from fixed edit patterns: literals, integers right-justified in w
// columns (w asterisks when they do not fit), character items in w columns, blanks.
#pragma once
#include <string>
#include <string_view>

#include "platform/word.h"

namespace korvan {

class ListingLine {
 public:
  ListingLine& text(std::string_view literal);
  ListingLine& integer(Word value, int width);
  // A character item: the text cut to `width` or padded on the right with blanks.
  ListingLine& chars(std::string_view text, int width);
  // A word holding 8 characters in memory order (a name word shows its 4 characters and
  // 4 blanks), printed as a character item of `width` columns.
  ListingLine& word_chars(Word word, int width);
  ListingLine& blanks(int count);
  const std::string& str() const { return line_; }

 private:
  std::string line_;
};

// Writes one line on a text unit, the listing (unit 6) unless said otherwise. An empty
// `line` prints an empty line.
void emit_line(std::string_view line, int unit = 6);
inline void emit_line(const ListingLine& line, int unit = 6) { emit_line(line.str(), unit); }

}  // namespace korvan
