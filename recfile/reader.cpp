// Reader: the index of a record file's pairs (recfile/scan.h) and the decoding of one pair
// by the codecs (packing/core.h) from its record buffer.
#include "recfile/reader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include "format/layout.h"
#include "packing/core.h"
#include "recfile/fileio.h"
#include "recfile/scan.h"

namespace korvan::recfile {

namespace {

constexpr const char* NO_SUCH_PAIR = "no such pair: the file holds ";
constexpr const char* SMALL_STORAGE = "the storage holds fewer values than the pair";
constexpr const char* NOT_COMPLEX = "not a two-value kind (\"SPEC\", \"FOUR\")";
constexpr const char* NOT_TEXT = "not a text kind (\"CHAR\", \"LABL\") at density 0 or 1";
constexpr const char* CHANGED = "the file ended inside the pair (changed since it was opened?)";
constexpr const char* READ_FAILED = "read failed";
constexpr const char* SHORT_DATA = "a data record shorter than its label measures";

// A record buffer per thread, kept from read to read so that reading allocates nothing once
// the thread has met its largest pair; a buffer above 64 MB is given back after its read.
class Scratch {
 public:
  // Every Scratch on a thread shares one vector, so two alive at once on the same thread would
  // overwrite each other's record; each read makes just one.
  Scratch() : buf_(buffer()) {}
  ~Scratch() {
    // The limit is compared in words: 64 MB is 67,108,864 bytes, or 8,388,608 words of 8 bytes.
    // clear() has to come first, as shrink_to_fit() only asks for capacity to fall to the current
    // size.
    if (buf_.capacity() > (std::size_t{64} << 20) / sizeof(Word)) {
      buf_.clear();
      buf_.shrink_to_fit();
    }
  }
  std::vector<Word>& get() { return buf_; }

