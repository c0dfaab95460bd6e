// libFuzzer target: the codecs (gbytesb, sbytesb, pavolk, ieeeup, ieeepk) over arbitrary
// words and code widths.
#include <cstddef>
#include <cstdint>

#include "fuzz/entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvan::fuzz::codecs(data, size);
  return 0;
}
