// libFuzzer target: nc2rec's netCDF reader (fuzz/nc_entry.cpp).
#include <cstddef>
#include <cstdint>

#include "fuzz/entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return korvan::fuzz::nc_reader(data, size);
}