 private:
  static std::vector<Word>& buffer() {
    thread_local std::vector<Word> buf;
    return buf;
  }
  std::vector<Word>& buf_;
};

}  // namespace

Result<Reader> Reader::open(const std::string& path) { return index(path, false); }

Result<Reader> Reader::survey(const std::string& path) { return index(path, true); }

// Scans the whole file once, then copies the result into the Reader. Unless surveyed, the
// lowest-numbered refused pair is reported ahead of the reason the scan stopped, which lies
// further on in the file.
Result<Reader> Reader::index(const std::string& path, bool surveyed) {
  Reader r;
  r.path_ = path;
  std::uint64_t size = 0;
  if (Status s = open_record_file(path, r.fd_, size); !s) return s;
  FileScan scan = scan_pairs(r.fd_.get(), size, path);
  r.pairs_.reserve(scan.pairs.size());
  for (const ScannedPair& p : scan.pairs) {
    if (p.check != LabelCheck::sound) {
      Status why = Status::format_error(path, static_cast<std::int64_t>(r.pairs_.size()), check_reason(p.check));
      if (!surveyed) return why;
      // Sized for every scanned pair at the first refusal and unchanged by later ones; with no
      // refusal it stays empty, and problem() answers ok for each pair.
      r.problems_.resize(scan.pairs.size());
      r.problems_[r.pairs_.size()] = std::move(why);
    }
    // A refused pair is kept too in a survey, so that pair numbers match the file and index
    // problems_.
    r.pairs_.push_back(p.info);
  }
  if (!scan.stop) {
    if (!surveyed) return scan.stop;
    r.stop_ = scan.stop;
    if (scan.stop_label_read) r.stop_label_ = scan.stop_label;
    r.stop_no_data_ = scan.stop_no_data;
  }
  return r;
}

// Returns a reference, hence the static ok value. An index past the end also gives ok, so
// readable() tests the range first.
const Status& Reader::problem(std::size_t i) const {
  static const Status sound;
  return i < problems_.size() ? problems_[i] : sound;
}

// Indexes pairs_ unchecked: callers pass readable() first. IBUF may come back longer than this
// pair, with words of an earlier one in its tail, as a buffer already large enough is not shrunk.
Status Reader::read_buffer(std::size_t i, std::vector<Word>& IBUF) const {
  if (Status s = read_record_buffer(fd_.get(), path_, i, pairs_[i], IBUF); !s) return s;
  return check_extremes(path_, i, IBUF);
}

Status Reader::readable(std::size_t i) const {
  if (i >= pairs_.size())
    return Status::argument_error(
        path_, static_cast<std::int64_t>(i), NO_SUCH_PAIR + std::to_string(pairs_.size()) + " pairs");
  return problem(i);
}

Status Reader::read(std::size_t i, std::span<double> values) const {
  if (Status s = readable(i); !s) return s;
  const PairInfo& p = pairs_[i];
  const auto pair_no = static_cast<std::int64_t>(i);
  const auto n = static_cast<std::size_t>(p.values);
  if (values.size() < n) return Status::argument_error(path_, pair_no, SMALL_STORAGE);
  const std::span<double> out = values.first(n);

  // Density 1 of a numeric kind goes straight into the caller's storage: the interchange
  // words as ieeeup takes them (a negative zero read as 0).
  const Word density = p.label.density();
  // Needs exactly one file word per value, since the words land where the values will stand.
  // Density 0, text and any other count go through the record buffer.
  if ((density == 1 || density == -1) && p.value_kind != ValueKind::text && p.data_words == p.values) {
    const std::size_t bytes = n * sizeof(double);
    const ssize_t got = read_at(fd_.get(), out.data(), bytes, p.data_offset);
    if (got < 0) return Status::system_error(path_, pair_no, errno, READ_FAILED);
    // The scan checked this length against the file's size, so fewer bytes mean the file has
    // shrunk since. The caller's storage may by then hold unconverted file words.
    if (static_cast<std::size_t>(got) < bytes) return Status::format_error(path_, pair_no, CHANGED);
    interchange_from_file(out);
    return Status();
  }

  Scratch scratch;
  std::vector<Word>& IBUF = scratch.get();
  if (Status s = read_buffer(i, IBUF); !s) return s;
  if (Status s = unpack_record(out, IBUF); !s) return Status::format_error(path_, pair_no, SHORT_DATA);
  return Status();
}

Status Reader::read_complex(std::size_t i, std::span<std::complex<double>> values) const {
  // An index out of range is let through here, for read() to refuse with the pair count.
  if (i < pairs_.size() && pairs_[i].value_kind != ValueKind::complex)
    return Status::argument_error(path_, static_cast<std::int64_t>(i), NOT_COMPLEX);
  // std::complex<double> is laid out as double[2], real part first.
  return read(i, std::span<double>(reinterpret_cast<double*>(values.data()), 2 * values.size()));
}

Status Reader::read_text(std::size_t i, std::string& text) const {
  if (Status s = readable(i); !s) return s;
  const PairInfo& p = pairs_[i];
  const auto pair_no = static_cast<std::int64_t>(i);
  if (p.value_kind != ValueKind::text || std::abs(p.label.density()) > 1)
    return Status::argument_error(path_, pair_no, NOT_TEXT);
  Scratch scratch;
  std::vector<Word>& IBUF = scratch.get();
  if (Status s = read_buffer(i, IBUF); !s) return s;
  // The value count sets the length, 5 words giving 40 characters; the minimum keeps the copy
  // inside the buffer.
  const auto words = std::min(static_cast<std::size_t>(p.values), IBUF.size() - LABEL_WORDS);
  text.resize(words * sizeof(Word));
  std::memcpy(text.data(), IBUF.data() + LABEL_WORDS, text.size());
  return Status();
}

Status Reader::read_words(std::size_t i, std::span<Word> words) const {
  if (Status s = readable(i); !s) return s;
  const PairInfo& p = pairs_[i];
  const auto pair_no = static_cast<std::int64_t>(i);
  const auto n = static_cast<std::size_t>(p.data_words);
  if (words.size() < n) return Status::argument_error(path_, pair_no, SMALL_STORAGE);
  Scratch scratch;
  std::vector<Word>& IBUF = scratch.get();
  // Goes past read_buffer() and its check of the extremes, so a packed record with a NaN extreme
  // is still handed out as raw words.
  if (Status s = read_record_buffer(fd_.get(), path_, i, p, IBUF); !s) return s;
  // Copies the words the label measures, without the label or the zeros padded on for the codecs.
  std::copy_n(IBUF.begin() + LABEL_WORDS, n, words.begin());
  return Status();
}

}  // namespace korvan::recfile
