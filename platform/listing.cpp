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

namespace {

void escape_byte(std::string& out, unsigned char b) {
  static const char* digits = "0123456789ABCDEF";
  if (b == '\n') {
    out += "\\n";
  } else if (b == '\r') {
    out += "\\r";
  } else if (b == '\t') {
    out += "\\t";
  } else {
    out += "\\x";
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
}

// The length of the valid UTF-8 sequence at the start of `s` (2 to 4 bytes, no overlong
// form, no surrogate, at most U+10FFFF) and its code point; 0 when there is none.
std::size_t utf8_sequence(std::string_view s, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  std::size_t n = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF)
    n = 2, cp = b0 & 0x1F;
  else if (b0 >= 0xE0 && b0 <= 0xEF)
    n = 3, cp = b0 & 0x0F;
  else if (b0 >= 0xF0 && b0 <= 0xF4)
    n = 4, cp = b0 & 0x07;
  else
    return 0;
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b & 0x3F);
  }
  const char32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Characters a terminal shows as nothing, or that turn or steer the text around them.
bool invisible(char32_t cp) {
  return cp < 0xA0 || cp == 0xAD || cp == 0x34F || cp == 0x61C || (cp >= 0x115F && cp <= 0x1160) ||
         (cp >= 0x17B4 && cp <= 0x17B5) || (cp >= 0x180B && cp <= 0x180F) || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x206F) || cp == 0x3164 ||
         (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0xFEFF || cp == 0xFFA0 || (cp >= 0xFFF0 && cp <= 0xFFFF) ||
         (cp >= 0xE0000 && cp <= 0xE0FFF) || (cp & 0xFFFE) == 0xFFFE;
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto b = static_cast<unsigned char>(text[0]);
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(text[0]);
      text.remove_prefix(1);
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = b >= 0x80 ? utf8_sequence(text, cp) : 0;
    if (n > 0 && !invisible(cp)) {
      out.append(text.substr(0, n));
    } else {
      for (std::size_t i = 0; i < std::max<std::size_t>(n, 1); ++i)
        escape_byte(out, static_cast<unsigned char>(text[i]));
    }
    text.remove_prefix(std::max<std::size_t>(n, 1));
  }
  return out;
}

std::string listing_printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F)
      out.push_back(c);
    else
      escape_byte(out, b);
  }
  return out;
}

}  // namespace korvan
