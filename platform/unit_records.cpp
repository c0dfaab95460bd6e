// Binary records on a unit, framed as platform/framing.h frames them: a 4-byte big-endian
// length n, n payload bytes (whole 8-byte big-endian words), the same 4 bytes again. A file
// ends exactly after a record; anything else (a cut marker or payload, a trailing marker
// that differs, a length that is not a whole number of words) is a read error. Lengths read from a file are never
// used to size storage: payloads stream through the unit's fixed block. Words are converted
// between the file's big-endian form and host order here, in bulk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/framing.h"
#include "platform/syscalls.h"
#include "platform/unit_table.h"

namespace korvan {

namespace {

// Words in file form into the write block; a word that straddles two blocks is split.
bool put_words(Unit& u, const Word* src, std::size_t count) {
  while (count > 0) {
    if (u.len == BLOCK_BYTES && !flush_block(u)) return false;
    const std::size_t whole = std::min(count, (BLOCK_BYTES - u.len) / 8);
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
      if (syscalls().fstat(u.fd, &st) == 0 && st.st_size > u.size) u.size = st.st_size;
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
  std::uint32_t n = load_marker(u->block + u->pos);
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
  std::uint32_t trailing = load_marker(u->block + u->pos);
  u->pos += 4;
  if (trailing != n) return ReadStatus::error;
  return short_record ? ReadStatus::error : ReadStatus::ok;
}

}  // namespace

ReadStatus unit_read_record(int unit, std::span<Word> words) { return read_record(unit, words.data(), words.size()); }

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
  store_marker(marker, n);
  return put_bytes(*u, marker, 4) && put_words(*u, words.data(), words.size()) && put_bytes(*u, marker, 4);
}

}  // namespace korvan
