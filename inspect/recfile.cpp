// Pair-by-pair reading of record files for the tools: the Reader's survey of the labels,
// read as the historic reader meets the pairs (a pair passed over is never read, so its
// damage goes unremarked; a damaged pair it reads comes with its warning).
#include "inspect/recfile.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "format/filekind.h"
#include "format/layout.h"
#include "format/measure.h"
#include "platform/wordmodel.h"

namespace korvan::inspect {

namespace {

constexpr std::string_view READ_ERROR = "WARNING: ERROR OCCURRED DURING READ";
constexpr std::string_view UNEXPECTED_END = "WARNING: UNEXPECTED END OF FILE";

// A label's status as the historic reader's checks order it; read when it passes them.
PairStatus label_status(const recfile::Label& label) {
  LabelMeasure m;
  if (!measure_label(label.words, m)) return PairStatus::bad_density;
  if (m.oversize()) return PairStatus::oversize;
  if (m.NWDS < 0 || m.LEN - LABEL_WORDS < 0) return PairStatus::bad_count;
  return PairStatus::read;
}

}  // namespace

void start_tools() {
  MACHTYP.machine = me32o64();
  MACHTYP.intsize = inteflt();
}

bool open_record_file(const std::string& path, std::optional<recfile::Reader>& reader, std::string& error) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    error = "is a directory";
    return false;
  }
  // The level scan reads the file again from its start, as korvan does.
  if (!S_ISREG(st.st_mode)) {
    error = "is a pipe, FIFO or terminal, which cannot be read twice";
    return false;
  }
  recfile::Result<recfile::Reader> r = recfile::Reader::survey(path);
  if (!r) {
    const recfile::Status& s = r.status();
    error = s.errnum() ? std::strerror(s.errnum()) : s.reason();
    return false;
  }
  reader.emplace(std::move(r).value());
  return true;
}

bool refuse_wrong_file(const char* tool, const std::string& path) {
  const std::optional<FileKind> kind = file_kind_of(path);
  const std::string line = kind ? wrong_file_line(tool, path, *kind, FileKind::record) : "";
  if (line.empty()) return false;
  std::fprintf(stderr, "%s\n", line.c_str());
  return true;
}

std::string over_capacity_note(Word values, Word levels) {
  std::string over, settings;
  if (values > MAXX) {
    over = "each field holds " + std::to_string(values) + " values, more than korvan's capacity of " +
           std::to_string(MAXX) + " values a field";
    settings = " -DKORVAN_MAXX=" + std::to_string(values);
  }
  if (levels > MAXLEV) {
    over += std::string(over.empty() ? "" : ", and ") + "each set holds " + std::to_string(levels) +
            " levels, more than korvan's capacity of " + std::to_string(MAXLEV) + " levels a set";
    settings += " -DKORVAN_MAXLEV=" + std::to_string(levels);
  }
  if (over.empty()) return over;
  return over + ": korvan built with cmake" + settings +
         " sums the file; recinfo, rec2nc and the Python package take any size";
}

PairAt pair_at(const recfile::Reader& reader, std::size_t i) {
  PairAt p;
  if (i < reader.size()) {
    p.label_read = true;
    p.label = reader.pair(i).label;
    p.status = label_status(p.label);
    if (p.status == PairStatus::read && !reader.problem(i)) {
      p.status = PairStatus::damaged;  // a data record shorter than its label measures
      p.warning = READ_ERROR;
    }
    return p;
  }
  if (reader.stop().ok()) return p;
  p.status = PairStatus::damaged;
  if (!reader.stop_label()) {
    p.warning = READ_ERROR;
    return p;
  }
  p.label_read = true;
  p.label = *reader.stop_label();
  if (label_status(p.label) == PairStatus::read)
    p.warning = reader.stop_at_missing_data() ? UNEXPECTED_END : READ_ERROR;
  return p;
}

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

bool parse_word(std::string_view text, Word& value) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty();
}

}  // namespace korvan::inspect
