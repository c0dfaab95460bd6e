// The block buffer of a unit: one page-aligned block per unit, moved between reading,
// writing and idle, refilled and written out whole, so that every transfer of the kernel
// starts on a page boundary of the file and of the block.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/syscalls.h"
#include "platform/unit_table.h"

namespace korvan {

bool ensure_block(Unit& u) {
  if (!u.area) {
    u.area = static_cast<char*>(std::aligned_alloc(PAGE_BYTES, HEAD_ROOM + BLOCK_BYTES));
    if (!u.area) {
      u.last_error = ENOMEM;
      return false;
    }
    u.block = u.area + HEAD_ROOM;
  }
  return true;
}

// The block back at its page boundary, empty.
void block_home(Unit& u) {
  if (u.area) u.block = u.area + HEAD_ROOM;
  u.len = u.pos = 0;
}

off_t position(const Unit& u) {
  switch (u.mode) {
    case Mode::reading: return u.base + static_cast<off_t>(u.pos);
    case Mode::writing: return u.base + static_cast<off_t>(u.len);
    case Mode::idle: break;
  }
  return u.base;
}

bool write_all(Unit& u, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = syscalls().write(u.fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      u.last_error = errno;
      return false;
    }
    if (w == 0) {
      u.last_error = EIO;
      return false;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Writes the pending block. A failure is kept and reported by every later write and close.
bool flush_block(Unit& u) {
  if (u.mode != Mode::writing) return u.error == 0;
  bool ok = u.error == 0 && write_all(u, u.block, u.len);
  if (!ok && u.error == 0) u.error = u.last_error;
  // A new file synced before its move has every block's writeback started as it is
  // written, so the sync at the end finds little left to wait for. Only a hint: its
  // failure shows in that sync.
  if (ok && u.replacing && g_sync_before_move)
    syscalls().sync_file_range(u.fd, u.base, static_cast<off_t>(u.len), SYNC_FILE_RANGE_WRITE);
  u.base += static_cast<off_t>(u.len);
  if (u.base > u.size) u.size = u.base;
  u.len = 0;
  return ok;
}

// Leaves the unit idle at `target`, moving the descriptor there.
bool seek_to(Unit& u, off_t target) {
  if (!u.stream && syscalls().lseek(u.fd, target, SEEK_SET) < 0) {
    u.last_error = errno;
    return false;
  }
  u.mode = Mode::idle;
  u.base = target;
  block_home(u);
  return true;
}

// Positions at `target`, inside the read block when it is there already.
bool reposition(Unit& u, off_t target) {
  if (u.mode == Mode::reading && target >= u.base && target <= u.base + static_cast<off_t>(u.len)) {
    u.pos = static_cast<std::size_t>(target - u.base);
    return true;
  }
  if (u.mode == Mode::writing && !flush_block(u)) return false;
  return seek_to(u, target);
}

bool begin_reading(Unit& u) {
  if (!u.can_read || !ensure_block(u)) {
    if (!u.can_read) u.last_error = EBADF;
    return false;
  }
  if (u.mode == Mode::reading) return true;
  if (u.deferred && !attach_deferred(u, false)) return false;
  if (u.mode == Mode::writing) {
    if (!flush_block(u)) return false;
  }
  u.mode = Mode::reading;
  block_home(u);
  return true;
}

// Switches to writing at the current position. Whatever followed that position in the file
// is cut off, so the file always ends after the last record written.
bool begin_writing(Unit& u) {
  if (u.error) {
    u.last_error = u.error;
    return false;
  }
  if (!u.can_write || !ensure_block(u)) {
    if (!u.can_write) u.last_error = EBADF;
    // A file that could be opened for reading only: the write fails, and the close says why.
    if (!u.can_write && u.read_only_why) {
      u.error = u.read_only_why;
      u.failure = std::string("cannot write it: ") + std::strerror(u.read_only_why);
    }
    return false;
  }
  if (u.mode == Mode::writing) return true;
  if (u.deferred && !attach_deferred(u, true)) return false;
  off_t here = position(u);
  if (u.mode == Mode::reading && !u.stream && !seek_to(u, here)) return false;
  if (here == 0 && u.replaceable && !u.replacing && !begin_replacing(u)) return false;
  if (u.replacing) u.written = true;
  if (u.regular && u.size > here) {
    if (syscalls().ftruncate(u.fd, here) != 0) {
      u.last_error = errno;
      return false;
    }
    u.size = here;
  }
  u.mode = Mode::writing;
  u.base = here;
  block_home(u);
  return true;
}

namespace {

// Reading resumes at a file offset that is not a page boundary after a jump (a short read
// is taken as the end of the file, and reading goes on from where it stopped): the block
// starts again at the boundary before the next byte, and the bytes up to it are read again
// and passed over, so that the kernel's copy stays aligned. Regular files only. Leaves pos
// beyond len until the read brings those bytes in.
bool restart_at_page(Unit& u) {
  const off_t next = u.base + static_cast<off_t>(u.pos);
  const off_t start = next & ~static_cast<off_t>(PAGE_BYTES - 1);
  if (syscalls().lseek(u.fd, start, SEEK_SET) < 0) {
    u.last_error = errno;
    return false;
  }
  u.base = start;
  block_home(u);
  u.pos = static_cast<std::size_t>(next - start);
  return true;
}

// The unread bytes carried into the head room, so that the next read lands on the block's
// page boundary right after them.
void carry_remainder(Unit& u) {
  const std::size_t avail = u.len - u.pos;
  char* home = u.area + HEAD_ROOM;
  std::memmove(home - avail, u.block + u.pos, avail);
  u.base += static_cast<off_t>(u.pos);
  u.block = home - avail;
  u.len = avail;
  u.pos = 0;
}

}  // namespace

// Refills the read block so that at least `want` bytes (want <= HEAD_ROOM) are available, or
// fewer at the end of the file. Returns the bytes available; -1 on a read error.
long fill(Unit& u, std::size_t want) {
  if (u.len - u.pos >= want) return static_cast<long>(u.len - u.pos);
  const off_t at = u.base + static_cast<off_t>(u.len);  // where the descriptor stands
  if (u.regular && u.len == 0 && at % static_cast<off_t>(PAGE_BYTES) != 0) {
    if (!restart_at_page(u)) return -1;
  } else {
    carry_remainder(u);
  }
  const std::size_t room = static_cast<std::size_t>(u.area + HEAD_ROOM + BLOCK_BYTES - u.block);
  long result = 0;
  while (u.len < u.pos + want) {
    ssize_t r = syscalls().read(u.fd, u.block + u.len, room - u.len);
    if (r < 0) {
      if (errno == EINTR) continue;
      u.last_error = errno;
      result = -1;
      break;
    }
    if (r == 0) break;
    u.len += static_cast<std::size_t>(r);
  }
  // A file that ended before the next byte (it shrank, or the jump went past its end).
  if (u.len < u.pos) u.len = u.pos;
  return result < 0 ? -1 : static_cast<long>(u.len - u.pos);
}

// Appends bytes to the write block, writing it out each time it is full, so that every
// block goes to the file whole: its writes start on page boundaries of the file.
bool put_bytes(Unit& u, const char* bytes, std::size_t n) {
  while (n > 0) {
    if (u.len == BLOCK_BYTES && !flush_block(u)) return false;
    const std::size_t chunk = std::min(n, BLOCK_BYTES - u.len);
    std::memcpy(u.block + u.len, bytes, chunk);
    u.len += chunk;
    bytes += chunk;
    n -= chunk;
  }
  return true;
}

// Copies bytes [offset, offset + n) of the file into `dst`, from the read block when they
// are there. Sets `moved` when the descriptor was moved to get them.
bool read_at(Unit& u, off_t offset, char* dst, std::size_t n, bool& moved) {
  if (u.mode == Mode::reading && offset >= u.base &&
      offset + static_cast<off_t>(n) <= u.base + static_cast<off_t>(u.len)) {
    std::memcpy(dst, u.block + (offset - u.base), n);
    return true;
  }
  moved = true;
  if (u.regular) {
    // Through the block, so that this read too starts on a page boundary.
    if (u.mode == Mode::writing && !flush_block(u)) return false;
    if (!seek_to(u, offset)) return false;
    u.mode = Mode::reading;
    const long got = fill(u, n);
    if (got < static_cast<long>(n)) {
      if (got >= 0) u.last_error = EIO;
      return false;
    }
    std::memcpy(dst, u.block + u.pos, n);
    return true;
  }
  if (syscalls().lseek(u.fd, offset, SEEK_SET) < 0) {
    u.last_error = errno;
    return false;
  }
  while (n > 0) {
    ssize_t r = syscalls().read(u.fd, dst, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      u.last_error = r < 0 ? errno : EIO;
      return false;
    }
    dst += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace korvan
