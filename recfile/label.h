// The label of a record pair as the API hands it out and takes it: the 8 words exactly as
// the historic readers leave them in a record buffer (name words in memory order, the level
// corrected for 32-bit writers), with names for the words.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/word.h"

namespace korvan::recfile {

using korvan::Word;

// How a pair's values are read: one double a value; a complex value (re, im) a pair of
// doubles for "SPEC" and "FOUR"; characters for "CHAR" and "LABL".
enum class ValueKind { real, complex, text };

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
  std::string kind_text() const;
  std::string name_text() const;

  // A label from its parts; kind and name are 4 characters (a shorter one padded with
  // blanks, a longer one cut).
  static Label make(std::string_view kind, Word step, std::string_view name, Word level, Word dim1, Word dim2,
      Word shape, Word density);
};

// The name word of a 4-character name: memory bytes c1 c2 c3 c4 followed by four blanks
// (what nc4to8 gives, without its shared state).
Word name_word(std::string_view name);
// The 4 characters of a name word as they lie in memory.
std::string name_chars(Word word);

// real, complex ("SPEC", "FOUR") or text ("CHAR", "LABL").
ValueKind value_kind(const Label& label);

}  // namespace korvan::recfile
