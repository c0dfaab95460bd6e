// The label of a record pair: its 8 words as a record buffer holds them (name words in
// memory order, the level corrected for 32-bit writers), with names for the words (their
// places are in format/layout.h).
#pragma once
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "format/kinds.h"
#include "platform/word.h"

namespace korvan {

struct Label {
  std::array<Word, 8> words{};

  Word kind() const { return words[0]; }  // a name word
  Word step() const { return words[1]; }
  Word name() const { return words[2]; }  // a name word
  Word level() const { return words[3]; }
  Word dim1() const { return words[4]; }
  Word dim2() const { return words[5]; }
  Word shape() const { return words[6]; }    // word 7, kind-specific
  Word density() const { return words[7]; }  // packing density; its absolute value counts

  // The 4 characters of words 1 and 3 as they lie in memory (blanks kept).
  std::string kind_text() const { return name_chars(kind()); }
  std::string name_text() const { return name_chars(name()); }

  // A label from its parts; kind and name are 4 characters (a shorter one padded with
  // blanks, a longer one cut).
  static Label make(std::string_view kind, Word step, std::string_view name, Word level, Word dim1, Word dim2,
      Word shape, Word density) {
    return Label{{name_word(kind), step, name_word(name), level, dim1, dim2, shape, density}};
  }
  // The first 8 words of a record buffer (words it lacks as 0).
  static Label of(std::span<const Word> IBUF);
};

// real, complex ("SPEC", "FOUR") or text ("CHAR", "LABL").
inline ValueKind value_kind(const Label& label) { return value_kind_of(label.kind()); }

// A level above 2^31 - 1 was written by a 32-bit writer: it reads as level - 2^32.
constexpr Word level_correction(Word level) {
  // Cannot overflow: level > 2^31 - 1 leaves level - 2^32 above -2^31 - 1.
  return level > 2147483647 ? level - 4294967296 : level;
}

// A label record's first 8 words as the file holds them (after the word swap) made the
// label a record buffer holds: name words in memory order, the level corrected.
void label_from_file(std::span<Word> label);
// The label's words as the file holds them before the word swap.
std::array<Word, 8> label_to_file(const Label& label);

}  // namespace korvan
