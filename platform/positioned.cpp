// Positioned reads and whole writes through the seam (platform/syscalls.h).
#include "platform/positioned.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptor.h"
#include "platform/syscalls.h"

namespace korvan {

// O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a terminal
// from becoming the controlling one. Only an interrupted open is tried again.
int open_for_reading(const char* path) {
  int fd;
  do {
    fd = syscalls().open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// On failure size and regular keep the values they had.
bool file_size(int fd, std::uint64_t& size, bool& regular) {
  struct stat st;
  if (syscalls().fstat(fd, &st) != 0) return false;
  size = static_cast<std::uint64_t>(st.st_size);
  regular = S_ISREG(st.st_mode);
  return true;
}

namespace {

std::string_view phrase_of(const struct stat& st, bool terminal, bool& once) {
  once = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || (S_ISCHR(st.st_mode) && terminal);
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISDIR(st.st_mode)) return "a directory";
  if (S_ISBLK(st.st_mode)) return "a block device";
  // FIFOs and sockets have returned by now, so once is true here only for a terminal.
  if (S_ISCHR(st.st_mode)) return once ? "a terminal" : "a character device";
  return "not a file of a known type";
}

}  // namespace

std::string_view non_regular_phrase(int fd, bool& once) {
  once = false;
  struct stat st;
  if (syscalls().fstat(fd, &st) != 0 || S_ISREG(st.st_mode)) return {};
  return phrase_of(st, isatty(fd) == 1, once);
}

std::string_view non_regular_phrase(const char* path, bool& once) {
  once = false;
  struct stat st;
  if (::stat(path, &st) != 0 || S_ISREG(st.st_mode)) return {};
  // There is no descriptor to ask isatty about, so a terminal named by path is called a character
  // device and once stays false for it.
  return phrase_of(st, false, once);
}

// Asks again after a short read: with count 100 and 60 bytes left past offset, pread gives 60,
// then 0, and the result is 60. An error after some bytes still returns -1, so the part already in
// buf goes unreported.
ssize_t read_at(int fd, void* buf, std::size_t count, std::uint64_t offset) {
  auto* p = static_cast<unsigned char*>(buf);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = syscalls().pread(fd, p + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

bool write_all(int fd, const void* buf, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(buf);
  while (count > 0) {
    const ssize_t put = syscalls().write(fd, p, count);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

int open_for_writing(const char* path) {
  int fd;
  do {
    fd = syscalls().open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY, 0);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Unlike read_at this moves the descriptor's shared position, so two threads must not call it on
// one descriptor at once.
bool write_at(int fd, const void* buf, std::size_t count, std::uint64_t offset) {
  if (syscalls().lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  return write_all(fd, buf, count);
}

void close_file(int fd) { syscalls().close(fd); }

bool path_identity(const char* path, std::uint64_t& device, std::uint64_t& inode, bool& regular) {
  struct stat st;
  if (syscalls().stat(path, &st) != 0) return false;
  device = static_cast<std::uint64_t>(st.st_dev);
  inode = static_cast<std::uint64_t>(st.st_ino);
  regular = S_ISREG(st.st_mode);
  return true;
}

// A path that cannot be looked up makes the result false, as when the output does not exist yet.
bool same_file(const std::string& a, const std::string& b) {
  std::uint64_t dev_a = 0, ino_a = 0, dev_b = 0, ino_b = 0;
  bool regular_a = false, regular_b = false;
  return path_identity(a.c_str(), dev_a, ino_a, regular_a) && path_identity(b.c_str(), dev_b, ino_b, regular_b) &&
         regular_b && dev_a == dev_b && ino_a == ino_b;
}

// Takes over fd and closes the descriptor held before; -1 leaves it empty. fd must not be the one
// already held, which would be closed and then kept.
void Descriptor::reset(int fd) {
  if (fd_ >= 0) close_file(fd_);
  fd_ = fd;
}

}  // namespace korvan
