// Density-1 words of the file form read as values.
#include "recfile/fileio.h"

#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/vectorise.h"

namespace korvan::recfile {

namespace {

KORVAN_VECTOR_CLONES void interchange_in_place(unsigned char* __restrict bytes, std::size_t n) {
  constexpr std::uint64_t NEGATIVE_ZERO = 0x8000000000000000ULL;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t v;
    std::memcpy(&v, bytes + i * 8, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    // The test needs host-order bits, so it follows the swap. Comparing integers rather than
    // doubles leaves other bit patterns, NaNs included, untouched.
    v = v == NEGATIVE_ZERO ? 0 : v;
    std::memcpy(bytes + i * 8, &v, 8);
  }
}

}  // namespace

void interchange_from_file(std::span<double> values) {
  // The doubles' storage holds file words: its bytes are rewritten as host doubles.
  interchange_in_place(reinterpret_cast<unsigned char*>(values.data()), values.size());
}

}  // namespace korvan::recfile
