// Listing lines: the edit patterns every message of the system is built from.
#include "platform/listing.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/process.h"
#include "platform/units.h"

namespace korvan {

// Each edit method appends one item to line_ and returns the same object, so a message is built by
// chaining calls in print order. Items with a width add exactly that many bytes, or none when the
// width is zero or negative, which keeps later columns aligned. Text is appended as given; only
// printable escapes control characters.
ListingLine& ListingLine::text(std::string_view literal) {
  line_.append(literal);
  return *this;
}

ListingLine& ListingLine::integer(Word value, int width) {
  if (width <= 0) return *this;
  // The longest value, -9223372036854775808, takes 19 digits and a sign, so it fits.
  char digits[24];
  int n = 0;
  // Work on the magnitude as unsigned so that the most negative word prints too.
  std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  // Digits come out lowest first and are appended in reverse below; testing after the first pass
  // gives zero its one digit.
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[n++] = '-';
  // The sign counts towards the width: -123 prints as *** in 3 columns and with one leading blank
  // in 5.
  if (n > width) {
    line_.append(static_cast<std::size_t>(width), '*');
    return *this;
  }
  line_.append(static_cast<std::size_t>(width - n), ' ');
  while (n > 0) line_.push_back(digits[--n]);
  return *this;
}

ListingLine& ListingLine::chars(std::string_view text, int width) {
  if (width <= 0) return *this;
  auto w = static_cast<std::size_t>(width);
  if (text.size() >= w) {
    line_.append(text.substr(0, w));
  } else {
    line_.append(text);
    line_.append(w - text.size(), ' ');
  }
  return *this;
}

ListingLine& ListingLine::word_chars(Word word, int width) {
  char bytes[8];
  std::memcpy(bytes, &word, 8);  // memory order: a name word's characters come first
  return chars(std::string_view(bytes, 8), width);
}

ListingLine& ListingLine::blanks(int count) {
  if (count > 0) line_.append(static_cast<std::size_t>(count), ' ');
  return *this;
}

std::string printable(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and fail the range test; as
    // unsigned they pass through unchanged.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) {
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out.push_back(digits[b >> 4]);
      out.push_back(digits[b & 15]);
    }
  }
  return out;
}

}  // namespace korvan
