// Writer: record pairs packed by their density into a new file beside the target, moved
// over it at commit (platform/replace.h).
//
// Each record goes out framed as the Reader takes it: a 4-byte big-endian length marker,
// the words big-endian (name and character words in their memory order), the marker again.
#include "recfile/writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "format/layout.h"
#include "format/measure.h"
#include "packing/core.h"
#include "platform/file_status.h"
#include "platform/framing.h"
#include "platform/positioned.h"
#include "platform/replace.h"

namespace korvan::recfile {

namespace {

constexpr const char* WRITE_FAILED = "write failed";
constexpr const char* NOT_WHOLE = "cannot be replaced whole: ";
constexpr const char* FINISHED = "the writer was committed or abandoned: it takes no more pairs";
constexpr const char* BAD_DENSITY = "a written density must be -4 to 4";
constexpr const char* TOO_MANY_VALUES = "dimensions whose value count does not fit a word";
constexpr const char* COUNT_DIFFERS = "the number of values differs from the label's value count";
constexpr const char* WORDS_DIFFER = "the number of data words differs from what the label measures";
constexpr const char* NOT_COMPLEX = "not a two-value kind (\"SPEC\", \"FOUR\")";
constexpr const char* NOT_TEXT = "not a text kind (\"CHAR\", \"LABL\") at density 0 or 1";
constexpr const char* TEXT_TOO_LONG = "the text is longer than the label's words";
constexpr const char* TOO_LARGE = "a record of more than 4 GB cannot be framed";
constexpr const char* NOT_FINITE = "a value that is not finite cannot be packed at density 2 to 4";

constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 20;

// The label's value count (0 for dimensions giving less), false when it overflows.
bool count_of(const Label& label, Word& values) {
  Word NWDS = 0;
  if (!value_count(label.words, NWDS)) return false;
  values = NWDS > 0 ? NWDS : 0;
  return true;
}

// A failure of the replacement: a system error when the system gave a reason.
Status from_file_status(const std::string& path, const FileStatus& f) {
  if (f.error == 0) return Status::argument_error(path, NO_PAIR, f.what);
  return Status::system_error(path, NO_PAIR, f.error, f.what);
}

}  // namespace

Result<Writer> Writer::create(const std::string& path) {
  Writer w;
  w.path_ = path;
  w.replacement_ = std::make_unique<Replacement>();
  if (FileStatus f = w.replacement_->prepare(path); !f) return from_file_status(path, f);
  if (FileStatus f = w.replacement_->create(); !f) return from_file_status(path, f);
  // Whole or nothing: an output that only takes writes in place is refused.
  if (!w.replacement_->whole()) {
    const std::string why = w.replacement_->in_place_reason();
    w.abandon();
    return Status::argument_error(path, NO_PAIR, std::string(NOT_WHOLE) + why);
  }
  w.block_.reserve(BLOCK_BYTES);
  return w;
}

void Writer::abandon() {
  if (replacement_) replacement_->abandon();
  replacement_.reset();
  block_.clear();
}

Status Writer::flush_block() {
  if (!block_.empty() && !write_all(replacement_->fd(), block_.data(), block_.size())) {
    failed_ = Status::system_error(path_, NO_PAIR, errno, WRITE_FAILED);
    abandon();
    return failed_;
  }
  block_.clear();
  return Status();
}

// Appends the label record and the data record; the data words are in host order, text
// in reading order, as a record buffer holds them.
Status Writer::put_pair(const Label& label, std::span<const Word> data) {
  if (data.size() > UINT32_MAX / 8) return Status::argument_error(path_, pairs_written_, TOO_LARGE);
  // A long record goes out in pieces, so that the block stays near its size.
  auto put_words = [this](std::span<const Word> words, bool chars) {
    const std::size_t at = block_.size();
    block_.resize(at + words.size() * 8);
    record_words_to_file(block_.data() + at, words, chars);
  };
  auto put_record = [&](std::span<const Word> words, bool chars) -> Status {
    unsigned char marker[4];
    store_marker(marker, static_cast<std::uint32_t>(words.size() * 8));
    block_.insert(block_.end(), marker, marker + 4);
    while (!words.empty()) {
      if (block_.size() + 8 > BLOCK_BYTES)
        if (Status s = flush_block(); !s) return s;
      const std::size_t take = std::min(words.size(), (BLOCK_BYTES - block_.size()) / 8);
      put_words(words.first(take), chars);
      words = words.subspan(take);
    }
    block_.insert(block_.end(), marker, marker + 4);
    if (block_.size() >= BLOCK_BYTES) return flush_block();
    return Status();
  };
  if (Status s = put_record(label_to_file(label), false); !s) return s;
  if (Status s = put_record(data, value_kind(label) == ValueKind::text); !s) return s;
  ++pairs_written_;
  return Status();
}

Status Writer::write(const Label& label, std::span<const double> values) {
  if (!replacement_) return failed_.ok() ? Status::argument_error(path_, pairs_written_, FINISHED) : failed_;
  if (!density_writable(label.density())) return Status::argument_error(path_, pairs_written_, BAD_DENSITY);
  Word count = 0;
  if (!count_of(label, count)) return Status::argument_error(path_, pairs_written_, TOO_MANY_VALUES);
  if (static_cast<std::size_t>(count) != values.size())
    return Status::argument_error(path_, pairs_written_, COUNT_DIFFERS);
  // The fixed-point codes scale between the field's extremes: a NaN or an infinity would make
  // a record whose extremes no reader can take (and korvan would end by a trap).
  if (std::abs(label.density()) >= 2 && value_kind(label) != ValueKind::text &&
      !std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); }))
    return Status::argument_error(path_, pairs_written_, NOT_FINITE);
  // The buffer the codec packs into: room for the packed words at the label's density (text
  // may be lowered to 1, never needing more).
  Word stored = 0;
  if (!data_words(label.kind(), count, std::abs(label.density()), stored))
    return Status::argument_error(path_, pairs_written_, TOO_MANY_VALUES);
  std::vector<Word> IBUF(LABEL_WORDS + static_cast<std::size_t>(std::max(stored, count)), 0);
  std::copy(label.words.begin(), label.words.end(), IBUF.begin());
  std::vector<double> field(values.begin(), values.end());  // quantised in place at 2 to 4
  // Word 8 keeps its sign: the label is written as given, its density lowered to 4 at most.
  std::span<const Word> data;
  if (!pack_pair(IBUF, static_cast<Word>(IBUF.size()) - LABEL_WORDS, field, data, true))
    return Status::argument_error(path_, pairs_written_, TOO_MANY_VALUES);
  return put_pair(Label::of(IBUF), data);
}

