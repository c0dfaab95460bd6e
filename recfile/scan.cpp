// The pass over a record file's labels and the read of one pair's record buffer.
//
// On disk a record is a 4-byte big-endian length marker n, n bytes of big-endian words and
// the marker again; a pair is a label record (its first 8 words the label; more are passed
// over) and a data record holding at least the words the label measures (records/format.h).
// Every marker and length is checked against the file's size before anything is sized
// from it.
#include "recfile/scan.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

#include "format/label.h"
#include "format/layout.h"
#include "format/measure.h"
#include "platform/framing.h"
#include "recfile/fileio.h"

namespace korvan::recfile {

namespace {

constexpr const char* NOT_RECORD_FILE = "not a record file: ";
constexpr const char* OPEN_FAILED = "cannot open the file";
constexpr const char* NOT_REGULAR = "not a regular file";
constexpr const char* READ_FAILED = "read failed";
constexpr const char* CUT_MARKER = "the file ends inside the length marker of the ";
constexpr const char* NOT_WORDS = " bytes, not a whole number of words";
constexpr const char* PAST_END = " runs past the end of the file";
constexpr const char* MARKERS_DIFFER = ": its length markers differ";
constexpr const char* SHORT_LABEL = "a label record shorter than a label (64 bytes)";
constexpr const char* NO_DATA = "the file ends where the data record of the label is due";
constexpr const char* BAD_DENSITY = "a packing density outside -32 to 32";
constexpr const char* TOO_MANY_VALUES = "dimensions whose value count does not fit a word";
constexpr const char* SHORT_DATA = "a data record shorter than its label measures";
constexpr const char* BAD_EXTREME = "a packed record with a NaN or infinite extreme";
constexpr const char* CHANGED = "the file ended inside the pair (changed since it was opened?)";

constexpr std::uint64_t LABEL_BYTES = 8 * LABEL_WORDS;

// The bytes of the file around a position, read a window at a time: a pair's trailing
// marker, the next label record and its data marker come in one call.
class Window {
 public:
  Window(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  // The `len` bytes at `off` (within the file: the caller checked), or nullptr with errno
  // (0 when the file shrank).
  const unsigned char* at(std::uint64_t off, std::size_t len) {
    if (off >= start_ && off + len <= start_ + have_) return buf_ + (off - start_);
    const std::size_t want = std::max(len, sizeof buf_);
    const ssize_t got = read_at(fd_, buf_, static_cast<std::size_t>(std::min<std::uint64_t>(want, size_ - off)), off);
    if (got < 0) return nullptr;
    start_ = off;
    have_ = static_cast<std::size_t>(got);
    if (have_ < len) {
      errno = 0;
      return nullptr;
    }
    return buf_;
  }

 private:
  int fd_;
  std::uint64_t size_;
  std::uint64_t start_ = 0;
  std::size_t have_ = 0;
  unsigned char buf_[512];
};

struct Framed {
  std::uint64_t payload = 0;  // offset of the first payload byte
  std::uint32_t bytes = 0;    // the payload's length
};

}  // namespace

const char* check_reason(LabelCheck check) {
  switch (check) {
    case LabelCheck::bad_density: return BAD_DENSITY;
    case LabelCheck::oversize: return TOO_MANY_VALUES;
    case LabelCheck::short_data: return SHORT_DATA;
    case LabelCheck::sound: break;
  }
  return "";
}

Status open_record_file(const std::string& path, Descriptor& fd, std::uint64_t& size, bool* read_once) {
  // Opened without waiting and refused at once when it is not a regular file: a FIFO
  // without a writer would hold the open, a terminal the first read.
  bool once = false;
  auto refuse = [&](std::string_view what) {
    if (read_once) *read_once = once;
    return Status::argument_error(path, NO_PAIR, std::string(NOT_REGULAR) + ": " + std::string(what));
  };
  fd.reset(open_for_reading(path.c_str()));
  if (!fd.open()) {
    const int err = errno;
    if (const std::string_view what = non_regular_phrase(path.c_str(), once); !what.empty() && once)
      return refuse(what);
    return Status::system_error(path, NO_PAIR, err, OPEN_FAILED);
  }
  bool regular = false;
  if (!file_size(fd.get(), size, regular)) return Status::system_error(path, NO_PAIR, errno, OPEN_FAILED);
  if (!regular) return refuse(non_regular_phrase(fd.get(), once));
  return Status();
}

FileScan scan_pairs(int fd, std::uint64_t size, const std::string& path) {
  FileScan scan;
  Window window(fd, size);
  auto format = [&](std::string reason) {
    if (scan.pairs.empty()) reason = NOT_RECORD_FILE + reason;
    return Status::format_error(path, static_cast<std::int64_t>(scan.pairs.size()), std::move(reason));
  };
  auto failed_read = [&] {
    return errno != 0 ? Status::system_error(path, static_cast<std::int64_t>(scan.pairs.size()), errno, READ_FAILED)
                      : format(CHANGED);
  };
  // One framed record at `at`, its markers checked against each other and the file's size.
  auto frame = [&](std::uint64_t at, const char* what, Framed& f) -> Status {
    if (size - at < 4) return format(std::string(CUT_MARKER) + what);
    const unsigned char* p = window.at(at, 4);
    if (!p) return failed_read();
    f.bytes = load_marker(p);
    f.payload = at + 4;
    if (f.bytes % 8 != 0) return format(std::string(what) + " of " + std::to_string(f.bytes) + NOT_WORDS);
    if (size - f.payload < std::uint64_t{f.bytes} + 4) return format(std::string(what) + PAST_END);
    p = window.at(f.payload + f.bytes, 4);
    if (!p) return failed_read();
    if (load_marker(p) != f.bytes) return format(std::string(what) + MARKERS_DIFFER);
    return Status();
  };

  std::uint64_t off = 0;
  while (off < size) {
    Framed head, body;
    if (Status s = frame(off, "label record", head); !s) {
      scan.stop = s;
      return scan;
    }
    if (head.bytes < LABEL_BYTES) {
      scan.stop = format(SHORT_LABEL);
      return scan;
    }
    const unsigned char* p = window.at(head.payload, LABEL_BYTES);
    if (!p) {
      scan.stop = failed_read();
      return scan;
    }
    ScannedPair pair;
    PairInfo& info = pair.info;
    Label& label = info.label;
    words_from_file(label.words.data(), p, LABEL_WORDS);
    label_from_file(label.words);
    info.offset = off;
    info.value_kind = value_kind(label);

    const std::uint64_t data_at = head.payload + head.bytes + 4;
    Status s = data_at == size ? format(NO_DATA) : frame(data_at, "data record", body);
    if (!s) {
      scan.stop = s;
      scan.stop_label_read = true;
      scan.stop_label = label;
      scan.stop_no_data = data_at == size;
      return scan;
    }
    info.data_offset = body.payload;

    LabelMeasure m;
    if (!measure_label(label.words, m)) {
      pair.check = LabelCheck::bad_density;
    } else if (m.oversize()) {
      pair.check = LabelCheck::oversize;
    } else {
      info.values = m.values();
      info.data_words = m.data_words();
      if (static_cast<std::uint64_t>(info.data_words) > body.bytes / 8) pair.check = LabelCheck::short_data;
    }
    scan.pairs.push_back(pair);
    off = body.payload + body.bytes + 4;
  }
  return scan;
}

Status read_record_buffer(int fd, const std::string& path, std::size_t i, const PairInfo& p, std::vector<Word>& IBUF) {
  std::size_t words = 0;
  if (Status s = read_record_into(fd, path, i, p, IBUF, words); !s || words <= IBUF.size()) return s;
  IBUF.resize(words);
  return read_record_into(fd, path, i, p, IBUF, words);
}

Status read_record_into(
    int fd, const std::string& path, std::size_t i, const PairInfo& p, std::span<Word> IBUF, std::size_t& words) {
  const auto pair_no = static_cast<std::int64_t>(i);
  Word stored = 0;
  if (!data_words(p.label.kind(), p.values, std::abs(p.label.density()), stored)) stored = 0;
  const auto n = static_cast<std::size_t>(p.data_words);
  words = LABEL_WORDS + std::max(n, static_cast<std::size_t>(stored));
  if (words > IBUF.size()) return Status();
  std::copy(p.label.words.begin(), p.label.words.end(), IBUF.begin());
  std::fill(IBUF.begin() + LABEL_WORDS + static_cast<std::ptrdiff_t>(n),
      IBUF.begin() + static_cast<std::ptrdiff_t>(words), 0);
  const std::span<Word> data(IBUF.data() + LABEL_WORDS, n);
  const std::size_t bytes = n * sizeof(Word);
  const ssize_t got = read_at(fd, data.data(), bytes, p.data_offset);
  if (got < 0) return Status::system_error(path, pair_no, errno, READ_FAILED);
  if (static_cast<std::size_t>(got) < bytes) return Status::format_error(path, pair_no, CHANGED);
  words_to_host(data);
  if (p.value_kind == ValueKind::text)
    for (Word& w : data) w = char_word_order(w);
  return Status();
}

Status check_extremes(const std::string& path, std::size_t i, std::span<const Word> IBUF) {
  const Word density = IBUF[DENSITY_WORD];
  if ((density >= 2 || density <= -2) && IBUF.size() >= LABEL_WORDS + 2) {
    const double xmin = std::bit_cast<double>(IBUF[LABEL_WORDS + XMIN_WORD]);
    const double xmax = std::bit_cast<double>(IBUF[LABEL_WORDS + XMAX_WORD]);
    if (!std::isfinite(xmin) || !std::isfinite(xmax))
      return Status::format_error(path, static_cast<std::int64_t>(i), BAD_EXTREME);
  }
  return Status();
}

}  // namespace korvan::recfile
