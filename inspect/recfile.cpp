// Pair-by-pair reading of record files for the tools: fbuffin reads the label alone, the
// label is checked here, and only a pair the buffers can hold has its data read.
#include "inspect/recfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "packing/field.h"
#include "platform/units.h"
#include "platform/wordmodel.h"
#include "records/format.h"
#include "records/input.h"
#include "records/label.h"

namespace korvan::inspect {

void start_tools() {
  MACHTYP.machine = me32o64();
  MACHTYP.intsize = inteflt();
}

bool open_record_file(int unit, const std::string& path, std::string& error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "is a directory";
    return false;
  }
  int rc = unit_open(unit, path, Form::unformatted, OpenStatus::old);
  if (rc != 0) {
    error = std::strerror(rc);
    return false;
  }
  // The level scan reads the file again from its start, as korvan does.
  if (!unit_rereadable(unit)) {
    unit_close(unit);
    error = "is a pipe, FIFO or terminal, which cannot be read twice";
    return false;
  }
  return true;
}

PairStatus next_pair(Word unit, PairBuffer& buf, bool& label_read) {
  std::span<Word> ibuf(buf.IBUF);
  label_read = false;
  Word K = 0, LEN = 0;
  // Label only, the data record left unread for the second call below.
  fbuffin(-unit, ibuf, -LABEL_WORDS, K, LEN);
  if (K == 0) return PairStatus::end;
  if (K > 0) return PairStatus::damaged;
  label_read = true;

  Word LENGTH = 0;
  bool OK = false;
  const Word density = buf.IBUF[DENSITY_WORD];
  if (density < -MAX_DENSITY || density > MAX_DENSITY) {
    rdskip(unit, LENGTH, OK);
    return OK ? PairStatus::bad_density : PairStatus::damaged;
  }
  Word NWDS = 0, NPACK = 0;
  lblchk(LEN, NWDS, NPACK, ibuf);
  buf.NWDS = NWDS;
  buf.NDATA = LEN == OVERSIZE ? OVERSIZE : LEN - LABEL_WORDS;
  if (NWDS < 0 || buf.NDATA < 0) {
    rdskip(unit, LENGTH, OK);
    return OK ? PairStatus::bad_count : PairStatus::damaged;
  }
  if (buf.NDATA > MAXX || (!is_text_kind(buf.IBUF[KIND_WORD]) && NWDS > MAXX)) {
    rdskip(unit, LENGTH, OK);
    return OK ? PairStatus::too_large : PairStatus::damaged;
  }
  // The data record of the label already in the buffer.
  fbuffin(-unit, ibuf, LABEL_WORDS + MAXX, K, LEN);
  return K < 0 ? PairStatus::read : PairStatus::damaged;
}

bool unpack(PairBuffer& buf) { return recup2(std::span<double>(buf.field), std::span<Word>(buf.IBUF)); }

std::string name_chars(Word word) {
  char c[8];
  std::memcpy(c, &word, 8);
  return std::string(c, 4);
}

std::string text_chars(std::span<const Word> words) {
  std::string s;
  s.reserve(words.size() * 8);
  for (Word w : words) {
    char c[8];
    std::memcpy(c, &w, 8);
    for (char ch : c) {
      auto u = static_cast<unsigned char>(ch);
      s.push_back(u >= 32 && u < 127 ? ch : '.');
    }
  }
  return s;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool parse_word(std::string_view text, Word& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty();
}

}  // namespace korvan::inspect
