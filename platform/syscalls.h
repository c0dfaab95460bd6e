// The test seam of the platform layer: every operating-system call it makes, replaceable so
// that tests can make a read, a write, an open or a move fail on purpose. Private to the
// platform layer and its tests.
#pragma once
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

namespace korvan {

// The operating-system calls of the platform layer, as one seam. Every member is a plain
// system call (or, for realpath and the directory listing, a library call made of them).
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
  int (*lstat)(const char* path, struct stat* st);
  ssize_t (*readlink)(const char* path, char* buf, size_t size);
  char* (*realpath)(const char* path, char* resolved);  // resolved holds PATH_MAX bytes
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  int (*kill)(pid_t pid, int sig);
  int (*gethostname)(char* name, size_t size);
  int (*fadvise)(int fd, off_t offset, off_t length, int advice);
  int (*sync_file_range)(int fd, off_t offset, off_t length, unsigned int flags);
  int (*isatty)(int fd);
  ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
  char* (*mkdtemp)(char* name);  // name ends in "XXXXXX", replaced in place
  int (*openat)(int dir, const char* path, int flags, mode_t mode);
  int (*unlinkat)(int dir, const char* path, int flags);
  int (*rmdir)(const char* path);
  DIR* (*fdopendir)(int fd);
};
// The calls in use, the one handle on the seam (also from signal handlers: the table is
// initialised before the program starts); assign members to replace them.
SysCalls& syscalls();
void reset_syscalls();  // back to the real ones

}  // namespace korvan
