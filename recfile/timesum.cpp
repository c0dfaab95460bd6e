// The running time sum of a series through the pass over the labels and the Writer: korvan's
// steps (recfile/setloop.h) over the file's index as the source of pairs and the Writer as
// the sink of records, every refusal and failure returned as a Status.
#include "recfile/timesum.h"

#include <algorithm>
#include <cfenv>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "format/firstset.h"
#include "format/labellines.h"
#include "format/layout.h"
#include "format/match.h"
#include "format/measure.h"
#include "packing/core.h"
#include "platform/listing.h"
#include "platform/positioned.h"
#include "recfile/scan.h"
#include "recfile/setloop.h"
#include "recfile/writer.h"

namespace korvan::recfile {

namespace {

constexpr const char* FP_TRAP = "floating-point trap: ";

// korvan's accumulator and record buffer sizes (format/layout.h).
constexpr Word CAPACITY = MAXX;

// The match of a label against kind, name and level, any step (format/match.h).
bool matches(const Label& l, Word KIND, Word NAME, Word LEVEL) { return label_matches(l.words, KIND, -1, NAME, LEVEL); }

// The pairs of the index as recget finds them in the file: pairs that do not match are
// passed over unchecked; a matching one is checked as recget and lblchk check it, then read.
class IndexSearch final : public SumSource {
 public:
  IndexSearch(const FileScan& scan, int fd, const std::string& file) : scan_(scan), fd_(fd), file_(file) {}

  Found find(std::span<Word> buffer, Word KIND, Word NAME, Word LEVEL, int status, Status& error) override {
    for (;;) {
      at_ = static_cast<std::int64_t>(pos_);
      if (pos_ == scan_.pairs.size()) {
        if (scan_.stop.ok()) return Found::end;
        // Where the file is cut or damaged: a matching label read before the damage is
        // checked first, as recget checks it before it reads the data.
        if (!scan_.stop_label_read || !matches(scan_.stop_label, KIND, NAME, LEVEL) ||
            !refuse_label(scan_.stop_label, error))
          error = scan_.stop.with_run_status(status);
        return Found::damaged;
      }
      const ScannedPair& p = scan_.pairs[pos_++];
      if (!matches(p.info.label, KIND, NAME, LEVEL)) continue;
      if (refuse_label(p.info.label, error)) return Found::damaged;
      if (p.check == LabelCheck::short_data) {
        error = Status::format_error(file_, at_, check_reason(p.check)).with_run_status(status);
        return Found::damaged;
      }
      // A failed read is korvan's failed search (`status`); a NaN or infinite extreme, which
      // ends korvan by a floating-point trap, has no status.
      const auto i = static_cast<std::size_t>(at_);
      if (Status s = read_record_buffer(fd_, file_, i, p.info, record_); !s) {
        error = s.with_run_status(status);
        return Found::damaged;
      }
      if (Status s = check_extremes(file_, i, record_); !s) {
        error = s;
        return Found::damaged;
      }
      std::copy_n(record_.begin(), std::min(record_.size(), buffer.size()), buffer.begin());
      return Found::pair;
    }
  }

  std::int64_t pair() const override { return at_; }

 private:
  // What the search refuses in a matching label, in `why`.
  bool refuse_label(const Label& l, Status& why) const {
    why = check_found_label(file_, at_, l);
    return !why.ok();
  }

  const FileScan& scan_;
  const int fd_;
  const std::string& file_;
  std::size_t pos_ = 0;
  std::int64_t at_ = NO_PAIR;
  std::vector<Word> record_;
};

// The arithmetic korvan traps (overflow, division by zero, invalid operation) ends the sum
// where it ends korvan's run: a refusal naming the trap and the pair (korvan ends by the
// abort signal, with no status: run_status 0), no output written. The flags are the
// calling thread's; the caller's own are put back when the sum returns.
class TrapWatch {
 public:
  TrapWatch() {
    std::fegetexceptflag(&saved_, FE_ALL_EXCEPT);
    std::feclearexcept(FE_ALL_EXCEPT);
  }
  TrapWatch(const TrapWatch&) = delete;
  TrapWatch& operator=(const TrapWatch&) = delete;
  ~TrapWatch() { std::fesetexceptflag(&saved_, FE_ALL_EXCEPT); }

  // ok unless the work since the sum began raised what korvan traps.
  static Status check(const std::string& input, std::int64_t pair) {
    const int raised = std::fetestexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
    if (raised == 0) [[likely]]
      return {};
    const char* name = (raised & FE_OVERFLOW) != 0    ? "overflow"
                       : (raised & FE_DIVBYZERO) != 0 ? "division by zero"
                                                      : "invalid operation";
    return Status::refused(input, pair, 0, std::string(FP_TRAP) + name);
  }

 private:
  std::fexcept_t saved_{};
};

// Each record unpacked (and added), packed as putfld2 packs it and written with the Writer;
// the arithmetic checked for what korvan traps after each step (TrapWatch).
class WriterSink final : public SumSink {
 public:
  WriterSink(Writer& out, const IndexSearch& search, const std::string& file)
      : out_(out), search_(search), file_(file) {}

