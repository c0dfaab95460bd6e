// Status: the error value of the record layers and the record-file API.
#include "format/status.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvan {

namespace {

// Holds an error as one heap-allocated Detail, with a null pointer standing for success. The named
// constructors all go through make and then set the fields peculiar to their kind; the accessors
// answer for a success with neutral values, the text ones by reference to this shared empty
// string. The with_ methods change a copy and return it.
const std::string NO_TEXT;

}  // namespace

// Copies the Detail itself, not the pointer, so a change to the copy leaves the original as it
// was.
Status::Status(const Status& other) : detail_(other.detail_ ? std::make_unique<Detail>(*other.detail_) : nullptr) {}

Status& Status::operator=(const Status& other) {
  if (this != &other) detail_ = other.detail_ ? std::make_unique<Detail>(*other.detail_) : nullptr;
  return *this;
}

Status Status::make(ErrorKind kind, std::string file, std::int64_t pair, std::string reason) {
  Status s;
  s.detail_ = std::make_unique<Detail>();
  s.detail_->kind = kind;
  s.detail_->file = std::move(file);
  s.detail_->pair = pair;
  s.detail_->reason = std::move(reason);
  return s;
}

Status Status::system_error(std::string file, std::int64_t pair, int errnum, std::string reason) {
  Status s = make(ErrorKind::system, std::move(file), pair, std::move(reason));
  s.detail_->errnum = errnum;
  return s;
}

Status Status::format_error(std::string file, std::int64_t pair, std::string reason) {
  return make(ErrorKind::format, std::move(file), pair, std::move(reason));
}

Status Status::argument_error(std::string file, std::int64_t pair, std::string reason) {
  return make(ErrorKind::argument, std::move(file), pair, std::move(reason));
}

Status Status::refused(std::string file, std::int64_t pair, int run_status, std::string reason) {
  Status s = make(ErrorKind::refused, std::move(file), pair, std::move(reason));
  s.detail_->run_status = run_status;
  return s;
}

Status Status::fault(Fault fault, std::string reason, std::span<const Word> label) {
  // A label out of range is the file's fault; a write that failed the system's; every other
  // fault is the caller's (its arrays, widths, units and byte counts).
  const ErrorKind kind = fault == Fault::bad_density                                             ? ErrorKind::format
                         : fault == Fault::label_not_written || fault == Fault::data_not_written ? ErrorKind::system
                                                                                                 : ErrorKind::argument;
  // No file or pair is known at this level, so message() gives the reason alone. A failed write
  // becomes a system error with errnum 0.
  Status s = make(kind, "", NO_PAIR, std::move(reason));
  s.detail_->fault = fault;
  return label.empty() ? s : s.with_label(label);
}

ErrorKind Status::kind() const { return detail_ ? detail_->kind : ErrorKind::none; }
const std::string& Status::file() const { return detail_ ? detail_->file : NO_TEXT; }
std::int64_t Status::pair() const { return detail_ ? detail_->pair : NO_PAIR; }
const std::string& Status::reason() const { return detail_ ? detail_->reason : NO_TEXT; }
int Status::errnum() const { return detail_ ? detail_->errnum : 0; }
int Status::run_status() const { return detail_ ? detail_->run_status : 0; }
Fault Status::fault() const { return detail_ ? detail_->fault : Fault::none; }

std::span<const Word> Status::label() const {
  if (!detail_) return {};
  // The span points into this Status's own Detail: it must not outlive the Status or an assignment
  // to it.
  return std::span<const Word>(detail_->label.data(), detail_->label_words);
}

std::string Status::message() const {
  if (ok()) return "success";
  const Detail& d = *detail_;
  std::string m = d.file;
  if (d.pair != NO_PAIR) m += (m.empty() ? "pair " : ": pair ") + std::to_string(d.pair);
  if (!m.empty()) m += ": ";
  m += d.reason;
  // An errnum of 0 adds nothing, since strerror(0) would append a text that describes no error.
  if (d.kind == ErrorKind::system && d.errnum != 0) m += std::string(": ") + std::strerror(d.errnum);
  return m;
}

Status Status::with_run_status(int run_status) const {
  Status s = *this;
  // A success has no Detail to hold the number, so it comes back as a plain success and its
  // run_status() stays 0.
  if (s.detail_) s.detail_->run_status = run_status;
  return s;
}

Status Status::with_label(std::span<const Word> label) const {
  Status s = *this;
  if (s.detail_) {
    // A longer label is cut to 8 words. The count is kept beside the array so that label() shows
    // just the words given, not the zeros or older words after them.
    s.detail_->label_words = std::min(label.size(), s.detail_->label.size());
    std::copy_n(label.begin(), s.detail_->label_words, s.detail_->label.begin());
  }
  return s;
}

void value_of_error(const Status& status) {
  std::fprintf(stderr, "korvan: the value of a result that holds an error: %s\n", status.message().c_str());
  // Must not return: Result's checked() would go on to dereference an empty optional.
  std::abort();
}

}  // namespace korvan
