// Writer: record pairs packed by their density into a file replaced whole.
#include "recfile/writer.h"

#include <unistd.h>

#include <utility>

namespace korvan::recfile {

Result<Writer> Writer::create(const std::string& path) { return Status::argument_error(path, NO_PAIR, "stub"); }

Writer::Writer(Writer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      unfinished_(std::move(other.unfinished_)),
      block_(std::move(other.block_)),
      failed_(std::move(other.failed_)),
      done_(std::exchange(other.done_, true)) {}

Writer& Writer::operator=(Writer&& other) noexcept {
  if (this != &other) {
    abandon();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    target_ = std::move(other.target_);
    unfinished_ = std::move(other.unfinished_);
    block_ = std::move(other.block_);
    failed_ = std::move(other.failed_);
    done_ = std::exchange(other.done_, true);
  }
  return *this;
}

Writer::~Writer() { abandon(); }

Status Writer::write(const Label&, std::span<const double>) { return failed_; }
Status Writer::write_complex(const Label&, std::span<const std::complex<double>>) { return failed_; }
Status Writer::write_text(const Label&, std::string_view) { return failed_; }
Status Writer::write_words(const Label&, std::span<const Word>) { return failed_; }
Status Writer::commit() { return failed_; }
Status Writer::put_pair(const Label&, std::span<const Word>) { return failed_; }
Status Writer::flush_block() { return failed_; }
void Writer::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace korvan::recfile
