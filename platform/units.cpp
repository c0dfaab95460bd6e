// File units: the table of units 1..100, block-buffered text lines and framed binary records.
//
// On-disk form of a binary record: a 4-byte big-endian length n, n payload bytes (whole
// 8-byte big-endian words), the same 4 bytes again. A file ends exactly after a record;
// anything else (a cut marker or payload, a trailing marker that differs, a length that is
// not a whole number of words) is a read error. Lengths read from a file are never used to
// size storage: payloads stream through the unit's fixed block.
//
// Buffer model: each unit owns one block. In reading mode the block holds file bytes
// [base, base + len) and the next byte is base + pos; the descriptor stands at base + len.
// In writing mode the block holds len bytes still to be written at base; the descriptor
// stands at base. Idle: empty block, descriptor at base.
#include "platform/units.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/process.h"
#include "platform/vectorise.h"

namespace korvan {

namespace {

constexpr std::size_t kBlock = std::size_t{1} << 20;  // 1 MiB per unit
// The kernel copies between the page cache and a buffer at full speed only when both sit at
// the same offset within their pages: every read and write of a block starts at a page
// boundary of the file and of the block. A remainder carried from one read block to the
// next goes into the head room in front of the block.
constexpr std::size_t kPage = 4096;
constexpr std::size_t kHead = kPage;
// A text line longer than this keeps its first kMaxLine characters; the rest is passed over.
constexpr std::size_t kMaxLine = std::size_t{1} << 20;

enum class Mode { idle, reading, writing };

struct Unit {
  bool connected = false;
  bool standard = false;  // units 5 and 6 on the process's standard streams
  bool stream = false;    // not seekable: no positioning, no cutting
  bool regular = false;   // a regular file: positioning and cutting allowed
  bool can_read = false;
  bool can_write = false;
  int fd = -1;
  Form form = Form::formatted;
  std::string path;
  char* area = nullptr;   // kHead + kBlock bytes, page-aligned, allocated once and kept
  char* block = nullptr;  // area + kHead, or in front of it by a carried remainder
  Mode mode = Mode::idle;
  off_t base = 0;
  std::size_t len = 0;
  std::size_t pos = 0;
  off_t size = 0;     // size of a regular file as far as this unit knows it
  int error = 0;      // first write-side failure, reported again at close
  int last_error = 0; // errno of the last failed operation
};

ssize_t real_read(int fd, void* buf, size_t count) { return ::read(fd, buf, count); }
ssize_t real_write(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }
int real_close(int fd) { return ::close(fd); }
int real_ftruncate(int fd, off_t length) { return ::ftruncate(fd, length); }

SysCalls g_sys{real_read, real_write, real_close, real_ftruncate};

void attach_standard(Unit& u, int unit);

// The unit table, built on first use and never destroyed: units may still be flushed from
// exit paths after static destruction has begun.
Unit* table() {
  static Unit* units = [] {
    auto* t = new Unit[MAX_UNIT + 1];
    attach_standard(t[5], 5);
    attach_standard(t[6], 6);
    return t;
  }();
  return units;
}

// Failures of units released by a reopen; reported by the next units_close_all.
std::string* g_pending = new std::string;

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

std::string describe(const Unit& u) {
  if (u.standard) return u.fd == 1 ? "standard output" : "standard input";
  return u.path;
}

void attach_standard(Unit& u, int unit) {
  u.connected = true;
  u.standard = true;
  u.stream = true;
  u.regular = false;
  u.fd = unit == 5 ? 0 : 1;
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
  u.fd = -1;
  u.path.clear();
  u.mode = Mode::idle;
  u.base = 0;
  u.len = u.pos = 0;
  u.error = 0;
  if (unit == 5 || unit == 6) attach_standard(u, unit);
}

bool ensure_block(Unit& u) {
  if (!u.area) {
    u.area = static_cast<char*>(std::aligned_alloc(kPage, kHead + kBlock));
    if (!u.area) {
      u.last_error = ENOMEM;
      return false;
    }
    u.block = u.area + kHead;
  }
  return true;
}

// The block back at its page boundary, empty.
void block_home(Unit& u) {
  if (u.area) u.block = u.area + kHead;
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
    ssize_t w = g_sys.write(u.fd, data, n);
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
  u.base += static_cast<off_t>(u.len);
  if (u.base > u.size) u.size = u.base;
  u.len = 0;
  return ok;
}

// Leaves the unit idle at `target`, moving the descriptor there.
bool seek_to(Unit& u, off_t target) {
  if (!u.stream && ::lseek(u.fd, target, SEEK_SET) < 0) {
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
  if (u.mode == Mode::reading && target >= u.base &&
      target <= u.base + static_cast<off_t>(u.len)) {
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
    return false;
  }
  if (u.mode == Mode::writing) return true;
  off_t here = position(u);
  if (u.mode == Mode::reading && !u.stream && !seek_to(u, here)) return false;
  if (u.regular && u.size > here) {
    if (g_sys.ftruncate(u.fd, here) != 0) {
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

// Reading resumes at a file offset that is not a page boundary (after a jump; a short read
// is taken as the end of the file and read on from where it stopped): the block starts again at the boundary before the next byte and the
// bytes up to it are read again and passed over, so that the kernel's copy stays aligned.
// Regular files only. Leaves pos beyond len until the read brings them in.
bool restart_at_page(Unit& u) {
  const off_t next = u.base + static_cast<off_t>(u.pos);
  const off_t start = next & ~static_cast<off_t>(kPage - 1);
  if (::lseek(u.fd, start, SEEK_SET) < 0) {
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
  char* home = u.area + kHead;
  std::memmove(home - avail, u.block + u.pos, avail);
  u.base += static_cast<off_t>(u.pos);
  u.block = home - avail;
  u.len = avail;
  u.pos = 0;
}

// Refills the read block so that at least `want` bytes (want <= kHead) are available, or
// fewer at the end of the file. Returns the bytes available; -1 on a read error.
long fill(Unit& u, std::size_t want) {
  if (u.len - u.pos >= want) return static_cast<long>(u.len - u.pos);
  const off_t at = u.base + static_cast<off_t>(u.len);  // where the descriptor stands
  if (u.regular && u.len == 0 && at % static_cast<off_t>(kPage) != 0) {
    if (!restart_at_page(u)) return -1;
  } else {
    carry_remainder(u);
  }
  const std::size_t room = static_cast<std::size_t>(u.area + kHead + kBlock - u.block);
  long result = 0;
  while (u.len < u.pos + want) {
    ssize_t r = g_sys.read(u.fd, u.block + u.len, room - u.len);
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

std::uint32_t load_be32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  return v;
}

void store_be32(char* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap32(v);
  std::memcpy(p, &v, 4);
}

// Big-endian file words to host words and back, in bulk: one pass over the words, which
// the compiler turns into vector byte shuffles.
KORVAN_VECTOR_CLONES void words_from_file(Word* __restrict dst, const char* __restrict src,
                                          std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint64_t v;
      std::memcpy(&v, src + i * 8, 8);
      dst[i] = static_cast<Word>(__builtin_bswap64(v));
    }
  } else {
    std::memcpy(dst, src, count * 8);
  }
}

KORVAN_VECTOR_CLONES void words_to_file(char* __restrict dst, const Word* __restrict src,
                                        std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t v = __builtin_bswap64(static_cast<std::uint64_t>(src[i]));
      std::memcpy(dst + i * 8, &v, 8);
    }
  } else {
    std::memcpy(dst, src, count * 8);
  }
}

// Appends bytes to the write block, writing it out each time it is full, so that every
// block goes to the file whole: its writes start on page boundaries of the file.
bool put_bytes(Unit& u, const char* bytes, std::size_t n) {
  while (n > 0) {
    if (u.len == kBlock && !flush_block(u)) return false;
    const std::size_t chunk = std::min(n, kBlock - u.len);
    std::memcpy(u.block + u.len, bytes, chunk);
    u.len += chunk;
    bytes += chunk;
    n -= chunk;
  }
  return true;
}

// Words in file form into the write block; a word that straddles two blocks is split.
bool put_words(Unit& u, const Word* src, std::size_t count) {
  while (count > 0) {
    if (u.len == kBlock && !flush_block(u)) return false;
    const std::size_t whole = std::min(count, (kBlock - u.len) / 8);
    if (whole == 0) {
      char word[8];
      words_to_file(word, src, 1);
      if (!put_bytes(u, word, 8)) return false;
      ++src;
      --count;
      continue;
    }
    words_to_file(u.block + u.len, src, whole);
    u.len += whole * 8;
    src += whole;
    count -= whole;
  }
  return true;
}

// Passes over `n` bytes; false when the file ends first or a read fails.
bool skip_bytes(Unit& u, std::uint64_t n) {
  std::size_t avail = u.len - u.pos;
  if (n <= avail) {
    u.pos += static_cast<std::size_t>(n);
    return true;
  }
  n -= avail;
  u.pos = u.len;
  if (u.regular) {
    // Jump over the rest; a jump beyond the end shows up when the trailing marker is read.
    off_t target = u.base + static_cast<off_t>(u.len);
    if (n > static_cast<std::uint64_t>(INT64_MAX - target)) return false;
    target += static_cast<off_t>(n);
    if (target > u.size) {
      struct stat st;
      if (::fstat(u.fd, &st) == 0 && st.st_size > u.size) u.size = st.st_size;
      if (target > u.size) return false;
    }
    if (!seek_to(u, target)) return false;
    u.mode = Mode::reading;
    return true;
  }
  while (n > 0) {
    long got = fill(u, 1);
    if (got <= 0) return false;
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, static_cast<std::uint64_t>(got)));
    u.pos += step;
    n -= step;
  }
  return true;
}

// Reads one record, storing its first words.size() words (none when skipping).
ReadStatus read_record(int unit, Word* dst, std::size_t want) {
  Unit* u = connected_unit(unit);
  if (!u || u->form != Form::unformatted || !begin_reading(*u)) return ReadStatus::error;
  long got = fill(*u, 4);
  if (got < 0) return ReadStatus::error;
  if (got == 0) return ReadStatus::end_of_file;
  if (got < 4) return ReadStatus::error;  // cut inside the leading marker
  std::uint32_t n = load_be32(u->block + u->pos);
  u->pos += 4;
  if (n % 8 != 0) return ReadStatus::error;
  std::size_t words = n / 8;
  bool short_record = words < want;
  std::size_t take = std::min(words, want);
  while (take > 0) {
    got = fill(*u, 8);
    if (got < 8) return ReadStatus::error;  // cut inside the payload
    std::size_t chunk = std::min(take, static_cast<std::size_t>(got) / 8);
    words_from_file(dst, u->block + u->pos, chunk);
    dst += chunk;
    u->pos += chunk * 8;
    take -= chunk;
    words -= chunk;
  }
  if (!skip_bytes(*u, std::uint64_t{words} * 8)) return ReadStatus::error;
  got = fill(*u, 4);
  if (got < 4) return ReadStatus::error;
  std::uint32_t trailing = load_be32(u->block + u->pos);
  u->pos += 4;
  if (trailing != n) return ReadStatus::error;
  return short_record ? ReadStatus::error : ReadStatus::ok;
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
  if (::lseek(u.fd, offset, SEEK_SET) < 0) {
    u.last_error = errno;
    return false;
  }
  while (n > 0) {
    ssize_t r = g_sys.read(u.fd, dst, n);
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
  if (!u.standard && g_sys.close(u.fd) != 0 && ok) {
    ok = false;
    reason = std::string("cannot close: ") + std::strerror(errno);
  }
  if (!ok && failure) *failure = describe(u) + " (unit " + std::to_string(unit) + "): " + reason;
  detach(u, unit);
  return ok;
}

}  // namespace

SysCalls& syscalls() { return g_sys; }
void reset_syscalls() { g_sys = SysCalls{real_read, real_write, real_close, real_ftruncate}; }

int unit_open(int unit, std::string_view path, Form form, OpenStatus status) {
  Unit* u = unit_at(unit);
  if (!u) return EBADF;
  std::string name(path);
  if (name.empty()) return ENOENT;
  if (u->connected) {
    std::string failure;
    if (!close_unit(unit, *u, &failure)) *g_pending += failure + "\n";
  }
  int create = status == OpenStatus::old ? 0 : O_CREAT;
  bool writable = true;
  int fd = ::open(name.c_str(), O_RDWR | create | O_CLOEXEC, 0666);
  // A file that cannot be written still opens for reading, except for an append open, whose
  // only purpose is to write after the existing contents.
  if (fd < 0 && status != OpenStatus::append &&
      (errno == EACCES || errno == EROFS || errno == ETXTBSY)) {
    int why = errno;
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return why;
    }
    writable = false;
  }
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return e;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  if (!ensure_block(*u)) {
    ::close(fd);
    return ENOMEM;
  }
  u->connected = true;
  u->standard = false;
  u->regular = S_ISREG(st.st_mode);
  u->stream = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode);
  u->can_read = true;
  u->can_write = writable;
  u->fd = fd;
  u->form = form;
  u->path = std::move(name);
  u->mode = Mode::idle;
  u->base = 0;
  u->len = u->pos = 0;
  u->size = u->regular ? st.st_size : 0;
  u->error = 0;
  u->last_error = 0;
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
  struct stat st;
  if (::fstat(u->fd, &st) != 0) return false;
  device = static_cast<std::uint64_t>(st.st_dev);
  inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

ReadStatus unit_read_record(int unit, std::span<Word> words) {
  return read_record(unit, words.data(), words.size());
}

ReadStatus unit_skip_record(int unit) { return read_record(unit, nullptr, 0); }

bool unit_write_record(int unit, std::span<const Word> words) {
  Unit* u = connected_unit(unit);
  if (!u) return false;
  if (u->form != Form::unformatted) {
    u->last_error = EINVAL;
    return false;
  }
  if (words.size() > UINT32_MAX / 8) {
    u->last_error = EFBIG;
    return false;
  }
  if (!begin_writing(*u)) return false;
  auto n = static_cast<std::uint32_t>(words.size() * 8);
  char marker[4];
  store_be32(marker, n);
  return put_bytes(*u, marker, 4) && put_words(*u, words.data(), words.size()) &&
         put_bytes(*u, marker, 4);
}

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
    if (line.size() < kMaxLine) line.append(start, std::min(n, kMaxLine - line.size()));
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
  while (!line.empty()) {
    if (u->len == kBlock && !flush_block(*u)) return false;
    std::size_t chunk = std::min(line.size(), kBlock - u->len);
    std::memcpy(u->block + u->len, line.data(), chunk);
    u->len += chunk;
    line.remove_prefix(chunk);
  }
  if (u->len == kBlock && !flush_block(*u)) return false;
  u->block[u->len++] = '\n';
  return true;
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
    if (g_sys.ftruncate(u->fd, here) != 0) {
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
  if (!u->standard) g_sys.close(u->fd);
  detach(*u, unit);
}

bool unit_close(int unit, std::string* failure) {
  Unit* u = unit_at(unit);
  if (!u) return true;
  return close_unit(unit, *u, failure);
}

bool units_close_all(std::string* failures) {
  std::string all = *g_pending;
  g_pending->clear();
  for (int unit = 1; unit <= MAX_UNIT; ++unit) {
    std::string failure;
    if (!close_unit(unit, table()[unit], &failure)) all += failure + "\n";
  }
  if (!all.empty() && all.back() == '\n') all.pop_back();
  if (failures) *failures = all;
  return all.empty();
}

void io_failure(int unit, std::string_view path, std::string_view what, int error) {
  std::string notice = std::string(what) + " " + std::string(path) + " (unit " + std::to_string(unit) +
                       "): " + std::strerror(error);
  abort_run(notice);
}

}  // namespace korvan
