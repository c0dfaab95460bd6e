// Blank-padded character fields of job control: trimmed lengths and filling.
#pragma once
#include <cstddef>
#include <cstring>
#include <string_view>

namespace korvan {

// The length of `text` without its trailing blanks.
inline std::size_t trimmed_length(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

inline std::string_view trimmed(std::string_view text) { return text.substr(0, trimmed_length(text)); }

// Stores `text` in the `width` characters at `field`, cut or padded on the right with blanks.
inline void fill_padded(char* field, std::size_t width, std::string_view text) {
  const std::size_t n = text.size() < width ? text.size() : width;
  if (n > 0) std::memcpy(field, text.data(), n);
  std::memset(field + n, ' ', width - n);
}

}  // namespace korvan
