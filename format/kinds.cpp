// The characters of a name word.
#include "format/kinds.h"

namespace korvan {

std::string name_chars(Word word) {
  const auto bytes = std::bit_cast<std::array<char, 8>>(word);
  return std::string(bytes.data(), 4);
}

}  // namespace korvan
