// The real system calls behind the platform layer's seam.
#include "platform/syscalls.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace korvan {

namespace {

// Each wrapper hands back the call's own result and leaves errno as the call set it, so short
// counts and EINTR reach the caller unretried.
ssize_t real_read(int fd, void* buf, size_t count) { return ::read(fd, buf, count); }
ssize_t real_write(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }
int real_close(int fd) { return ::close(fd); }
int real_ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }
// ::open is variadic, so this fixed signature lets it sit in a table of function pointers; mode
// counts only when flags can create a file.
int real_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
off_t real_lseek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int real_fstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int real_stat(const char* path, struct stat* st) { return ::stat(path, st); }
int real_rename(const char* from, const char* to) { return ::rename(from, to); }
int real_fsync(int fd) { return ::fsync(fd); }
int real_fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int real_fchown(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); }
int real_unlink(const char* path) { return ::unlink(path); }
// Swaps the two names in one atomic step; both must exist, or it fails with ENOENT and changes
// nothing.
int real_exchange(const char* a, const char* b) { return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE); }
int real_lstat(const char* path, struct stat* st) { return ::lstat(path, st); }
ssize_t real_readlink(const char* path, char* buf, size_t size) { return ::readlink(path, buf, size); }
char* real_realpath(const char* path, char* resolved) { return ::realpath(path, resolved); }
DIR* real_opendir(const char* path) { return ::opendir(path); }
struct dirent* real_readdir(DIR* dir) {
  // Null means either the end or an error; only an errno cleared beforehand tells them apart.
  return ::readdir(dir);
}
int real_closedir(DIR* dir) { return ::closedir(dir); }
int real_kill(pid_t pid, int sig) { return ::kill(pid, sig); }
int real_gethostname(char* name, size_t size) { return ::gethostname(name, size); }
// Unlike its neighbours, this returns the error number itself, not -1 with errno.
int real_fadvise(int fd, off_t offset, off_t length, int advice) { return ::posix_fadvise(fd, offset, length, advice); }
int real_sync_file_range(int fd, off_t offset, off_t length, unsigned int flags) {
  return ::sync_file_range(fd, offset, length, flags);
}
int real_isatty(int fd) { return ::isatty(fd); }
ssize_t real_pread(int fd, void* buf, size_t count, off_t offset) { return ::pread(fd, buf, count, offset); }
// Overwrites the trailing XXXXXX in place, so name must be a writable buffer.
char* real_mkdtemp(char* name) { return ::mkdtemp(name); }
int real_openat(int dir, const char* path, int flags, mode_t mode) { return ::openat(dir, path, flags, mode); }
int real_unlinkat(int dir, const char* path, int flags) { return ::unlinkat(dir, path, flags); }
int real_rmdir(const char* path) { return ::rmdir(path); }
// On success the stream owns fd: closedir closes it, and a separate close would be a second one.
DIR* real_fdopendir(int fd) { return ::fdopendir(fd); }

// Entries match the fields of SysCalls by position. real_stat and real_lstat share a signature, so
// swapping them would still compile.
constexpr SysCalls REAL_CALLS{real_read, real_write, real_close, real_ftruncate, real_open, real_lseek, real_fstat,
    real_stat, real_rename, real_fsync, real_fchmod, real_fchown, real_unlink, real_exchange, real_lstat, real_readlink,
    real_realpath, real_opendir, real_readdir, real_closedir, real_kill, real_gethostname, real_fadvise,
    real_sync_file_range, real_isatty, real_pread, real_mkdtemp, real_openat, real_unlinkat, real_rmdir,
    real_fdopendir};

// Filled at compile time, so static constructors elsewhere can already call through it.
constinit SysCalls g_calls = REAL_CALLS;

}  // namespace

SysCalls& syscalls() { return g_calls; }
// Copies into the same object, so references from syscalls() stay valid and see the real calls
// again.
void reset_syscalls() { g_calls = REAL_CALLS; }

}  // namespace korvan