Status Writer::write_complex(const Label& label, std::span<const std::complex<double>> values) {
  if (value_kind(label) != ValueKind::complex) return Status::argument_error(path_, pairs_written_, NOT_COMPLEX);
  // std::complex<double> is laid out as double[2], real part first.
  return write(label, std::span<const double>(reinterpret_cast<const double*>(values.data()), 2 * values.size()));
}

Status Writer::write_text(const Label& label, std::string_view text) {
  if (value_kind(label) != ValueKind::text || label.density() < -1 || label.density() > 1)
    return Status::argument_error(path_, pairs_written_, NOT_TEXT);
  Word count = 0;
  if (!count_of(label, count)) return Status::argument_error(path_, pairs_written_, TOO_MANY_VALUES);
  const auto words = static_cast<std::size_t>(count);
  if (text.size() > words * 8) return Status::argument_error(path_, pairs_written_, TEXT_TOO_LONG);
  std::vector<Word> data(words);
  std::string padded(text);
  padded.resize(words * 8, ' ');
  std::memcpy(data.data(), padded.data(), padded.size());
  return write_words(label, data);
}

Status Writer::write_words(const Label& label, std::span<const Word> words) {
  if (!replacement_) return failed_.ok() ? Status::argument_error(path_, pairs_written_, FINISHED) : failed_;
  LabelMeasure m;
  if (!measure_label(label.words, m)) return Status::argument_error(path_, pairs_written_, BAD_DENSITY);
  if (m.oversize()) return Status::argument_error(path_, pairs_written_, TOO_MANY_VALUES);
  if (static_cast<std::size_t>(m.data_words()) != words.size())
    return Status::argument_error(path_, pairs_written_, WORDS_DIFFER);
  return put_pair(label, words);
}

Status Writer::commit(bool sync) {
  if (!replacement_) return failed_.ok() ? Status::argument_error(path_, NO_PAIR, FINISHED) : failed_;
  if (Status st = flush_block(); !st) return st;
  if (FileStatus f = replacement_->commit(sync); !f) {
    failed_ = from_file_status(path_, f);
    abandon();
    return failed_;
  }
  replacement_.reset();
  return Status();
}

}  // namespace korvan::recfile
