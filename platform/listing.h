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

// `text` as a message quotes it: printable ASCII and UTF-8 letters (and the other visible
// characters from U+00A0 on) as they are; every other byte shown escaped (\n, \r, \t, else
// \xHH): the controls, the C1 controls, a byte that is not part of valid UTF-8, and the
// invisible and direction-changing characters (U+200B to U+200F, U+202A to U+202E, ...),
// so that a name quoted on a terminal can never start another line, rewrite the one it is on
// or show other text than it holds.
std::string printable(std::string_view text);

// `text` as korvan's listing quotes it: the ASCII controls escaped as printable() escapes
// them, every other byte as it stands (the listing file keeps a name's bytes).
std::string listing_printable(std::string_view text);

}  // namespace korvan
