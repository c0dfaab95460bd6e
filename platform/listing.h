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

// `text` with every control character shown escaped (\n, \r, \t, else \xHH), so that a file
// name quoted on a line can never start another line or rewrite the one it is on.
std::string printable(std::string_view text);

}  // namespace korvan
