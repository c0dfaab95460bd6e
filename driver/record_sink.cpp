// The two sinks of korvan's set loop.
#include "driver/record_sink.h"

#include <algorithm>

#include "driver/level_pipeline.h"
#include "packing/field.h"
#include "records/format.h"
#include "records/output.h"

namespace korvan {

Status SerialSink::copy(std::span<double> part) {
  recup2(part, icom_);
  putfld2(OUT_, part, icom_, MAXX);
  return {};
}

// F never receives more than its MAXX values: the caller refused a record that would not fit.
// As the workers do: at density 1 the unpack, the sum and the pack in one pass (that pack
// leaves the label as it is), at densities 2 to 4 the unpack and the sum in one.
Status SerialSink::add(std::span<double> sum) {
  if (recpk2_quiet(icom_, MAXX, sum.size()) && add_record_into(sum, icom_)) {
    recput(OUT_, icom_);
    return {};
  }
  if (!recup2_add(sum, icom_)) {
    recup2(field_, icom_);
    add_into(sum.data(), field_.data(), static_cast<Word>(sum.size()));
  }
  putfld2(OUT_, sum, icom_, MAXX);
  return {};
}

std::span<Word> ThreadedSink::buffer() {
  current_ = pipeline_.buffer();
  return current_;
}

void ThreadedSink::take_record() {
  pipeline_.drain();
  std::copy(current_.begin(), current_.end(), serial_.buffer().begin());
}

Status ThreadedSink::copy(std::span<double> part) {
  if (recpk2_quiet(current_, MAXX, part.size())) {
    pipeline_.submit(part, false);
    return {};
  }
  take_record();
  return serial_.copy(part);
}

Status ThreadedSink::add(std::span<double> sum) {
  if (recpk2_quiet(current_, MAXX, sum.size())) {
    pipeline_.submit(sum, true);
    return {};
  }
  take_record();
  return serial_.add(sum);
}

Status ThreadedSink::drain() {
  pipeline_.drain();
  return {};
}

}  // namespace korvan
