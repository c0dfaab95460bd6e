// The test seam of the unit layer: the operating-system calls it makes, replaceable so that
// tests can make a read, a write or a close fail on purpose. Private to the platform layer
// and its tests.
#pragma once
#include <sys/types.h>

#include <cstddef>

namespace korvan {

// The operating-system calls the unit layer makes, as one seam so that tests can make a
// read, a write or a close fail on purpose.
struct SysCalls {
  ssize_t (*read)(int fd, void* buf, size_t count);
  ssize_t (*write)(int fd, const void* buf, size_t count);
  int (*close)(int fd);
  int (*ftruncate)(int fd, off_t length);
};
SysCalls& syscalls();       // the calls in use; assign members to replace them
void reset_syscalls();      // back to the real ones

}  // namespace korvan
