// Text lines on a unit ("FORMATTED"), without their line end; the listing (unit 6) reaches
// its file line by line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/progress.h"
#include "platform/syscalls.h"
#include "platform/unit_table.h"

namespace korvan {

namespace {
// A text line longer than this keeps its first MAX_LINE characters; the rest is passed over.
constexpr std::size_t MAX_LINE = std::size_t{1} << 20;
}  // namespace

ReadStatus unit_read_line(int unit, std::string& line) {
  line.clear();
  Unit* u = connected_unit(unit);
  if (!u || u->form != Form::formatted || !begin_reading(*u)) return ReadStatus::error;
  bool any = false;
  for (;;) {
    long got = fill(*u, 1);
    if (got < 0) return ReadStatus::error;
    if (got == 0) return any ? ReadStatus::ok : ReadStatus::end_of_file;
    any = true;
    const char* start = u->block + u->pos;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', static_cast<std::size_t>(got)));
    std::size_t n = nl ? static_cast<std::size_t>(nl - start) : static_cast<std::size_t>(got);
    if (line.size() < MAX_LINE) line.append(start, std::min(n, MAX_LINE - line.size()));
    u->pos += n;
    if (nl) {
      u->pos += 1;
      return ReadStatus::ok;
    }
  }
}

bool unit_write_line(int unit, std::string_view line) {
  Unit* u = connected_unit(unit);
  if (!u) return false;
  if (u->form != Form::formatted) {
    u->last_error = EINVAL;
    return false;
  }
  if (!begin_writing(*u)) return false;
  if (unit == 6) erase_progress_line();
  while (!line.empty()) {
    if (u->len == BLOCK_BYTES && !flush_block(*u)) return false;
    std::size_t chunk = std::min(line.size(), BLOCK_BYTES - u->len);
    std::memcpy(u->block + u->len, line.data(), chunk);
    u->len += chunk;
    line.remove_prefix(chunk);
  }
  if (u->len == BLOCK_BYTES && !flush_block(*u)) return false;
  u->block[u->len++] = '\n';
  // The listing reaches its file line by line, so that a kill loses none of it.
  if (unit == 6 && !u->hold_lines) return flush_block(*u);
  return true;
}

}  // namespace korvan
