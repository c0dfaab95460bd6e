// libFuzzer target: a whole korvan run, in-process, on an arbitrary input file.
#include <cstddef>
#include <cstdint>

#include "fuzz/entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korvan::fuzz::korvan_run(data, size);
  return 0;
}
