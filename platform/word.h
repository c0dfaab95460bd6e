// The word of the record-file family: every integer is a 64-bit two's complement word.
#pragma once
#include <cstdint>

namespace korvan {
using Word = std::int64_t;
}  // namespace korvan
