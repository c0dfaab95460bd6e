// korvan's running time sum as a function of the API: the series read with a Reader, its
// sum written with a Writer, giving korvan's output byte for byte for every input korvan
// accepts, and an error with korvan's status number and message for what it refuses. No
// listing is printed; the Writer's whole-or-nothing holds (a refusal leaves no output).
#pragma once
#include <cstdint>
#include <string>

#include "platform/word.h"
#include "recfile/status.h"

namespace korvan::recfile {

struct TimeSumSummary {
  Word sets = 0;    // sets read (time steps)
  Word levels = 0;  // levels of a set
  Word values = 0;  // values of a level's field
};

// Told how far the sum has read its input, for a progress line: before each record is looked
// for, on the calling thread.
class TimeSumObserver {
 public:
  virtual void advance(std::uint64_t done) = 0;  // the input is read up to byte `done`

 protected:
  ~TimeSumObserver() = default;
};

// How the sum is run; the defaults are korvan's.
struct TimeSumOptions {
  bool sync = true;  // the output reaches the disk before it replaces the target (KORVAN_SYNC=1)
  int threads = 0;   // threads in all; 0 as korvan chooses (KORVAN_THREADS unset), 1 the caller's alone
  TimeSumObserver* observer = nullptr;  // none: nothing is told
};

// Reads `input`, writes `output`. Sizes come from the labels: korvan's capacities (MAXX
// values a field, MAXLEV levels) are korvan's, and a field or set beyond them is refused
// with korvan's status, so that the two agree on every input.
Result<TimeSumSummary> timesum(const std::string& input, const std::string& output, const TimeSumOptions& options = {});

}  // namespace korvan::recfile
