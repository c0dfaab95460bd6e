// The running time sum of a series through the pass over the labels and the Writer: korvan's
// steps (recfile/setloop.h) over the file's index as the source of pairs and the Writer as
// the sink of records, every refusal and failure returned as a Status.
#include "recfile/timesum.h"

#include <algorithm>
#include <cfenv>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "format/firstset.h"
#include "format/labellines.h"
#include "format/layout.h"
#include "format/match.h"
#include "format/measure.h"
#include "packing/core.h"
#include "platform/listing.h"
#include "platform/positioned.h"
#include "platform/workers.h"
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
  IndexSearch(const FileScan& scan, int fd, const std::string& file, TimeSumObserver* observer)
      : scan_(scan), fd_(fd), file_(file), observer_(observer) {}

  Found find(std::span<Word> buffer, Word KIND, Word NAME, Word LEVEL, int status, Status& error) override {
    if (observer_ && pos_ < scan_.pairs.size()) observer_->advance(scan_.pairs[pos_].info.offset);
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
      // Straight into the sink's buffer where it holds the record buffer whole (it holds a
      // record of korvan's capacity), else through a buffer of the search's own.
      std::size_t words = 0;
      Status s = read_record_into(fd_, file_, i, p.info, buffer, words);
      const bool direct = words <= buffer.size();
      if (s && !direct) s = read_record_buffer(fd_, file_, i, p.info, record_);
      if (!s) {
        error = s.with_run_status(status);
        return Found::damaged;
      }
      const std::span<const Word> read = direct ? buffer.first(words) : std::span<const Word>(record_);
      if (Status e = check_extremes(file_, i, read); !e) {
        error = e;
        return Found::damaged;
      }
      if (!direct) std::copy_n(record_.begin(), std::min(record_.size(), buffer.size()), buffer.begin());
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
  TimeSumObserver* const observer_;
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

// One record's work: unpacked into its level's part of the sum (and added there), the sum
// packed as putfld2 packs it, the arithmetic checked for what korvan traps after each step
// (TrapWatch, on the thread that does the work). The packed pair is left in `label` and `data`.
struct RecordWork {
  std::vector<Word> IBUF = std::vector<Word>(LABEL_WORDS + static_cast<std::size_t>(CAPACITY), 0);
  std::vector<Word> OBUF = std::vector<Word>(LABEL_WORDS + static_cast<std::size_t>(CAPACITY), 0);
  std::vector<double> F = std::vector<double>(static_cast<std::size_t>(CAPACITY), 0.0);
  std::span<const Word> label, data;

  // `pair` names the record in a failure: the loop has checked that it fits, so a failure
  // here is a record that does not decode, a trap, or a sum that does not pack.
  Status run(std::span<double> sum, bool add, const std::string& file, std::int64_t pair) {
    // As korvan's sink: at density 1 the unpack, the sum and the pack in one pass (which
    // leaves the packed sum in IBUF under its label), at densities 2 to 4 the unpack and the
    // sum in one.
    if (add && check_packing_fits(IBUF, CAPACITY, sum.size()) && add_record_into(sum, IBUF)) {
      if (Status s = TrapWatch::check(file, pair); !s) return s;
      if (Status s = pair_data(IBUF, data); !s) return s.with_run_status(-2);
      label = std::span<const Word>(IBUF).first(LABEL_WORDS);
      return {};
    }
    if (!add || !recup2_add(sum, IBUF)) {
      const std::span<double> into = add ? std::span<double>(F) : sum;
      if (Status s = unpack_record(into, IBUF); !s)
        return Status::format_error(file, pair, s.reason()).with_run_status(SUM_INPUT_ERROR);
      if (add)
        for (std::size_t v = 0; v < sum.size(); ++v) sum[v] = sum[v] + F[v];
    }
    if (Status s = TrapWatch::check(file, pair); !s) return s;
    std::copy_n(IBUF.begin(), LABEL_WORDS, OBUF.begin());
    if (!pack_pair(OBUF, CAPACITY, sum, data)) return pack_refusal(file, OBUF);
    label = std::span<const Word>(OBUF).first(LABEL_WORDS);
    return TrapWatch::check(file, pair);
  }

  Status write(Writer& out) const {
    Status s = out.write_words(Label::of(label), data);
    return s.ok() ? s : s.with_run_status(-2);
  }
};

// Each record worked on and written with the Writer, one after another.
class WriterSink final : public SumSink {
 public:
  WriterSink(Writer& out, const IndexSearch& search, const std::string& file)
      : out_(out), search_(search), file_(file) {}

  std::span<Word> buffer() override { return work_.IBUF; }
  Status copy(std::span<double> part) override { return hand(part, false); }
  Status add(std::span<double> sum) override { return hand(sum, true); }
  Status drain() override { return {}; }

 private:
  Status hand(std::span<double> sum, bool add) {
    if (Status s = work_.run(sum, add, file_, search_.pair()); !s) return s;
    return work_.write(out_);
  }

  Writer& out_;
  const IndexSearch& search_;
  const std::string& file_;
  RecordWork work_;
};

// The records on several threads: a ring of `window` slots (never more than a set's levels,
// so that no level's sum is worked on by two records at once). The caller's thread reads
// each record into the next free slot and hands it to the helpers, which unpack, add and
// pack it; a writer thread writes the finished records in their order with the Writer (no
// other thread touches it until the sum is drained), byte for byte as one thread writes
// them. The caller's thread works on a record itself while it waits for a free slot.
// Helpers run in the caller's floating-point environment, each job with its own flags.
class CrewSink final : public SumSink {
 public:
  CrewSink(Writer& out, const IndexSearch& search, const std::string& file, int threads, std::size_t window)
      : out_(out), search_(search), file_(file), slots_(window) {
    fegetenv(&env_);
    try {
      writer_ = std::thread([this] { write_in_order(); });
      for (int t = 1; t < threads; ++t) helpers_.emplace_back([this] { help(); });
    } catch (const std::system_error&) {  // fewer helpers: the caller's thread does the rest
    }
  }
  CrewSink(const CrewSink&) = delete;
  CrewSink& operator=(const CrewSink&) = delete;
  ~CrewSink() override {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      ending_ = true;
    }
    work_.notify_all();
    done_.notify_all();
    written_cv_.notify_all();
    for (auto& t : helpers_) t.join();
    if (writer_.joinable()) writer_.join();
  }

  // True when the writer thread runs (without it the sum stays on one thread).
  bool running() const { return writer_.joinable(); }

  // The next slot, once the record it held is written.
  std::span<Word> buffer() override {
    std::unique_lock<std::mutex> hold(lock_);
    while (handed_ - written_ == slots_.size() && failed_.ok()) help_or_wait(hold, written_cv_);
    return slots_[handed_ % slots_.size()].work.IBUF;
  }
  Status copy(std::span<double> part) override { return hand(part, false); }
  Status add(std::span<double> sum) override { return hand(sum, true); }
  // Every record handed in, written in order; the first failure in their order.
  Status drain() override {
    std::unique_lock<std::mutex> hold(lock_);
    while (written_ < handed_ && failed_.ok()) help_or_wait(hold, written_cv_);
    queue_.clear();
    done_.wait(hold, [this] { return running_ == 0 && !writing_; });
    return failed_;
  }

 private:
  struct Slot {
    RecordWork work;
    std::span<double> sum;
    bool add = false;
    std::int64_t pair = NO_PAIR;
    Status status;
    bool done = false;  // guarded by lock_
  };

  Status hand(std::span<double> sum, bool add) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!failed_) return failed_;
    const std::size_t k = handed_ % slots_.size();
    Slot& s = slots_[k];
    s.sum = sum;
    s.add = add;
    s.pair = search_.pair();
    s.done = false;
    queue_.push_back(k);
    ++handed_;
    hold.unlock();
    work_.notify_one();
    return {};
  }

  // With the lock held: works on a queued record, or waits on `cv`.
  void help_or_wait(std::unique_lock<std::mutex>& hold, std::condition_variable& cv) {
    if (queue_.empty()) {
      cv.wait(hold);
      return;
    }
    const std::size_t j = take();
    hold.unlock();
    run(j);
    hold.lock();
    finish(j);
  }

  // The writer thread: the oldest record not yet written, once it is done.
  void write_in_order() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      done_.wait(hold,
          [this] { return ending_ || (written_ < handed_ && slots_[written_ % slots_.size()].done && failed_.ok()); });
      if (ending_) return;
      Slot& s = slots_[written_ % slots_.size()];
      writing_ = true;
      hold.unlock();
      Status st = s.status.ok() ? s.work.write(out_) : s.status;
      hold.lock();
      writing_ = false;
      if (!st.ok() && failed_.ok()) failed_ = std::move(st);
      ++written_;
      written_cv_.notify_all();
      done_.notify_all();
    }
  }

  void help() {
    fesetenv(&env_);
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      work_.wait(hold, [this] { return ending_ || !queue_.empty(); });
      if (ending_) return;
      const std::size_t j = take();
      hold.unlock();
      run(j);
      hold.lock();
      finish(j);
    }
  }
  std::size_t take() {
    const std::size_t j = queue_.front();
    queue_.pop_front();
    ++running_;
    return j;
  }
  void run(std::size_t j) {
    std::feclearexcept(FE_ALL_EXCEPT);  // what the job raises is its own trap
    Slot& s = slots_[j];
    s.status = s.work.run(s.sum, s.add, file_, s.pair);
  }
  void finish(std::size_t j) {
    slots_[j].done = true;
    --running_;
    done_.notify_all();
    written_cv_.notify_all();
  }

  Writer& out_;
  const IndexSearch& search_;
  const std::string& file_;
  std::vector<Slot> slots_;
  fenv_t env_{};
  // Guarded by lock_: the records handed in and written, the first failure in their order,
  // the queue of slots to work on, the jobs running, whether the writer is writing, each
  // slot's `done` and the end of the threads. done_ tells a finished job or write,
  // written_cv_ a written record (or a finished job the caller may wait for), work_ a
  // queued record.
  std::mutex lock_;
  std::condition_variable work_, done_, written_cv_;
  std::size_t handed_ = 0, written_ = 0;
  Status failed_;
  std::deque<std::size_t> queue_;
  std::size_t running_ = 0;
  bool writing_ = false;
  bool ending_ = false;
  std::vector<std::thread> helpers_;
  std::thread writer_;
};