  std::span<Word> buffer() override { return IBUF_; }
  Status copy(std::span<double> part) override {
    if (Status s = unpack(part); !s) return s;
    if (Status s = TrapWatch::check(file_, search_.pair()); !s) return s;
    if (Status s = put(part); !s) return s;
    return TrapWatch::check(file_, search_.pair());
  }
  Status add(std::span<double> sum) override {
    if (Status s = unpack(F_); !s) return s;
    for (std::size_t v = 0; v < sum.size(); ++v) sum[v] = sum[v] + F_[v];
    if (Status s = TrapWatch::check(file_, search_.pair()); !s) return s;
    if (Status s = put(sum); !s) return s;
    return TrapWatch::check(file_, search_.pair());
  }
  Status drain() override { return {}; }

 private:
  // The loop has checked that the record fits: a failure here is a record that does not
  // decode, named by its pair.
  Status unpack(std::span<double> into) {
    if (Status s = unpack_record(into, IBUF_); !s)
      return Status::format_error(file_, search_.pair(), s.reason()).with_run_status(SUM_INPUT_ERROR);
    return {};
  }
  // Packs `part` under the label in IBUF as putfld2 does and writes the pair.
  Status put(std::span<double> part) {
    std::copy_n(IBUF_.begin(), LABEL_WORDS, OBUF_.begin());
    std::span<const Word> data;
    if (!pack_pair(OBUF_, CAPACITY, part, data)) return pack_refusal(file_, OBUF_);
    Status s = out_.write_words(Label::of(OBUF_), data);
    return s.ok() ? s : s.with_run_status(-2);
  }

  Writer& out_;
  const IndexSearch& search_;
  const std::string& file_;
  std::vector<Word> IBUF_ = std::vector<Word>(LABEL_WORDS + static_cast<std::size_t>(CAPACITY), 0);
  std::vector<Word> OBUF_ = std::vector<Word>(LABEL_WORDS + static_cast<std::size_t>(CAPACITY), 0);
  std::vector<double> F_ = std::vector<double>(static_cast<std::size_t>(CAPACITY), 0.0);
};

bool same_file(const std::string& a, const std::string& b) {
  std::uint64_t dev_a = 0, ino_a = 0, dev_b = 0, ino_b = 0;
  bool regular_a = false, regular_b = false;
  return path_identity(a.c_str(), dev_a, ino_a, regular_a) && path_identity(b.c_str(), dev_b, ino_b, regular_b) &&
         regular_b && dev_a == dev_b && ino_a == ino_b;
}

// The level scan (format/firstset.h): text pairs before the first data pair are passed
// over; the first set ends at a text pair or at the first level again; a damaged pair ends
// it too. `first` is the first data pair (the end of the pairs when there is none).
std::vector<Word> first_set_levels(const FileScan& scan, std::size_t& first) {
  FirstSetScan first_set;
  std::vector<Word> LEV;
  const std::size_t n = scan.pairs.size();
  first = n;
  for (std::size_t k = 0; k < n; ++k) {
    const ScanStep step = first_set.step(scan.pairs[k].info.label.words);
    if (step == ScanStep::skip) continue;
    if (step == ScanStep::end) break;
    if (step == ScanStep::first) first = k;
    LEV.push_back(scan.pairs[k].info.label.level());
  }
  return LEV;
}

}  // namespace

Result<TimeSumSummary> timesum(const std::string& input, const std::string& output) {
  Descriptor fd;
  std::uint64_t size = 0;
  bool read_once = false;
  Status opened = open_record_file(input, fd, size, &read_once);
  if (!opened) {
    if (opened.kind() == ErrorKind::argument) return read_once ? read_twice_refusal(input) : not_regular_refusal(input);
    // A missing or unreadable input ends korvan as an empty one does.
    return opened.with_run_status(SUM_EMPTY);
  }
  const FileScan scan = scan_pairs(fd.get(), size, input);

  std::size_t first = 0;
  const std::vector<Word> LEV = first_set_levels(scan, first);
  const auto NLEV = static_cast<Word>(LEV.size());
  if (Status s = check_level_count(input, NLEV); !s) return s;
  SumSeries series{input, LEV, scan.pairs[first].info.label, 0};
  if (Status s = check_first_field(input, series.first, series.NWDS); !s) return s;
  if (same_file(input, output)) return shared_files_refusal(input);

  Result<Writer> made = Writer::create(output);
  if (!made) return made.status();
  Writer& out = made.value();

  const TrapWatch traps;
  std::vector<double> AVG(static_cast<std::size_t>(NLEV) * static_cast<std::size_t>(series.NWDS), 0.0);
  IndexSearch search(scan, fd.get(), input);
  WriterSink sink(out, search, input);
  Word NSETS = 0;
  if (Status s = sum_sets(search, sink, series, AVG, NSETS); !s) return s;
  if (Status s = out.commit(); !s) return s.with_run_status(-2);
  return TimeSumSummary{NSETS, NLEV};
}

}  // namespace korvan::recfile
