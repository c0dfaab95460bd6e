// The table of units 1..100: opening a file on a unit, what a unit tells about its file, and
// closing (one unit, or all of them with every failure gathered).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/listing.h"
#include "platform/syscalls.h"
#include "platform/unit_table.h"
#include "platform/units.h"

namespace korvan {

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
  u.written = false;
  u.hold_lines = false;
  u.failure.clear();
  u.read_only_why = 0;
  u.repl.reset();
  u.fd = -1;
  u.path.clear();
  u.mode = Mode::idle;
  u.base = 0;
  u.len = u.pos = 0;
  u.error = 0;
  if (unit == 5 || unit == 6) attach_standard(u, unit);
}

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

Unit* unit_table_for_trap() { return g_table; }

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

bool close_unit(int unit, Unit& u, std::string* failure) {
  if (!u.connected) return true;
  bool ok = true;
  std::string reason;
  if (u.mode == Mode::writing || u.error) {
    if (!flush_block(u)) {
      ok = false;
      reason = !u.failure.empty() ? u.failure
                                  : std::string("cannot write: ") + std::strerror(u.error ? u.error : u.last_error);
    }
  }
  if (u.replacing) {
    // A new file that missed a write is not moved: the target keeps its old contents whole.
    if (!ok) {
      drop_replacing(u);
      reason += "; the file is left as it was";
    } else if (!finish_replacing(u, reason)) {
      ok = false;
    }
  } else {
    if (!ok && (u.read_only_why || (u.replaceable && u.repl && !u.repl->created())))
      reason += "; the file is left as it was";
    if (!ok && u.repl && !u.repl->whole()) reason += "; written in place, the file is cut";
    if (!u.standard && u.fd >= 0 && syscalls().close(u.fd) != 0 && ok) {
      ok = false;
      reason = std::string("cannot close: ") + std::strerror(errno);
    }
  }
  if (!ok && failure) *failure = printable(describe(u)) + " (unit " + std::to_string(unit) + "): " + reason;
  detach(u, unit);
  return ok;
}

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
  u.written = false;
  u.hold_lines = false;
  u.dev = st.st_dev;
  u.ino = st.st_ino;
  u.perms = st.st_mode;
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

