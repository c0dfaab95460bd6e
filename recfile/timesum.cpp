// The running time sum of a series through the pass over the labels and the Writer, taking
// korvan's steps in korvan's order: the level scan of the first set, the first set copied
// through (unpacked and packed again), every later set searched level by level for the
// series' kind and name, added into its level's sum and the sum packed under the label just
// read. The search runs on the index as recget runs on the file: pairs that do not match are
// passed over unchecked, a matching one is checked as recget and lblchk check it.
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
#include "recfile/writer.h"

namespace korvan::recfile {

namespace {

constexpr const char* EMPTY = "0..KORVAN INPUT FILE IS EMPTY";
constexpr const char* TOO_MANY_LEVELS = "the first set has more levels than korvan holds: ";
constexpr const char* TOO_LARGE = "the first record has a bad value count or more values than korvan's field holds: ";
constexpr const char* SAME_FILE = "0..KORVAN INPUT AND OUTPUT ARE THE SAME FILE";
constexpr const char* READ_ONCE = " IS A PIPE, FIFO OR TERMINAL: IT CANNOT BE READ TWICE";
constexpr const char* NOT_REGULAR_OR_BLOCK = " IS NOT A REGULAR FILE OR A BLOCK DEVICE";
constexpr const char* FIRST_SET_SHORT = "the first set ends before all its levels were read";
constexpr const char* INPUT_ERROR = "0..KORVAN INPUT ERROR - NAME,L=";
constexpr const char* SHAPE = "a record whose shape differs from the first label's:";
constexpr const char* BAD_DENSITY = "LBLCHK: a packing density outside -32 to 32:";
constexpr const char* BUFFER_TOO_SMALL = " BUFFER IS TOO SMALL";
constexpr const char* FP_TRAP = "floating-point trap: ";
constexpr const char* PACK_REFUSED = "RECPK2: the packed record does not fit korvan's buffer:";

// korvan's accumulator and record buffer sizes (records/format.h).
constexpr Word CAPACITY = MAXX;

struct Refusal {
  int status = 0;
  std::string reason;
  std::int64_t pair = NO_PAIR;
};

// The match of a label against kind, name and level, any step (format/match.h).
bool matches(const Label& l, Word KIND, Word NAME, Word LEVEL) { return label_matches(l.words, KIND, -1, NAME, LEVEL); }

enum class Found { pair, end, damaged, refused };

class Series {
 public:
  Series(const FileScan& scan, const std::string& path) : scan_(scan), path_(path) {}

  // The next pair from `pos` matching kind, name and level, as recget finds it. A damaged
  // pair met on the way (the file cut or its records unsound) is a format error naming it:
  // damage().
  Found search(Word KIND, Word NAME, Word LEVEL, std::size_t& found, Refusal& why) {
    for (;;) {
      if (pos_ == scan_.pairs.size()) {
        if (scan_.stop.ok()) return Found::end;
        damage_ = scan_.stop;
        if (!scan_.stop_label_read || !matches(scan_.stop_label, KIND, NAME, LEVEL)) return Found::damaged;
        return refuse_label(scan_.stop_label, pos_, why) ? Found::refused : Found::damaged;
      }
      const ScannedPair& p = scan_.pairs[pos_++];
      if (!matches(p.info.label, KIND, NAME, LEVEL)) continue;
      if (refuse_label(p.info.label, pos_ - 1, why)) return Found::refused;
      if (p.check == LabelCheck::short_data) {
        damage_ = Status::format_error(path_, static_cast<std::int64_t>(pos_ - 1), check_reason(p.check));
        return Found::damaged;
      }
      found = pos_ - 1;
      return Found::pair;
    }
  }

  const Status& damage() const { return damage_; }

