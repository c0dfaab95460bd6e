// The one error mechanism of the record-file API: every call returns a Status (or a Result
// holding a value or a Status); nothing throws, nothing ends the process.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace korvan::recfile {

enum class ErrorKind {
  none,      // success
  system,    // a system call failed: errno() holds its errno value
  format,    // the file is not a sound record file (damaged, cut, foreign)
  argument,  // the caller asked for something impossible (index, storage, label, density)
  refused,   // a sound file the time sum refuses, as korvan refuses it (run_status())
};

// Pair indices count from 0 everywhere in this API: pair 0 is the first pair of the file.
constexpr std::int64_t NO_PAIR = -1;

class Status {
 public:
  Status() = default;  // success

  static Status system_error(std::string file, std::int64_t pair, int errnum, std::string reason);
  static Status format_error(std::string file, std::int64_t pair, std::string reason);
  static Status argument_error(std::string file, std::int64_t pair, std::string reason);
  // A refusal of the time sum: korvan's status number and its message.
  static Status refused(std::string file, std::int64_t pair, int run_status, std::string reason);

  bool ok() const { return kind_ == ErrorKind::none; }
  explicit operator bool() const { return ok(); }
  ErrorKind kind() const { return kind_; }
  const std::string& file() const { return file_; }  // the file the error is about
  std::int64_t pair() const { return pair_; }        // 0-based, NO_PAIR when none
  const std::string& reason() const { return reason_; }
  int errnum() const { return errnum_; }          // errno value of a system error, else 0
  int run_status() const { return run_status_; }  // korvan's status for the time sum, else 0
  // "FILE: pair N: REASON" ("FILE: REASON" without a pair), with the system's text for a
  // system error.
  std::string message() const;

  // The same error, its status number set (the time sum gives every failure korvan's).
  Status with_run_status(int run_status) const;

 private:
  ErrorKind kind_ = ErrorKind::none;
  std::string file_;
  std::int64_t pair_ = NO_PAIR;
  std::string reason_;
  int errnum_ = 0;
  int run_status_ = 0;
};

// A value or the Status saying why there is none.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Status status) : status_(std::move(status)) {}

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Status& status() const { return status_; }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace korvan::recfile
