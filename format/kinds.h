// Name words and the kinds of the record format, and what each kind asks of its pairs.
//
// A name word holds 4 characters followed by 4 blanks in memory order (on a little-endian
// host the first character is the least significant byte). Kinds "SPEC" and "FOUR" hold a
// pair of values (a complex value) at each point; "LABL" and "CHAR" hold text; "SPEC" keeps
// its first value whole before the codes; every other kind is real.
#pragma once
#include <array>
#include <bit>
#include <string>
#include <string_view>

#include "platform/word.h"

namespace korvan {

// The name word of a 4-character name (a shorter one padded with blanks, a longer one cut).
constexpr Word name_word(std::string_view name) {
  std::array<char, 8> bytes{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  for (std::size_t i = 0; i < 4 && i < name.size(); ++i) bytes[i] = name[i];
  return std::bit_cast<Word>(bytes);
}
// The 4 characters of a name word as they lie in memory.
std::string name_chars(Word word);

constexpr Word KIND_SPEC = name_word("SPEC");
constexpr Word KIND_FOUR = name_word("FOUR");
constexpr Word KIND_LABL = name_word("LABL");
constexpr Word KIND_CHAR = name_word("CHAR");

// How a pair's values are read: one double a value; a complex value (re, im) a pair of
// doubles for "SPEC" and "FOUR"; characters for "CHAR" and "LABL".
enum class ValueKind { real, complex, text };

constexpr bool is_text_kind(Word kind) { return kind == KIND_LABL || kind == KIND_CHAR; }
constexpr bool holds_pairs(Word kind) { return kind == KIND_SPEC || kind == KIND_FOUR; }
constexpr ValueKind value_kind_of(Word kind) {
  return holds_pairs(kind) ? ValueKind::complex : is_text_kind(kind) ? ValueKind::text : ValueKind::real;
}
// "SPEC" keeps its first value whole, in the third header word of a packed record.
constexpr bool keeps_first_value(Word kind) { return kind == KIND_SPEC; }
// Header words before the codes at density 2 or more: XMIN, XMAX, and value 1 for "SPEC".
constexpr Word header_words(Word kind) { return keeps_first_value(kind) ? 3 : 2; }
// A "LABL" record always holds 10 words, whatever words 5 and 6 say.
constexpr bool fixed_value_count(Word kind) { return kind == KIND_LABL; }
// "CHAR" is never packed: written at density 2 or more it is written at 1.
constexpr bool never_packed(Word kind) { return kind == KIND_CHAR; }

}  // namespace korvan
