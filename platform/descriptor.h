// The one owner of a file descriptor in the layers that keep descriptors of their own (the
// record-file API): closed with its owner, so that the owner's moves are the defaults.
#pragma once

namespace korvan {

// A file descriptor owned: closed with its owner, moved and never copied (-1: none).
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  // Closes the descriptor held and takes `fd`.
  void reset(int fd = -1);

 private:
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  int fd_ = -1;
};

}  // namespace korvan