// The steps of an open after the descriptor: the identity checks, the listing, the hints.
// The descriptor is closed on a failure unless it is the new file of the unit's replacement.
int finish_open(Unit& u, int unit, std::string name, Form form, int fd, bool writable, OpenStatus status) {
  const bool owned = !u.repl || u.repl->fd() != fd;
  struct stat st;
  int e = 0;
  const bool work = status == OpenStatus::work || status == OpenStatus::fresh;
  if (syscalls().fstat(fd, &st) != 0)
    e = errno;
  else if (S_ISDIR(st.st_mode))
    e = EISDIR;
  else if (work && !S_ISREG(st.st_mode))
    e = EINVAL;
  else if (u.repl && u.repl->target_existed() && !u.repl->is_target(st))
    e = EAGAIN;  // the name was pointed at another file between its look-up and its open
  else if (!ensure_block(u))
    e = ENOMEM;
  if (e != 0) {
    if (owned) syscalls().close(fd);
    return e;
  }
  std::unique_ptr<Replacement> repl = std::move(u.repl);
  const std::string failure = u.failure;
  connect(u, std::move(name), form, fd, st, writable);
  u.repl = std::move(repl);
  u.failure = failure;
  if (form == Form::unformatted && u.regular) divert_listing_from(st);
  if (u.regular) hold_shared_listing();
  if (u.regular) syscalls().fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (status == OpenStatus::append && u.regular && u.size > 0) {
    if (!seek_to(u, u.size)) {
      const int why = u.last_error;
      close_unit(unit, u, nullptr);
      return why;
    }
  }
  return 0;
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
  u->failure.clear();
  u->open_refusal.clear();
  u->repl.reset();
  SysCalls& sys = syscalls();
  const bool work = status == OpenStatus::work || status == OpenStatus::fresh;
  const bool read_only = status == OpenStatus::read_only;
  struct stat st;
  const bool found = sys.stat(name.c_str(), &st) == 0;
  const int looked_up = found ? 0 : errno;
  // A FIFO, a terminal or a device: opened at its first use, for that use only.
  if (!work && found && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    if (!ensure_block(*u)) return ENOMEM;
    connect(*u, std::move(name), form, -1, st, !read_only);
    return 0;
  }
  if (read_only) {
    // Never created, never written: a missing file (or a dangling link) is ENOENT.
    const int fd = sys.open(name.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return errno;
    return finish_open(*u, unit, std::move(name), form, fd, false, status);
  }
  // An output replaced whole: its name is never created by an open, only its new file is.
  const bool replace = form == Form::unformatted && status == OpenStatus::unknown;
  if (replace && !found) {
    if (looked_up != ENOENT) return looked_up;
    // A missing output gets its new file now and its name only when the whole result moves there.
    const int prepared = prepare_replacing(*u, name, true);
    if (prepared > 0) return prepared;
    if (prepared < 0) {
      u->repl.reset();  // the directory takes no new file, so none of that name either
      return EACCES;
    }
    if (u->repl->target_existed()) {
      u->repl.reset();  // found by the second look-up, not by the first
      u->open_refusal = "it was pointed at another file while it was looked up";
      return EAGAIN;
    }
    const int fd = u->repl->fd();
    const int e = finish_open(*u, unit, std::move(name), form, fd, true, status);
    if (e != 0) {
      u->repl.reset();
      return e;
    }
    u->replacing = true;
    return 0;
  }
  if (replace && S_ISDIR(st.st_mode)) return EISDIR;
  // The file opened is the one the look-up found: the resolved target, never through a link
  // that may since lead elsewhere.
  std::string open_as = name;
  if (replace) {
    if (const int e = prepare_replacing(*u, name, false); e != 0) return e;
    if (!u->repl->target_existed() || !u->repl->is_target(st)) {
      u->repl.reset();
      u->open_refusal = "it was pointed at another file while it was looked up";
      return EAGAIN;
    }
    open_as = u->repl->target();
  }
  int flags = O_RDWR | O_CLOEXEC;
  if (status != OpenStatus::old && !replace) flags |= O_CREAT;
  if (work || replace) flags |= O_NOFOLLOW;
  if (status == OpenStatus::fresh) flags |= O_EXCL;
  bool writable = true;
  int read_only_why = 0;
  int fd = sys.open(open_as.c_str(), flags, 0666);
  // A file that cannot be written (or is immutable or append-only) still opens for reading,
  // except for an append open, whose only purpose is to write after the existing contents.
  if (fd < 0 && status != OpenStatus::append && status != OpenStatus::fresh &&
      (errno == EACCES || errno == EROFS || errno == ETXTBSY || errno == EPERM)) {
    int why = errno;
    fd = sys.open(open_as.c_str(), (flags & ~(O_RDWR | O_CREAT)) | O_RDONLY, 0);
    if (fd < 0) {
      u->repl.reset();
      return why;
    }
    writable = false;
    read_only_why = why;
  }
  if (fd < 0) {
    const int why = errno;
    u->repl.reset();
    if (replace && (why == ENOENT || why == ELOOP)) {
      u->open_refusal = "the file it named when it was looked up was moved or replaced before it was opened";
      return EAGAIN;
    }
    return why;
  }
  // The output's identity is fixed here: the file looked up before the open is the one opened
  // (finish_open checks), replaced and whose mode and owner the new file takes.
  if (!writable) u->repl.reset();
  const int e = finish_open(*u, unit, std::move(name), form, fd, writable, status);
  if (e != 0) {
    u->repl.reset();
    if (e == EAGAIN) u->open_refusal = "it was pointed at another file between its look-up and its open";
    return e;
  }
  if (!writable && u->regular) u->read_only_why = read_only_why;
  u->replaceable = u->repl != nullptr && u->regular;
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

std::uint64_t unit_offset(int unit) {
  Unit* u = unit_at(unit);
  return u && u->connected && !u->standard ? static_cast<std::uint64_t>(position(*u)) : 0;
}

std::string unit_open_refusal(int unit, int ios) {
  Unit* u = unit_at(unit);
  return u && !u->open_refusal.empty() ? u->open_refusal : std::strerror(ios);
}

std::string unit_failure(int unit) {
  Unit* u = unit_at(unit);
  if (!u) return std::strerror(EBADF);
  if (!u->failure.empty()) return u->failure;
  return std::strerror(u->last_error);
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
  const bool terminal = syscalls().isatty(fd);
  syscalls().close(fd);
  return !terminal;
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

bool listing_diverted() { return g_listing_diverted; }

}  // namespace korvan
