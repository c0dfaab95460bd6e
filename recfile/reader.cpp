// Reader: the index of a record file's pairs and the decoding of one pair.
#include "recfile/reader.h"

#include <unistd.h>

#include <utility>

namespace korvan::recfile {

Result<Reader> Reader::open(const std::string& path) { return Status::argument_error(path, NO_PAIR, "not built yet"); }

Reader::Reader(Reader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), pairs_(std::move(other.pairs_)) {}

Reader& Reader::operator=(Reader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    pairs_ = std::move(other.pairs_);
  }
  return *this;
}

Reader::~Reader() {
  if (fd_ >= 0) ::close(fd_);
}

Status Reader::read(std::size_t, std::span<double>) const { return Status::argument_error(path_, NO_PAIR, "stub"); }
Status Reader::read_complex(std::size_t, std::span<std::complex<double>>) const {
  return Status::argument_error(path_, NO_PAIR, "stub");
}
Status Reader::read_text(std::size_t, std::string&) const { return Status::argument_error(path_, NO_PAIR, "stub"); }
Status Reader::read_words(std::size_t, std::span<Word>) const { return Status::argument_error(path_, NO_PAIR, "stub"); }
Status Reader::read_buffer(std::size_t, std::vector<Word>&) const { return Status(); }

}  // namespace korvan::recfile
