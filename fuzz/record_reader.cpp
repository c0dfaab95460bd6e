// libFuzzer target: the record reader (filev, fbuffin, cmplbl, recget, getfld2) over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvan::fuzz::record_reader(data, size);
  return 0;
}
