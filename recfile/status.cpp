// Status: the error value of the record-file API.
#include "recfile/status.h"

#include <cstring>

namespace korvan::recfile {

// The errno value comes in as an argument, so the caller must take it before another call can
// overwrite it.
Status Status::system_error(std::string file, std::int64_t pair, int errnum, std::string reason) {
  Status s;
  s.kind_ = ErrorKind::system;
  s.file_ = std::move(file);
  s.pair_ = pair;
  s.reason_ = std::move(reason);
  s.errnum_ = errnum;
  return s;
}

Status Status::format_error(std::string file, std::int64_t pair, std::string reason) {
  Status s;
  s.kind_ = ErrorKind::format;
  s.file_ = std::move(file);
  s.pair_ = pair;
  s.reason_ = std::move(reason);
  return s;
}

// Built through format_error with only the kind replaced, so errnum_ and run_status_ keep their
// default 0.
Status Status::argument_error(std::string file, std::int64_t pair, std::string reason) {
  Status s = format_error(std::move(file), pair, std::move(reason));
  s.kind_ = ErrorKind::argument;
  return s;
}

Status Status::refused(std::string file, std::int64_t pair, int run_status, std::string reason) {
  Status s = format_error(std::move(file), pair, std::move(reason));
  s.kind_ = ErrorKind::refused;
  s.run_status_ = run_status;
  return s;
}

// Works on a copy and leaves kind_ alone: a success given a number still tests ok().
Status Status::with_run_status(int run_status) const {
  Status s = *this;
  s.run_status_ = run_status;
  return s;
}

std::string Status::message() const {
  if (ok()) return "success";
  std::string m = file_;
  // Pair 0 is a real pair and is printed: file "a", pair 0, reason "cut" gives "a: pair 0: cut".
  if (pair_ != NO_PAIR) m += ": pair " + std::to_string(pair_);
  m += ": " + reason_;
  // A system error with errno value 0 ends at its reason, since strerror(0) describes no failure.
  if (kind_ == ErrorKind::system && errnum_ != 0) m += std::string(": ") + std::strerror(errnum_);
  return m;
}

}  // namespace korvan::recfile
