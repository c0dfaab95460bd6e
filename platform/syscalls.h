// The test seam of the unit layer: the operating-system calls it makes, replaceable so that
// tests can make a read, a write or a close fail on purpose. Private to the platform layer
// and its tests.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace korvan {

// The operating-system calls the unit layer makes, as one seam so that tests can make a
// read, a write, an open or a move fail on purpose.
struct SysCalls {
  ssize_t (*read)(int fd, void* buf, size_t count);
  ssize_t (*write)(int fd, const void* buf, size_t count);
  int (*close)(int fd);
  int (*ftruncate)(int fd, off_t length);
  int (*open)(const char* path, int flags, mode_t mode);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*rename)(const char* from, const char* to);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*unlink)(const char* path);
  int (*exchange)(const char* a, const char* b);  // the two names swap their files at once
};
SysCalls& syscalls();   // the calls in use; assign members to replace them
void reset_syscalls();  // back to the real ones

}  // namespace korvan
