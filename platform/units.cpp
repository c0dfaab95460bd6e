// File units: positioning (rewind, back one record, end file, flush) and the unit layer's
// settings. The table, opening and closing are in unit_table.cpp, replacing a record file
// whole in unit_replace.cpp, the block buffer in unit_block.cpp, record framing and byte
// order in unit_records.cpp, text lines in unit_lines.cpp; their shared state in unit_table.h.
#include "platform/units.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/framing.h"
#include "platform/listing.h"
#include "platform/process.h"
#include "platform/syscalls.h"
#include "platform/unit_table.h"

namespace korvan {

namespace {

// The start of the record or line that ends at `here`; -1 when there is none.
off_t previous_start(Unit& u, off_t here, bool& moved) {
  if (u.form == Form::unformatted) {
    if (here < 8) return -1;
    char m[4];
    if (!read_at(u, here - 4, m, 4, moved)) return -1;
    std::uint32_t n = load_marker(m);
    off_t start = here - 8 - static_cast<off_t>(n);
    if (n % 8 != 0 || start < 0) return -1;
    if (!read_at(u, start, m, 4, moved) || load_marker(m) != n) return -1;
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

}  // namespace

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
    if (u->replacing) u->written = true;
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

void set_sync_before_move(bool on) { g_sync_before_move = on; }

bool sync_before_move() { return g_sync_before_move; }

}  // namespace korvan