// The threads of a run: the number asked for, else korvan's default (the processors free,
// at most 2 at density 1, where the sum is one light pass).
int threads_for(const SumSeries& series, int asked) {
  if (asked > 0) return std::min(asked, MAX_THREADS);
  const int threads = default_threads();
  const Word density = series.first.density();
  return (density == 1 || density == -1) && !is_text_kind(series.first.kind()) ? std::min(threads, 2) : threads;
}

// Records in flight at most on several threads (korvan's pipeline holds as many).
constexpr std::size_t CREW_WINDOW = 32;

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

Result<TimeSumSummary> timesum(const std::string& input, const std::string& output, const TimeSumOptions& options) {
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
  IndexSearch search(scan, fd.get(), input, options.observer);
  const int threads = threads_for(series, options.threads);
  const std::size_t window = std::min(CREW_WINDOW, static_cast<std::size_t>(NLEV));
  std::optional<WriterSink> serial;
  std::optional<CrewSink> crew;
  if (threads > 1 && window > 1) crew.emplace(out, search, input, threads, window);
  if (crew && !crew->running()) crew.reset();
  if (!crew) serial.emplace(out, search, input);
  SumSink& sink = crew ? static_cast<SumSink&>(*crew) : *serial;
  Word NSETS = 0;
  if (Status s = sum_sets(search, sink, series, AVG, NSETS); !s) {
    // A record still in the slots comes before the one the loop stopped at.
    if (Status earlier = sink.drain(); !earlier) return earlier;
    return s;
  }
  if (Status s = out.commit(options.sync); !s) return s.with_run_status(-2);
  return TimeSumSummary{NSETS, NLEV, series.NWDS};
}

}  // namespace korvan::recfile
