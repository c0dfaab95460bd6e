// libFuzzer target: the record-file API (Reader, Writer, timesum) over arbitrary bytes; an
// end of the run inside it is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (korvan::fuzz::recfile_reader(data, size) != korvan::fuzz::NOT_ENDED) std::abort();
  return 0;
}