 private:
  // What lblchk and recget refuse in a label they read: a density out of range, a record
  // beyond korvan's buffer.
  bool refuse_label(const Label& l, std::size_t i, Refusal& why) {
    why.pair = static_cast<std::int64_t>(i);
    LabelMeasure m;
    if (!measure_label(l.words, m)) {
      why.status = -1;
      why.reason = std::string(BAD_DENSITY) + lblchk_label_line(l.words);
      return true;
    }
    if (m.oversize() || m.LEN - label_length() > CAPACITY) {
      why.status = -1;
      why.reason =
          "RECGET:" +
          ListingLine().text(recget_label_line(l.words)).blanks(5).text(BUFFER_TOO_SMALL).integer(CAPACITY, 6).str();
      return true;
    }
    return false;
  }

  const FileScan& scan_;
  const std::string& path_;
  std::size_t pos_ = 0;
  Status damage_;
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
  static Status check(const std::string& input, std::size_t pair) {
    const int raised = std::fetestexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
    if (raised == 0) [[likely]]
      return {};
    const char* name = (raised & FE_OVERFLOW) != 0    ? "overflow"
                       : (raised & FE_DIVBYZERO) != 0 ? "division by zero"
                                                      : "invalid operation";
    return Status::refused(input, static_cast<std::int64_t>(pair), 0, std::string(FP_TRAP) + name);
  }

