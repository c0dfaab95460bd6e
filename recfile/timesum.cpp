// The running time sum of a series through the Reader and the Writer.
#include "recfile/timesum.h"

namespace korvan::recfile {

Result<TimeSumSummary> timesum(const std::string& input, const std::string&) {
  return Status::argument_error(input, NO_PAIR, "stub");
}

}  // namespace korvan::recfile
