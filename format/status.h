// The one error value of the record layers and the record-file API: every routine that can
// fail returns a Status (or a Result holding a value or a Status); nothing throws and
// nothing ends the process. A success allocates nothing and is one pointer wide, so the
// codecs return one on every call; a failure carries its kind, the errno behind it, its
// reason, the file and pair it is about and, for a fault of a core routine, the fault code
// and the label concerned, which the historic routines turn into the end of the run.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "platform/word.h"

namespace korvan {

enum class ErrorKind : std::uint8_t {
  none,      // success
  system,    // a system call failed: errnum() holds its errno value
  format,    // the file is not a sound record file (damaged, cut, foreign)
  argument,  // the caller asked for something impossible (index, storage, label, density)
  refused,   // a sound file the time sum refuses, as korvan refuses it (run_status())
};

// The fault of a core routine, for the historic routine over it to end the run as it always
// has (each fault has its own notice and status).
enum class Fault : std::uint8_t {
  none,                // no core fault (an error of the API, or success)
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

// Pair indices count from 0 everywhere: pair 0 is the first pair of the file.
constexpr std::int64_t NO_PAIR = -1;

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  Status(const Status& other);
  Status& operator=(const Status& other);
  Status(Status&&) noexcept = default;
  Status& operator=(Status&&) noexcept = default;
  ~Status() = default;

  static Status system_error(std::string file, std::int64_t pair, int errnum, std::string reason);
  static Status format_error(std::string file, std::int64_t pair, std::string reason);
  static Status argument_error(std::string file, std::int64_t pair, std::string reason);
  // A refusal of the time sum: korvan's status number and its message.
  static Status refused(std::string file, std::int64_t pair, int run_status, std::string reason);
  // A fault of a core routine: its code, its reason and the label it is about (copied).
  static Status fault(Fault fault, std::string reason, std::span<const Word> label = {});

  bool ok() const { return detail_ == nullptr; }
  explicit operator bool() const { return ok(); }
  ErrorKind kind() const;
  const std::string& file() const;  // the file the error is about
  std::int64_t pair() const;        // 0-based, NO_PAIR when none
  const std::string& reason() const;
  int errnum() const;      // errno value of a system error, else 0
  int run_status() const;  // korvan's status for the time sum, else 0
  Fault fault() const;     // Fault::none unless a core routine failed
  // The label a core fault is about (empty when none).
  std::span<const Word> label() const;
  // "FILE: pair N: REASON" ("FILE: REASON" without a pair, "REASON" without a file), with
  // the system's text for a system error; "success" for a success.
  std::string message() const;

  // The same error with its status number set (the time sum gives every failure korvan's).
  Status with_run_status(int run_status) const;
  // The same error about `label` (a core fault found on a copy of the caller's label).
  Status with_label(std::span<const Word> label) const;

 private:
  struct Detail {
    ErrorKind kind = ErrorKind::none;
    Fault fault = Fault::none;
    int errnum = 0;
    int run_status = 0;
    std::int64_t pair = NO_PAIR;
    std::string file;
    std::string reason;
    std::array<Word, 8> label{};
    std::size_t label_words = 0;
  };
  static Status make(ErrorKind kind, std::string file, std::int64_t pair, std::string reason);
  std::unique_ptr<Detail> detail_;
};

// A fault of a core routine (Status::fault), the short form the cores use.
inline Status failure(Fault fault, std::string reason, std::span<const Word> label = {}) {
  return Status::fault(fault, std::move(reason), label);
}

// Reports a Result's value taken where there is none, and ends the process: a fault of the
// calling program, as an out-of-range index of a checked container.
[[noreturn]] void value_of_error(const Status& status);

// A value or the Status saying why there is none. A Result built from a success carries
// no value: it holds an argument error saying so, never a success without a value.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Status status) : status_(std::move(status)) {
    if (status_.ok()) status_ = Status::argument_error("", NO_PAIR, "a result was made from a success without a value");
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Status& status() const { return status_; }
  T& value() & { return checked(); }
  const T& value() const& { return checked(); }
  T&& value() && { return std::move(checked()); }
  T& operator*() & { return checked(); }
  const T& operator*() const& { return checked(); }
  T* operator->() { return &checked(); }
  const T* operator->() const { return &checked(); }

 private:
  T& checked() {
    if (!value_) [[unlikely]]
      value_of_error(status_);
    return *value_;
  }
  const T& checked() const {
    if (!value_) [[unlikely]]
      value_of_error(status_);
    return *value_;
  }
  std::optional<T> value_;
  Status status_;
};

}  // namespace korvan