 private:
  std::fexcept_t saved_{};
};

std::string label_lines(const Label& first, const Label& now) {
  return std::string(SHAPE) + "\n" + driver_label_line(first.words) + "\n" + driver_label_line(now.words);
}

bool same_file(const std::string& a, const std::string& b) {
  std::uint64_t dev_a = 0, ino_a = 0, dev_b = 0, ino_b = 0;
  bool regular_a = false, regular_b = false;
  return path_identity(a.c_str(), dev_a, ino_a, regular_a) && path_identity(b.c_str(), dev_b, ino_b, regular_b) &&
         regular_b && dev_a == dev_b && ino_a == ino_b;
}

}  // namespace

Result<TimeSumSummary> timesum(const std::string& input, const std::string& output) {
  auto refused = [&](int status, std::string reason, std::int64_t pair = NO_PAIR) {
    return Status::refused(input, pair, status, std::move(reason));
  };
  int fd = -1;
  std::uint64_t size = 0;
  bool read_once = false;
  Status opened = open_record_file(input, fd, size, &read_once);
  struct Closer {
    int& fd;
    ~Closer() {
      if (fd >= 0) close_file(fd);
    }
  } closer{fd};
  if (!opened) {
    if (opened.kind() == ErrorKind::argument)
      return refused(-5, "0..KORVAN INPUT FILE " + input + (read_once ? READ_ONCE : NOT_REGULAR_OR_BLOCK));
    return opened.with_run_status(-2);
  }
  const FileScan scan = scan_pairs(fd, size, input);

  // The level scan: text pairs before the first data pair are passed over; the first set
  // ends at a text pair or at the first level again; a damaged pair ends it too.
  FirstSetScan first_set;
  auto step = [&](std::size_t i) { return first_set.step(scan.pairs[i].info.label.words); };
  std::size_t k = 0;
  const std::size_t n = scan.pairs.size();
  while (k < n && step(k) == ScanStep::skip) ++k;
  if (k == n) return refused(-2, EMPTY);
  const Label KBUF = scan.pairs[k].info.label;
  std::vector<Word> LEV{KBUF.level()};
  for (++k; k < n && step(k) == ScanStep::level; ++k) LEV.push_back(scan.pairs[k].info.label.level());
  const auto NLEV = static_cast<Word>(LEV.size());
  if (NLEV > MAXLEV) return refused(-3, TOO_MANY_LEVELS + std::to_string(MAXLEV));
  Word NWDS = 0;
  if (!value_count(KBUF.words, NWDS) || NWDS < 0 || NWDS > CAPACITY)
    return refused(-4, TOO_LARGE + std::to_string(CAPACITY));
  if (same_file(input, output)) return refused(-5, SAME_FILE);

  Result<Writer> made = Writer::create(output);
  if (!made) return made.status();
  Writer& out = made.value();

  const auto nwds = static_cast<std::size_t>(NWDS);
  std::vector<double> AVG(static_cast<std::size_t>(NLEV) * nwds, 0.0);
  std::vector<double> F(static_cast<std::size_t>(CAPACITY), 0.0);
  std::vector<Word> IBUF;
  std::vector<Word> OBUF(LABEL_WORDS + static_cast<std::size_t>(CAPACITY), 0);
  Series series(scan, input);
  Refusal why;

  // Packs `part` under the label in IBUF as putfld2 does and writes the pair.
  auto put = [&](std::span<double> part) -> Status {
    std::copy_n(IBUF.begin(), LABEL_WORDS, OBUF.begin());
    std::span<const Word> data;
    if (!pack_pair(OBUF, CAPACITY, part, data))
      return refused(
          -2, std::string(PACK_REFUSED) + prtlab_label_line(std::span<const Word>(OBUF.data(), LABEL_WORDS)));
    Status s = out.write_words(Label::of(OBUF), data);
    return s.ok() ? s : s.with_run_status(-2);
  };
  // A failed read is korvan's failed search (`status`); a NaN or infinite extreme, which
  // ends korvan by a floating-point trap, has no status.
  auto load = [&](std::size_t i, int status) -> Status {
    if (Status s = read_record_buffer(fd, input, i, scan.pairs[i].info, IBUF); !s) return s.with_run_status(status);
    return check_extremes(input, i, IBUF);
  };
  auto refusal = [&](const Refusal& r) { return refused(r.status, r.reason, r.pair); };
  const TrapWatch traps;

  for (Word L = 0; L < NLEV; ++L) {
    const std::span<double> part(AVG.data() + static_cast<std::size_t>(L) * nwds, nwds);
    std::size_t i = 0;
    const Found got = series.search(-1, -1, LEV[static_cast<std::size_t>(L)], i, why);
    if (got == Found::refused) return refusal(why);
    if (got == Found::damaged) return series.damage().with_run_status(-6);
    if (got != Found::pair) return refused(-6, FIRST_SET_SHORT);
    if (Status s = load(i, -6); !s) return s;
    if (!unpack_record(part, IBUF))
      return refused(-8, label_lines(KBUF, scan.pairs[i].info.label), static_cast<std::int64_t>(i));
    if (Status s = TrapWatch::check(input, i); !s) return s;
    if (Status s = put(part); !s) return s;
    if (Status s = TrapWatch::check(input, i); !s) return s;
  }

  Word NSETS = 1;
  for (bool more = true; more;) {
    for (Word L = 0; L < NLEV; ++L) {
      const Word level = LEV[static_cast<std::size_t>(L)];
      std::size_t i = 0;
      const Found got = series.search(KBUF.kind(), KBUF.name(), level, i, why);
      if (got == Found::refused) return refusal(why);
      if (got == Found::end && L == 0) {
        more = false;
        break;
      }
      if (got == Found::damaged) return series.damage().with_run_status(-7);
      if (got != Found::pair)
        return refused(
            -7, ListingLine().text(INPUT_ERROR).blanks(2).word_chars(KBUF.name(), 4).integer(level, 5).str());
      const Label& label = scan.pairs[i].info.label;
      const bool FITS = scan.pairs[i].info.values <= CAPACITY;
      if (!same_shape(label.words, KBUF.words) || !FITS)
        return refused(-8, label_lines(KBUF, label), static_cast<std::int64_t>(i));
      if (Status s = load(i, -7); !s) return s;
      if (Status s = unpack_record(F, IBUF); !s)
        return Status::format_error(input, static_cast<std::int64_t>(i), s.reason()).with_run_status(-7);
      double* sum = AVG.data() + static_cast<std::size_t>(L) * nwds;
      for (std::size_t v = 0; v < nwds; ++v) sum[v] = sum[v] + F[v];
      if (Status s = TrapWatch::check(input, i); !s) return s;
      if (Status s = put(std::span<double>(sum, nwds)); !s) return s;
      if (Status s = TrapWatch::check(input, i); !s) return s;
    }
    if (more) ++NSETS;
  }
  if (Status s = out.commit(); !s) return s.with_run_status(-2);
  return TimeSumSummary{NSETS, NLEV};
}

}  // namespace korvan::recfile
