// A binary unit opened with status unknown replaces its file whole, through a Replacement
// (replace.h) prepared at the open: the first write or cut at the file's start moves the unit
// to the new file, and the close commits it. A missing output gets its new file at the open,
// so that its name appears only when the whole result is moved there.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/listing.h"
#include "platform/replace.h"
#include "platform/syscalls.h"
#include "platform/unit_table.h"
#include "platform/units.h"

namespace korvan {

bool g_sync_before_move = true;

namespace {

void keep_failure(Unit& u, const FileStatus& s) {
  u.last_error = s.error ? s.error : EIO;
  u.error = u.last_error;
  u.failure = s.reason();
}

void write_notice(const std::string& text) {
  std::string_view left = text;
  while (!left.empty()) {
    const ssize_t w = syscalls().write(2, left.data(), left.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    left.remove_prefix(static_cast<std::size_t>(w));
  }
}

}  // namespace

int prepare_replacing(Unit& u, const std::string& name, bool missing) {
  auto r = std::make_unique<Replacement>();
  if (FileStatus s = r->prepare(name); !s) {
    u.failure = s.reason();
    return s.error ? s.error : EINVAL;
  }
  if (missing) {
    if (FileStatus s = r->create(); !s) {
      u.failure = s.reason();
      return s.error ? s.error : EIO;
    }
    if (!r->whole()) return -1;  // no new file can be made: the caller opens the name itself
  }
  u.repl = std::move(r);
  return 0;
}

// When the output cannot be replaced whole (decided before anything is written: its directory
// takes no new file, or it is another user's file in a sticky directory), it is written in
// place, and standard error says so once; an ending signal then says the output is cut.
bool begin_replacing(Unit& u) {
  Replacement& r = *u.repl;
  if (FileStatus s = r.create(); !s) {
    keep_failure(u, s);
    return false;
  }
  if (!r.whole()) {
    // Marked before the notice: a signal from here on says the output is cut, never that it
    // was left as it was (the first write follows at once).
    r.note_writing_in_place();
    write_notice("korvan: " + printable(u.path) + ": " + r.in_place_reason() + "; it is written in place\n");
    u.replaceable = false;
    return true;
  }
  syscalls().close(u.fd);
  u.fd = r.fd();
  u.replacing = true;
  u.written = true;
  u.size = 0;
  return true;
}

void drop_replacing(Unit& u) {
  u.repl->abandon();
  u.fd = -1;
  u.replacing = false;
}

bool finish_replacing(Unit& u, std::string& reason) {
  u.fd = -1;
  u.replacing = false;
  // A new file that replaces a missing one and was never written is no result: no name appears.
  if (!u.written && !u.repl->target_existed()) {
    u.repl->abandon();
    return true;
  }
  const FileStatus s = u.repl->commit(g_sync_before_move);
  if (s) return true;
  reason = s.reason();
  if (!u.repl->moved()) reason += "; the file is left as it was";
  return false;
}

bool units_drop_unfinished() { return drop_unfinished_files(); }

void units_finish_in_trap() {
  Unit* table = unit_table_for_trap();
  if (!table) return;
  for (int n = 1; n <= MAX_UNIT; ++n) {
    Unit& u = table[n];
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
    if (!u.replacing) continue;
    u.repl->commit_in_trap(g_sync_before_move, ok && (u.written || u.repl->target_existed()));
    u.replacing = false;
    u.fd = -1;
  }
}

}  // namespace korvan
