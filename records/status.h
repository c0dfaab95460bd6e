// The outcome of a core routine of the record and packing layers: a fault code and its
// reason. Nothing is allocated and nothing ends the process; the historic routines turn a
// failed status into the end of the run (records/historic.cpp, packing/historic.cpp).
#pragma once
#include <cstdint>
#include <span>

#include "platform/word.h"

namespace korvan {

enum class Fault : std::uint8_t {
  none,
  width_above_32,      // a code width above 32 bits
  width_too_small,     // a code width below the least the routine takes (1, or 2 for fixed point)
  arrays_too_short,    // more values or words than the arrays hold
  not_ieee,            // the floating format is not IEEE 754 double precision
  buffer_below_label,  // a record buffer shorter than a label
  bad_density,         // a label's density outside -32 to 32
  pair_too_large,      // a pair's data words beyond the buffer's capacity
  does_not_fit,        // a field's values or packed words beyond the field or the buffer
  no_unit,             // unit number 0
  label_not_written,   // the write of a label record failed
  data_not_written,    // the write of a data record failed
  bad_byte_count,      // a byte count other than 4 or 8
};

struct [[nodiscard]] CoreStatus {
  Fault fault = Fault::none;
  // A static text (never freed), the tail of the notice the historic routine ends with.
  const char* reason = "";
  // The label the fault is about (bad_density, pair_too_large): the caller's buffer or the
  // routine's own staging words, valid until the next call into the routine.
  std::span<const Word> label = {};

  constexpr bool ok() const { return fault == Fault::none; }
  constexpr explicit operator bool() const { return ok(); }
};

constexpr CoreStatus failure(Fault fault, const char* reason, std::span<const Word> label = {}) {
  return CoreStatus{fault, reason, label};
}

}  // namespace korvan
