// Labels, name words and the value kind of a pair.
#include "recfile/label.h"

#include <bit>
#include <cstring>

namespace korvan::recfile {

// Builds name words, reads them back as text and derives a pair's value kind from them. The
// characters are laid over eight blanks and the bytes reinterpreted, so a word's number depends on
// the host but equal names give equal words. value_kind compares whole words, so a kind word from
// a file must already be in memory order.
Word name_word(std::string_view name) {
  char bytes[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
  std::memcpy(bytes, name.data(), name.size() < 4 ? name.size() : 4);
  return std::bit_cast<Word>(bytes);
}

std::string name_chars(Word word) {
  const auto bytes = std::bit_cast<std::array<char, 8>>(word);
  return std::string(bytes.data(), 4);
}

std::string Label::kind_text() const { return name_chars(kind()); }
std::string Label::name_text() const { return name_chars(name()); }

Label Label::make(std::string_view kind, Word step, std::string_view name, Word level, Word dim1, Word dim2, Word shape,
    Word density) {
  return Label{{name_word(kind), step, name_word(name), level, dim1, dim2, shape, density}};
}

ValueKind value_kind(const Label& label) {
  const Word k = label.kind();
  if (k == name_word("SPEC") || k == name_word("FOUR")) return ValueKind::complex;
  if (k == name_word("CHAR") || k == name_word("LABL")) return ValueKind::text;
  return ValueKind::real;
}

}  // namespace korvan::recfile
