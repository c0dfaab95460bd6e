// File units: the table of units 1..100, opening, replacing a record file whole,
// positioning (rewind, back one record, end file) and closing. The block buffer is in
// unit_block.cpp, record framing and byte order in unit_records.cpp, text lines in
// unit_lines.cpp; their shared state in unit_table.h.
//
// Replacing a record file whole: the unit's descriptor moves from the named file to a new
// file beside its target at the first write at position 0; close moves it over the target.
// The new file's path is kept in fixed storage too, so that a signal handler can remove it.
#include "platform/units.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"
#include "platform/syscalls.h"
#include "platform/unit_table.h"

namespace korvan {

namespace {

// The new files of units being replaced, by unit number: a path, and a flag set once the
// path is complete. Written with the caught signals blocked; read by units_drop_unfinished.
// The flag is set before the new file is created, not after: a handler that runs at any
// moment from the create on (a signal that was already on its way, delivered only when the
// open returns, as some runtimes do) removes the file. Removing a name that the open then
// fails to create is harmless: it carries this process's number, so at most it is the
// leftover of a killed run that had the same one.
char g_unfinished[MAX_UNIT + 1][PATH_MAX];
char g_targets[MAX_UNIT + 1][PATH_MAX];
volatile sig_atomic_t g_unfinished_live[MAX_UNIT + 1];

}  // namespace

bool g_sync_before_move = true;

namespace {
// Set once standard output turned out to be a record file: unit 6 then writes to fd 2.
bool g_listing_diverted = false;

void attach_standard(Unit& u, int unit);

// The unit table, built on first use and never destroyed: units may still be flushed from
// exit paths after static destruction has begun. g_table is the same table for the
// floating-point trap handler, which must not run a function-local initialisation.
Unit* g_table = nullptr;
Unit* table() {
  static Unit* units = [] {
    auto* t = new Unit[MAX_UNIT + 1];
    for (int n = 0; n <= MAX_UNIT; ++n) t[n].number = n;
    attach_standard(t[5], 5);
    attach_standard(t[6], 6);
    g_table = t;
    return t;
  }();
  return units;
}

// Failures of units released by a reopen; reported by the next units_close_all.
std::string* g_pending = new std::string;

}  // namespace

Unit* unit_at(int unit) {
  if (unit < 1 || unit > MAX_UNIT) return nullptr;
  return &table()[unit];
}

Unit* connected_unit(int unit) {
  Unit* u = unit_at(unit);
  if (u && u->connected) return u;
  if (u) u->last_error = EBADF;
  return nullptr;
}

namespace {

std::string describe(const Unit& u) {
  if (u.standard) return u.fd == 0 ? "standard input" : u.fd == 1 ? "standard output" : "standard error";
  return u.path;
}

void attach_standard(Unit& u, int unit) {
  u.connected = true;
  u.standard = true;
  u.stream = true;
  u.regular = false;
  u.fd = unit == 5 ? 0 : g_listing_diverted ? 2 : 1;
  u.can_read = unit == 5;
  u.can_write = unit == 6;
  u.form = Form::formatted;
  u.path.clear();
  u.mode = Mode::idle;
  u.base = 0;
  u.len = u.pos = 0;
  u.size = 0;
  u.error = 0;
}

void detach(Unit& u, int unit) {
  u.connected = false;
  u.standard = false;
  u.deferred = false;
  u.replaceable = false;
  u.replacing = false;
  u.hold_lines = false;
  u.target.clear();
  u.fd = -1;
  u.path.clear();
  u.mode = Mode::idle;
  u.base = 0;
  u.len = u.pos = 0;
  u.error = 0;
  if (unit == 5 || unit == 6) attach_standard(u, unit);
}

// The signals that end a run cleanly (platform/process.cpp): held back while a new file is
// created and registered, and while it is moved and forgotten, so that the handler sees
// either no new file or one whose path is complete.
class HoldSignals {
 public:
  HoldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ENDING_SIGNALS) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~HoldSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

void forget_unfinished(int n) {
  g_unfinished_live[n] = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_unfinished[n][0] = '\0';
}

}  // namespace

// A file that is not a regular one is opened at its first use, for that use alone: a FIFO
// read by a unit that also held it for writing would never see its end.
bool attach_deferred(Unit& u, bool write) {
  if (u.fd >= 0 && u.fd_writes == write) return true;
  if (u.fd >= 0) {
    syscalls().close(u.fd);
    u.fd = -1;
  }
  int fd;
  do {
    fd = syscalls().open(u.path.c_str(), (write ? O_WRONLY : O_RDONLY) | O_NOCTTY | O_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    u.last_error = errno;
    return false;
  }
  u.fd = fd;
  u.fd_writes = write;
  return true;
}

namespace {

// "DIR/NAME.korvan-unfinished-PID-UNIT" (with "-K" added while such a file exists), the
// name cut so that it stays within one directory entry.
bool unfinished_name(const std::string& target, int unit, int k, std::string& out) {
  const std::size_t slash = target.rfind('/');
  const std::string dir = target.substr(0, slash + 1);
  std::string base = target.substr(slash + 1);
  std::string suffix = ".korvan-unfinished-" + std::to_string(::getpid()) + "-" + std::to_string(unit);
  if (k > 0) suffix += "-" + std::to_string(k);
  if (base.size() + suffix.size() > NAME_MAX) base.resize(NAME_MAX - suffix.size());
  out = dir + base + suffix;
  return out.size() < PATH_MAX;
}

}  // namespace

// Moves the unit to a new file beside its target, created with the target's permission bits
// (and owner, where the process may give it). When the directory takes no new file, the
// unit writes in place as before, and says so once on standard error.
bool begin_replacing(Unit& u) {
  char resolved[PATH_MAX];
  if (!::realpath(u.path.c_str(), resolved)) {
    u.last_error = errno;
    return false;
  }
  const std::string target = resolved;
  HoldSignals hold;
  int fd = -1;
  for (int k = 0; k < 100 && fd < 0; ++k) {
    std::string temp;
    if (!unfinished_name(target, u.number, k, temp)) {
      errno = ENAMETOOLONG;
      break;
    }
    std::memcpy(g_unfinished[u.number], temp.c_str(), temp.size() + 1);
    std::memcpy(g_targets[u.number], target.c_str(), target.size() + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    g_unfinished_live[u.number] = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    fd = syscalls().open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) g_unfinished_live[u.number] = 0;
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int why = errno;
    forget_unfinished(u.number);
    if (why != EACCES && why != EPERM) {
      u.last_error = why;
      return false;
    }
    const std::string notice = "korvan: " + u.path + ": no new file can be made beside it (" + std::strerror(why) +
                               "); it is written in place\n";
    if (::write(2, notice.data(), notice.size()) < 0) {
    }
    u.replaceable = false;
    return true;
  }
  // The owner first: giving a file away clears its set-user-ID and set-group-ID bits.
  if (u.uid != ::geteuid() || u.gid != ::getegid()) syscalls().fchown(fd, u.uid, u.gid);
  if (syscalls().fchmod(fd, u.perms & 07777) != 0) {
    u.last_error = errno;
    syscalls().close(fd);
    syscalls().unlink(g_unfinished[u.number]);
    forget_unfinished(u.number);
    return false;
  }
  syscalls().close(u.fd);
  u.fd = fd;
  u.replacing = true;
  u.target = target;
  u.size = 0;
  return true;
}

namespace {

// Removes the unit's new file; the target stays as it was.
void drop_replacing(Unit& u) {
  HoldSignals hold;
  syscalls().close(u.fd);
  u.fd = -1;
  syscalls().unlink(g_unfinished[u.number]);
  forget_unfinished(u.number);
  u.replacing = false;
}

// Moves the new file over the target. Unsynced, a new file that replaces an existing one
// is swapped with it and the old one removed under the new file's former name: a plain
// rename over an existing file makes ext4 start the new file's writeback inside the
// rename, 0.16 s for 593 MB here, the sync the run was asked not to make. Either way the
// name holds the old file or the whole new one at every moment. False with errno set.
bool move_over_target(Unit& u) {
  struct stat st;
  if (!g_sync_before_move && syscalls().stat(u.target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (syscalls().exchange(g_unfinished[u.number], u.target.c_str()) == 0) {
      syscalls().unlink(g_unfinished[u.number]);
      return true;
    }
    // A file system without the swap takes the plain move.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  }
  return syscalls().rename(g_unfinished[u.number], u.target.c_str()) == 0;
}

// Syncs and closes the new file and moves it over the target. False with `reason` when any
// step failed; the new file is then removed and the target left as it was.
bool finish_replacing(Unit& u, std::string& reason) {
  if (g_sync_before_move && syscalls().fsync(u.fd) != 0) {
    reason = std::string("cannot sync the new file: ") + std::strerror(errno);
    drop_replacing(u);
    return false;
  }
  const int fd = u.fd;
  u.fd = -1;
  if (syscalls().close(fd) != 0) {
    reason = std::string("cannot close the new file: ") + std::strerror(errno);
    drop_replacing(u);
    return false;
  }
  {
    HoldSignals hold;
    if (!move_over_target(u)) {
      reason = std::string("cannot move the new file over it: ") + std::strerror(errno);
      syscalls().unlink(g_unfinished[u.number]);
      forget_unfinished(u.number);
      u.replacing = false;
      return false;
    }
    forget_unfinished(u.number);
    u.replacing = false;
  }
  // The move itself reaches the disk with its directory.
  if (g_sync_before_move) {
    const std::string dir = u.target.substr(0, u.target.rfind('/') + 1);
    const int dfd = syscalls().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dfd >= 0) {
      syscalls().fsync(dfd);
      syscalls().close(dfd);
    }
  }
  return true;
}

// The start of the record or line that ends at `here`; -1 when there is none.
off_t previous_start(Unit& u, off_t here, bool& moved) {
  if (u.form == Form::unformatted) {
    if (here < 8) return -1;
    char m[4];
    if (!read_at(u, here - 4, m, 4, moved)) return -1;
    std::uint32_t n = load_be32(m);
    off_t start = here - 8 - static_cast<off_t>(n);
    if (n % 8 != 0 || start < 0) return -1;
    if (!read_at(u, start, m, 4, moved) || load_be32(m) != n) return -1;
    return start;
  }
  // A line: skip its line end, then look back for the previous one.
  off_t p = here;
  char c;
  if (!read_at(u, p - 1, &c, 1, moved)) return -1;
  if (c == '\n') --p;
  char chunk[4096];
  while (p > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<off_t>(p, sizeof chunk));
    if (!read_at(u, p - static_cast<off_t>(n), chunk, n, moved)) return -1;
    for (std::size_t i = n; i > 0; --i) {
      if (chunk[i - 1] == '\n') return p - static_cast<off_t>(n - i);
    }
    p -= static_cast<off_t>(n);
  }
  return 0;
}

bool close_unit(int unit, Unit& u, std::string* failure) {
  if (!u.connected) return true;
  bool ok = true;
  std::string reason;
  if (u.mode == Mode::writing || u.error) {
    if (!flush_block(u)) {
      ok = false;
      reason = std::string("cannot write: ") + std::strerror(u.error ? u.error : u.last_error);
    }
  }
  if (u.replacing) {
    // A new file that missed a write is not moved: the target keeps its old contents whole.
    if (!ok) {
      drop_replacing(u);
      reason += "; the file is left as it was";
    } else if (!finish_replacing(u, reason)) {
      ok = false;
      reason += "; the file is left as it was";
    }
  } else if (!u.standard && u.fd >= 0 && syscalls().close(u.fd) != 0 && ok) {
    ok = false;
    reason = std::string("cannot close: ") + std::strerror(errno);
  }
  if (!ok && failure) *failure = describe(u) + " (unit " + std::to_string(unit) + "): " + reason;
  detach(u, unit);
  return ok;
}

}  // namespace

namespace {

// Connects the unit with its file's identity; fd is -1 for a file opened at first use.
void connect(Unit& u, std::string name, Form form, int fd, const struct stat& st, bool writable) {
  u.connected = true;
  u.standard = false;
  u.regular = S_ISREG(st.st_mode);
  u.deferred = fd < 0;
  u.fd_writes = false;
  u.stream = u.deferred || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode);
  u.can_read = true;
  u.can_write = writable;
  u.fd = fd;
  u.form = form;
  u.path = std::move(name);
  u.mode = Mode::idle;
  u.base = 0;
  u.len = u.pos = 0;
  u.size = u.regular ? st.st_size : 0;
  u.error = 0;
  u.last_error = 0;
  u.replaceable = false;
  u.replacing = false;
  u.hold_lines = false;
  u.dev = st.st_dev;
  u.ino = st.st_ino;
  u.perms = st.st_mode;
  u.uid = st.st_uid;
  u.gid = st.st_gid;
}

// Standard output that is the regular file a binary unit holds would receive the listing
// inside a record file: from now on unit 6 on the standard streams writes to standard error.
void divert_listing_from(const struct stat& st) {
  struct stat out;
  if (g_listing_diverted || syscalls().fstat(1, &out) != 0 || !S_ISREG(out.st_mode)) return;
  if (out.st_dev != st.st_dev || out.st_ino != st.st_ino) return;
  g_listing_diverted = true;
  Unit& listing = table()[6];
  if (listing.standard) {
    flush_block(listing);
    listing.fd = 2;
  }
}

// A listing file that is also a record file of the run keeps its lines in its block rather
// than writing them into the record file, so that a caller can still abandon them.
void hold_shared_listing() {
  Unit& listing = table()[6];
  if (listing.standard || !listing.regular) return;
  for (int n = 1; n <= MAX_UNIT; ++n) {
    const Unit& u = table()[n];
    if (n != 6 && u.connected && u.regular && u.form == Form::unformatted && u.dev == listing.dev &&
        u.ino == listing.ino)
      listing.hold_lines = true;
  }
}

}  // namespace

int unit_open(int unit, std::string_view path, Form form, OpenStatus status) {
  Unit* u = unit_at(unit);
  if (!u) return EBADF;
  std::string name(path);
  if (name.empty()) return ENOENT;
  if (u->connected) {
    std::string failure;
    if (!close_unit(unit, *u, &failure)) *g_pending += failure + "\n";
  }
  const bool work = status == OpenStatus::work || status == OpenStatus::fresh;
  struct stat st;
  // A FIFO, a terminal or a device: opened at its first use, for that use only.
  if (!work && syscalls().stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    if (!ensure_block(*u)) return ENOMEM;
    connect(*u, std::move(name), form, -1, st, status != OpenStatus::input);
    return 0;
  }
  int flags = (status == OpenStatus::input ? O_RDONLY : O_RDWR) | O_CLOEXEC;
  if (status != OpenStatus::old && status != OpenStatus::input) flags |= O_CREAT;
  if (work) flags |= O_NOFOLLOW;
  if (status == OpenStatus::fresh) flags |= O_EXCL;
  bool writable = status != OpenStatus::input;
  int fd = syscalls().open(name.c_str(), flags, 0666);
  // A file that cannot be written still opens for reading, except for an append open, whose
  // only purpose is to write after the existing contents.
  if (fd < 0 && status != OpenStatus::append && status != OpenStatus::fresh &&
      (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
    int why = errno;
    fd = syscalls().open(name.c_str(), (flags & ~(O_RDWR | O_CREAT)) | O_RDONLY, 0);
    if (fd < 0) {
      return why;
    }
    writable = false;
  }
  if (fd < 0) return errno;
  if (syscalls().fstat(fd, &st) != 0) {
    int e = errno;
    syscalls().close(fd);
    return e;
  }
  if (S_ISDIR(st.st_mode) || (work && !S_ISREG(st.st_mode))) {
    syscalls().close(fd);
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  if (!ensure_block(*u)) {
    syscalls().close(fd);
    return ENOMEM;
  }
  connect(*u, std::move(name), form, fd, st, writable);
  u->replaceable = form == Form::unformatted && status == OpenStatus::unknown && u->regular && writable;
  if (form == Form::unformatted && u->regular) divert_listing_from(st);
  if (u->regular) hold_shared_listing();
  if (u->regular) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (status == OpenStatus::append && u->regular && u->size > 0) {
    if (!seek_to(*u, u->size)) {
      int e = u->last_error;
      close_unit(unit, *u, nullptr);
      return e;
    }
  }
  return 0;
}

bool unit_connected(int unit) {
  Unit* u = unit_at(unit);
  return u && u->connected;
}

std::string unit_path(int unit) {
  Unit* u = unit_at(unit);
  return u && u->connected ? u->path : std::string();
}

int unit_last_error(int unit) {
  Unit* u = unit_at(unit);
  return u ? u->last_error : EBADF;
}

bool unit_file_identity(int unit, std::uint64_t& device, std::uint64_t& inode) {
  Unit* u = unit_at(unit);
  if (!u || !u->connected) return false;
  if (u->standard) {
    struct stat st;
    if (syscalls().fstat(unit == 5 ? 0 : 1, &st) != 0) return false;
    device = static_cast<std::uint64_t>(st.st_dev);
    inode = static_cast<std::uint64_t>(st.st_ino);
    return true;
  }
  device = static_cast<std::uint64_t>(u->dev);
  inode = static_cast<std::uint64_t>(u->ino);
  return true;
}

bool unit_rereadable(int unit) {
  Unit* u = unit_at(unit);
  if (!u || !u->connected || u->standard) return false;
  if (u->regular || S_ISBLK(u->perms)) return true;
  if (!S_ISCHR(u->perms)) return false;
  // A device such as /dev/null gives the same again; a terminal does not.
  const int fd = syscalls().open(u->path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool terminal = ::isatty(fd);
  syscalls().close(fd);
  return !terminal;
}

void unit_rewind(int unit) {
  Unit* u = connected_unit(unit);
  if (!u || u->stream) {
    if (u && u->mode == Mode::writing) flush_block(*u);
    return;
  }
  reposition(*u, 0);
}

bool unit_backspace(int unit) {
  Unit* u = connected_unit(unit);
  if (!u || u->stream) return false;
  if (u->mode == Mode::writing && !flush_block(*u)) return false;
  off_t here = position(*u);
  if (here == 0) return false;
  bool moved = false;
  off_t start = previous_start(*u, here, moved);
  if (start < 0) {
    if (moved) seek_to(*u, here);
    return false;
  }
  if (moved) return seek_to(*u, start);
  return reposition(*u, start);
}

bool unit_endfile(int unit) {
  Unit* u = connected_unit(unit);
  if (!u) return false;
  if (u->mode == Mode::writing && !flush_block(*u)) return false;
  if (u->stream) return true;
  off_t here = position(*u);
  if (u->regular) {
    if (!u->can_write) {
      u->last_error = EBADF;
      return false;
    }
    // Cutting a file at its start is writing it anew: the new file replaces it at the close.
    if (here == 0 && u->replaceable && !u->replacing && !begin_replacing(*u)) return false;
    if (syscalls().ftruncate(u->fd, here) != 0) {
      u->last_error = errno;
      return false;
    }
    u->size = here;
  }
  return seek_to(*u, here);
}

bool unit_flush(int unit) {
  Unit* u = connected_unit(unit);
  if (!u) return false;
  return flush_block(*u);
}

void unit_abandon(int unit) {
  Unit* u = unit_at(unit);
  if (!u || !u->connected) return;
  if (u->mode == Mode::writing) u->len = 0;
  u->mode = Mode::idle;
  u->error = 0;
  if (u->replacing)
    drop_replacing(*u);
  else if (!u->standard && u->fd >= 0)
    syscalls().close(u->fd);
  detach(*u, unit);
}

bool unit_close(int unit, std::string* failure) {
  Unit* u = unit_at(unit);
  if (!u) return true;
  return close_unit(unit, *u, failure);
}

bool units_close_all(std::string* failures, bool keep_listing) {
  std::string all = *g_pending;
  g_pending->clear();
  for (int unit = 1; unit <= MAX_UNIT; ++unit) {
    std::string failure;
    if (unit != 6 && !close_unit(unit, table()[unit], &failure)) all += failure + "\n";
  }
  std::string failure;
  if (!keep_listing && !close_unit(6, table()[6], &failure)) all += failure + "\n";
  if (!all.empty() && all.back() == '\n') all.pop_back();
  if (failures) *failures = all;
  return all.empty();
}

void units_drop_unfinished() {
  for (int n = 0; n <= MAX_UNIT; ++n) {
    if (g_unfinished_live[n]) {
      ::unlink(g_unfinished[n]);
      g_unfinished_live[n] = 0;
    }
  }
}

void units_finish_in_trap() {
  if (!g_table) return;
  for (int n = 1; n <= MAX_UNIT; ++n) {
    Unit& u = g_table[n];
    if (!u.connected) continue;
    bool ok = u.error == 0;
    if (u.mode == Mode::writing && ok) {
      const char* data = u.block;
      std::size_t left = u.len;
      while (left > 0) {
        const ssize_t w = syscalls().write(u.fd, data, left);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          ok = false;
          break;
        }
        data += w;
        left -= static_cast<std::size_t>(w);
      }
      u.len = 0;
    }
    if (!u.replacing || !g_unfinished_live[n]) continue;
    if (ok && g_sync_before_move && ::fsync(u.fd) != 0) ok = false;
    ::close(u.fd);
    if (!ok || ::rename(g_unfinished[n], g_targets[n]) != 0) ::unlink(g_unfinished[n]);
    g_unfinished_live[n] = 0;
  }
}

bool listing_diverted() { return g_listing_diverted; }

void set_sync_before_move(bool on) { g_sync_before_move = on; }
bool sync_before_move_wanted() { return g_sync_before_move; }

void io_failure(int unit, std::string_view path, std::string_view what, int error) {
  std::string notice =
      std::string(what) + " " + std::string(path) + " (unit " + std::to_string(unit) + "): " + std::strerror(error);
  abort_run(notice);
}

}  // namespace korvan
