// korvan's run: the running time sum of a record file holding a time series of one variable.
//
// Input on unit 11, output on unit 12, trace on the listing (unit 6). The first set is copied
// through; for every later set the record of each level is added into that level's part of
// AVG and the sum written under the label just read. Every run ends in xit "KORVAN".
#include "driver/run.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/level_pipeline.h"
#include "driver/notices.h"
#include "driver/record_sink.h"
#include "driver/settings.h"
#include "jobcontrol/jclpnt.h"
#include "packing/field.h"
#include "platform/listing.h"
#include "platform/process.h"
#include "platform/progress.h"
#include "platform/units.h"
#include "platform/word.h"
#include "platform/workers.h"
#include "recfile/setloop.h"
#include "records/format.h"
#include "records/label.h"
#include "records/levels.h"
#include "records/search.h"
#include "termination/ending.h"
#include "termination/xit.h"

namespace korvan {

namespace {

constexpr Word MAXAVG = MAXLEV * MAXX;
constexpr int LEVELS_PER_LINE = 20;

constexpr Word IN = 11;
constexpr Word OUT = 12;
constexpr Word LISTING = 6;

// The record buffer of every read and write: IBUF (label, buffer indices 0 to 7), then the
// data words from index 8. Both areas start on a cache line, and so then do the data words,
// every level's part of AVG (NWDS values of the 193 x 96 grid are 2316 lines) and F.
struct alignas(64) Icom {
  Word IBUF[LABEL_WORDS + MAXX];
};
// AVG holds level L (1 to NLEV) at indices (L-1)*NWDS to L*NWDS-1; F the record just read.
struct alignas(64) Blanck {
  double AVG[MAXAVG];
  double F[MAXX];
};

Icom ICOM;
Blanck BLANCK;
Word LEV[MAXLEV];
Word KBUF[LABEL_WORDS];

std::span<Word> ibuf() { return {ICOM.IBUF, LABEL_WORDS + MAXX}; }
std::span<Word> ibuf_label() { return {ICOM.IBUF, LABEL_WORDS}; }
std::span<Word> kbuf() { return {KBUF, LABEL_WORDS}; }

void print_label_line(std::span<const Word> label) { emit_line(driver_label_line(label)); }

// "0LEVELS =" and the levels in 5 columns, 20 to a line; further lines begin with 9 blanks.
// The edit pattern ends its first line with a line end before the repeated group, so exactly
// 20 levels leave an empty line after them.
void print_levels(Word NLEV) {
  ListingLine line;
  line.text("0LEVELS =");
  for (Word L = 0; L < NLEV; ++L) {
    if (L > 0 && L % LEVELS_PER_LINE == 0) {
      emit_line(line);
      line = ListingLine();
      line.blanks(9);
    }
    line.integer(LEV[L], 5);
  }
  emit_line(line);
  if (NLEV == LEVELS_PER_LINE) emit_line("");
}

// A refusal of the time sum as korvan's listing tells it, and the end with its status: the
// line of the refusal where there is one, both labels for a record of another shape; the
// others (too many levels, a field too large, a first set cut short) have only xit's line.
[[noreturn]] void refuse(const Status& why) {
  switch (why.run_status()) {
    case SUM_EMPTY:
    case SUM_FILES_REFUSED:
    case SUM_INPUT_ERROR: emit_line(why.reason()); break;
    case SUM_SHAPE:
      print_label_line(kbuf());
      print_label_line(ibuf_label());
      break;
    default: break;
  }
  xit("KORVAN", why.run_status());
}

// True when both units hold one regular file. Devices such as /dev/null given twice lose
// nothing, so they are not refused.
bool same_file(Word unit_a, Word unit_b) {
  struct stat st;
  const std::string path = unit_path(static_cast<int>(unit_b));
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::uint64_t dev_a = 0, ino_a = 0, dev_b = 0, ino_b = 0;
  if (!unit_file_identity(static_cast<int>(unit_a), dev_a, ino_a)) return false;
  if (!unit_file_identity(static_cast<int>(unit_b), dev_b, ino_b)) return false;
  return dev_a == dev_b && ino_a == ino_b;
}

// The input and the output under two names (or the listing appended to one of them) would
// destroy the input while it is being read; refuse before the first record is written.
void refuse_shared_files() {
  if (same_file(IN, OUT)) refuse(shared_files_refusal(unit_path(IN)));
  if (same_file(LISTING, IN) || same_file(LISTING, OUT)) {
    // Not a line of the listing may land in a record file: what it holds is dropped and the
    // refusal goes to standard output.
    unit_abandon(LISTING);
    emit_line("0..KORVAN LISTING FILE IS A RECORD FILE OF THIS RUN");
    xit("KORVAN", SUM_FILES_REFUSED);
  }
}

// The accumulator is swept once per set, 14.8 MB of it: large pages spare that sweep most
// of its address-translation misses and the first touch most of its page faults. Only a
// hint to the kernel; the storage stays what and where it is.
void advise_large_pages() {
  constexpr std::uintptr_t LARGE_PAGE = std::uintptr_t{1} << 21;
  const auto first = reinterpret_cast<std::uintptr_t>(&BLANCK);
  const std::uintptr_t start = (first + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
  const std::uintptr_t end = (first + sizeof BLANCK) & ~(LARGE_PAGE - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// The input is read twice (level scan, then rewind) and trusted for its lengths only as far
// as a file holds them: a regular file or a block device. A pipe, a FIFO, a terminal or
// another device (/dev/urandom gives records of random lengths) is refused before it is read.
void refuse_unusable_input() {
  const std::string path = unit_path(IN);
  struct stat st;
  std::uint64_t device = 0, inode = 0;
  if (unit_file_identity(IN, device, inode) && ::stat(path.c_str(), &st) == 0 &&
      static_cast<std::uint64_t>(st.st_dev) == device && static_cast<std::uint64_t>(st.st_ino) == inode &&
      (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
    return;
  if (!unit_rereadable(IN))
    emit_line("0..KORVAN INPUT FILE " + listing_printable(path) + std::string(READ_TWICE_LINE_END));
  else
    emit_line("0..KORVAN INPUT FILE " + listing_printable(path) + std::string(NOT_REGULAR_LINE_END));
  xit("KORVAN", SUM_FILES_REFUSED);
}

// A missing input is not created: the run ends as for an empty one, and standard error says
// that the file does not exist (or that the link named leads nowhere).
void end_on_missing_input() {
  std::string name;
  if (!input_missing(IN, name)) return;
  struct stat st;
  const bool link = ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  const std::string line = "korvan: input file " + printable(name) +
                           (link ? " is a symbolic link to a file that does not exist" : " does not exist") +
                           "; it is not created\n";
  if (::write(2, line.data(), line.size()) < 0) {
  }
  emit_line(INPUT_EMPTY_LINE);
  xit("KORVAN", SUM_EMPTY);
}

// A listing file that holds record pairs was left unwritten by job control; the run stops
// before anything else is written either.
void refuse_record_listing() {
  if (!listing_holds_records()) return;
  emit_line("0..KORVAN LISTING FILE HOLDS RECORD PAIRS: IT IS NOT WRITTEN TO");
  xit("KORVAN", SUM_FILES_REFUSED);
}

// The files bound, checked before anything is read or written.
void check_bound_files() {
  refuse_record_listing();
  end_on_missing_input();
  refuse_unusable_input();
}

bool THREADS_GIVEN = false;
ProgressMode PROGRESS_MODE = ProgressMode::off;  // KORVAN_PROGRESS

// The default thread count for the series: at density 1 the sum is one light pass, so one
// worker keeps up with the reader and the writer, and more only add hand-overs between
// processors (measured slower at density 1 from 3 threads on).
constexpr int DENSITY_1_THREADS = 2;
int threads_for(const SumSeries& series, int threads) {
  const Word word8 = series.first.density();
  if (THREADS_GIVEN || (word8 != 1 && word8 != -1) || is_text_kind(series.first.kind())) return threads;
  return std::min(threads, DENSITY_1_THREADS);
}

// KORVAN_THREADS and KORVAN_SYNC, handed to the layers that use them. A value korvan does not
// take ends the process at once with exit status 2, as a wrong command line does.
void apply_settings() {
  Settings settings;
  std::string refusal;
  if (!read_settings(settings, refusal)) {
    refusal += "\n";
    if (::write(2, refusal.data(), refusal.size()) < 0) {
    }
    stop_run(2);
  }
  set_threads_wanted(settings.threads);
  THREADS_GIVEN = settings.threads > 0;
  set_sync_before_move(settings.sync);
  PROGRESS_MODE = settings.progress;
}

// Set-up: the files named on the command line on units 11, 12 and 6, both record files at
// their start.
void set_up(int argc, char** argv) {
  set_arguments(argc, argv);
  set_fp_environment();
  advise_large_pages();
  Word NF = 3;
  set_input_units({IN});
  jclpnt(NF, {IN, OUT, LISTING});
  if (NF < 3) {
    say_usage_hint();
    xit("KORVAN", -1);
  }
  check_bound_files();
  say_what_input_is(unit_path(IN));

  unit_rewind(IN);
  unit_rewind(OUT);
}

// Level scan: the levels of the first set and the first label, which every later record
// must match; refuses an empty input, too many levels, a field too large and shared files.
SumSeries scan_levels() {
  SumSeries series;
  series.file = unit_path(IN);
  Word NLEV = 0;
  filev(std::span<Word>(LEV, MAXLEV), NLEV, ibuf_label(), IN);
  if (Status s = check_level_count(series.file, NLEV); !s) {
    if (s.run_status() == SUM_TOO_MANY_LEVELS) say(levels_over_capacity_line(NLEV));
    refuse(s);
  }
  series.levels = std::span<const Word>(LEV, static_cast<std::size_t>(NLEV));
  std::copy_n(ICOM.IBUF, LABEL_WORDS, series.first.words.begin());

  print_levels(NLEV);
  print_label_line(ibuf_label());
  std::copy_n(ICOM.IBUF, LABEL_WORDS, KBUF);
  // With NWDS <= MAXX and NLEV <= MAXLEV every level fits in AVG.
  if (Status s = check_first_field(series.file, series.first, series.NWDS); !s) {
    if (series.NWDS > MAXX) say(values_over_capacity_line(series.NWDS));
    refuse(s);
  }

  refuse_shared_files();
  return series;
}

// korvan's search: recget on the input unit into the sink's buffer, leaving in ICOM's label
// what the search leaves in its buffer's label (the last label read, or ICOM's own when none
// was read). recget itself ends the run on a pair it refuses.
class InputSearch final : public SumSource {
 public:
  explicit InputSearch(Progress& progress) : progress_(progress) {}
  Found find(std::span<Word> buffer, Word KIND, Word NAME, Word LEVEL, int, Status&) override {
    progress_.advance(unit_offset(IN));
    const bool own = buffer.data() != ICOM.IBUF;
    if (own) std::copy_n(ICOM.IBUF, LABEL_WORDS, buffer.begin());
    bool OK = false;
    recget(IN, KIND, -1, NAME, LEVEL, buffer, MAXX, OK);
    if (own) std::copy_n(buffer.begin(), LABEL_WORDS, ICOM.IBUF);
    if (OK) return Found::pair;
    return recget_at_end() ? Found::end : Found::damaged;
  }

 private:
  Progress& progress_;
};

// The pairs of other names than the series' that the searches passed over (text records
// aside: they are never part of a series), by name in the order first met.
struct PassedOver {
  Word NAME = 0;
  long long pairs = 0;
  std::vector<Word> names;
};
PassedOver PASSED;

void note_passed_over(std::span<const Word> label) {
  if (label[NAME_WORD] == PASSED.NAME || is_text_kind(label[KIND_WORD])) return;
  ++PASSED.pairs;
  if (std::find(PASSED.names.begin(), PASSED.names.end(), label[NAME_WORD]) == PASSED.names.end())
    PASSED.names.push_back(label[NAME_WORD]);
}

constexpr std::string_view PASSED_OVER_NOTICE = "korvan: record pairs of other names than the series' passed over: ";

// One line on standard error, the listing left as it is: how many pairs, and their names.
void report_passed_over() {
  if (PASSED.pairs == 0) return;
  std::string line = std::string(PASSED_OVER_NOTICE) + std::to_string(PASSED.pairs) + " (";
  for (std::size_t i = 0; i < PASSED.names.size(); ++i) {
    std::string name = ListingLine().word_chars(PASSED.names[i], 4).str();
    while (!name.empty() && name.back() == ' ') name.pop_back();
    line += (i ? ", " : "") + printable(name);
  }
  line += ")\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t w = ::write(2, rest.data(), rest.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(w));
  }
}

// Summary: the sets read, and the label the last search left (the last one read).
[[noreturn]] void summary(const SumSeries& series, Word NSETS, Progress& progress, std::uint64_t bytes) {
  progress.erase();
  report_passed_over();
  emit_line(
      ListingLine().text("0KORVAN READ").integer(NSETS, 5).text("  SETS OF  ").word_chars(series.first.name(), 4));
  emit_line("");
  print_label_line(ibuf_label());
  const auto sets = static_cast<std::uint64_t>(NSETS);
  progress.finish(sets, sets * series.levels.size() * static_cast<std::uint64_t>(series.NWDS), bytes);
  xit("KORVAN", 0);
}

// The input's size, for the part of it done.
std::uint64_t input_size() {
  struct stat st;
  return ::stat(unit_path(IN).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

void run_korvan(int argc, char** argv) {
  // The environment's settings, read once before any unit is bound.
  apply_settings();
  const int threads = threads_wanted();
  set_up(argc, argv);
  // The run's own state lives in static storage, as its other areas do: a run ended by a
  // trap is left without unwinding (the in-process harness jumps out of it), and nothing
  // it holds may then be lost.
  static SumSeries series;
  series = scan_levels();
  PASSED = PassedOver{series.first.name(), 0, {}};
  set_passed_over_note(note_passed_over);
  SerialSink serial(OUT, ibuf(), std::span<double>(BLANCK.F, MAXX));
  // With more than one thread the records go through this run's pipeline, at most a set's
  // levels of them in flight, so that two records of one level are never worked on at once.
  // The run's end (every xit) joins its threads and frees it.
  const auto NLEV = static_cast<Word>(series.levels.size());
  LevelPipeline* pipeline = LevelPipeline::start(threads_for(series, threads), NLEV, OUT);
  std::optional<ThreadedSink> threaded;
  if (pipeline) threaded.emplace(*pipeline, serial);
  SumSink& sink = threaded ? static_cast<SumSink&>(*threaded) : serial;
  const std::uint64_t size = input_size();
  static std::optional<Progress> progress;
  progress.emplace(PROGRESS_MODE, "korvan", unit_path(IN), size);
  InputSearch search(*progress);
  Word NSETS = 0;
  if (Status s = sum_sets(search, sink, series, std::span<double>(BLANCK.AVG, MAXAVG), NSETS); !s) refuse(s);
  summary(series, NSETS, *progress, size ? size : unit_offset(IN));
}

}  // namespace korvan
