// Entry functions of the fuzz targets (see entries.h).
//
// The routines end a run through xit, abort_run or a floating-point trap. Here those ends are
// intercepted by the termination hook of the process layer: an ordinary end unwinds back to
// the entry as an exception (so every frame on the way is destroyed properly), a trap, which
// arrives in a signal handler, jumps back with siglongjmp. Either way the units are already
// closed, and the floating-point environment and the SIGFPE action are put back afterwards,
// once no job of the run is left on the workers.
#include "fuzz/entries.h"
#include "fuzz/harness.h"

#include <fcntl.h>
#include <fenv.h>
#include <setjmp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "packing/bitfield.h"
#include "packing/field.h"
#include "packing/fixedpoint.h"
#include "packing/ieee.h"
#include "platform/process.h"
#include "platform/units.h"
#include "platform/wordmodel.h"
#include "platform/workers.h"
#include "recfile/reader.h"
#include "recfile/timesum.h"
#include "recfile/writer.h"
#include "records/format.h"
#include "records/input.h"
#include "records/label.h"
#include "records/levels.h"
#include "records/search.h"
#include "termination/ending.h"

namespace korvan::fuzz {

namespace {

constexpr int RECORD_UNIT = 11;
constexpr int MAX_READS = 4096;  // reads per walk over a file: any file ends long before

struct RunEnded {
  int status;
};

sigjmp_buf g_trap_return;

void on_end(int exit_status, bool in_trap) {
  if (in_trap) siglongjmp(g_trap_return, 1);
  throw RunEnded{exit_status};
}

}  // namespace

int guarded(void (*body)(const void*), const void* context) {
  fenv_t env;
  fegetenv(&env);
  struct sigaction fpe_action;
  sigaction(SIGFPE, nullptr, &fpe_action);
  set_termination_hook(on_end);
  int status = NOT_ENDED;
  if (sigsetjmp(g_trap_return, 1) == 0) {
    try {
      body(context);
    } catch (const RunEnded& end) {
      status = end.status;
    }
  } else {
    status = 134;
  }
  set_termination_hook(nullptr);
  // A run that ended by a trap leaves its threads to the harness: they are joined here,
  // while the jobs still running find the run's trap handler.
  stop_pending_work();
  fesetenv(&env);
  sigaction(SIGFPE, &fpe_action, nullptr);
  units_close_all(nullptr);  // an entry that got through leaves its units open
  return status;
}

namespace {

// A scratch directory for the files of the runs, made once per process, removed at exit.
// Never destroyed: the removal runs among the exit handlers, after static destruction.
const std::string& scratch() {
  static const std::string* dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvan-fuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    auto* path = new std::string(tmpl);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(*dir, ec);
    });
    return path;
  }();
  return *dir;
}

}  // namespace

std::string scratch_file(const char* name) { return scratch() + "/" + name; }

void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  while (size > 0) {
    const ssize_t w = ::write(fd, data, size);
    if (w <= 0) std::abort();
    data += w;
    size -= static_cast<std::size_t>(w);
  }
  ::close(fd);
}

namespace {

// The buffers a reader gets: the driver's sizes, static like the driver's own.
Word g_ibuf[LABEL_WORDS + MAXX];  // the driver's capacity
double g_field[MAXX];

std::span<Word> ibuf() { return g_ibuf; }
std::span<Word> label_of(std::span<Word> buf) { return buf.first(8); }

// Reads pairs with fbuffin until the end of the file or a failed read.
void walk_fbuffin(Word IU, std::span<Word> buf, Word IMAX) {
  unit_rewind(RECORD_UNIT);
  for (int i = 0; i < MAX_READS; ++i) {
    Word K = 0, LEN = 0;
    fbuffin(IU, buf, IMAX, K, LEN);
    if (K == 0 || K == 2) return;
  }
}

void read_records(const void*) {
  MACHTYP.machine = me32o64();
  MACHTYP.intsize = inteflt();
  if (unit_open(RECORD_UNIT, scratch_file("records"), Form::unformatted, OpenStatus::old) != 0) {
    std::abort();
  }

  Word LEV[100];
  Word NLEV = 0;
  filev(LEV, NLEV, label_of(ibuf()), RECORD_UNIT);

  // fbuffin: the whole pair at the driver's capacity, at one word short of a small pair,
  // below the label's length, at 0, and the label only.
  walk_fbuffin(RECORD_UNIT, ibuf(), LABEL_WORDS + MAXX);
  walk_fbuffin(RECORD_UNIT, ibuf().first(12), 12);
  walk_fbuffin(RECORD_UNIT, ibuf(), 5);
  walk_fbuffin(RECORD_UNIT, ibuf(), 0);
  walk_fbuffin(RECORD_UNIT, ibuf(), -8);
  walk_fbuffin(RECORD_UNIT, ibuf().first(3), LABEL_WORDS + MAXX);  // a buffer shorter than a label

  // The two-step form: the label left in the buffer, then its data record.
  unit_rewind(RECORD_UNIT);
  for (int i = 0; i < MAX_READS; ++i) {
    Word K = 0, LEN = 0;
    fbuffin(-RECORD_UNIT, ibuf(), -8, K, LEN);
    if (K >= 0) break;
    fbuffin(-RECORD_UNIT, ibuf(), LABEL_WORDS + MAXX, K, LEN);
    if (K == 0 || K == 2) break;
  }

  // cmplbl reading the next label and moving back, then the data record of that pair.
  unit_rewind(RECORD_UNIT);
  Word first[8] = {};
  for (int i = 0; i < MAX_READS; ++i) {
    bool OK = false;
    cmplbl(RECORD_UNIT, label_of(ibuf()), 0, first, OK);
    Word K = 0, LEN = 0;
    fbuffin(-RECORD_UNIT, ibuf(), LABEL_WORDS + MAXX, K, LEN);
    if (K == 0 || K == 2) break;
    if (i == 0) std::copy_n(g_ibuf, 8, first);
  }

  // recget: the series of the first label, then the next pair of each kind.
  bool OK = false;
  recget(-RECORD_UNIT, -1, -1, -1, -1, ibuf(), MAXX, OK);
  if (OK) {
    const Word kind = g_ibuf[KIND_WORD], name = g_ibuf[NAME_WORD], level = g_ibuf[LEVEL_WORD];
    while (OK) recget(RECORD_UNIT, kind, -1, name, level, ibuf(), MAXX, OK);
    recget(-RECORD_UNIT, kind, -1, nc4to8("NEXT"), -1, ibuf(), MAXX, OK);
    while (OK) recget(RECORD_UNIT, -1, -1, 0, -1, ibuf(), MAXX, OK);
  }

  // getfld2 over every pair into the driver's field, then into a field of 7 values.
  bool FITS = false;
  unit_rewind(RECORD_UNIT);
  for (int i = 0; i < MAX_READS; ++i) {
    getfld2(RECORD_UNIT, g_field, -1, -1, -1, -1, ibuf(), MAXX, OK, FITS);
    if (!OK) break;
  }
  unit_rewind(RECORD_UNIT);
  for (int i = 0; i < MAX_READS; ++i) {
    getfld2(RECORD_UNIT, std::span<double>(g_field, 7), -1, -1, -1, -1, ibuf(), MAXX, OK, FITS);
    if (!OK) break;
  }
  // Last, since a pair larger than the capacity ends the run: a capacity of 16 data words.
  unit_rewind(RECORD_UNIT);
  for (int i = 0; i < MAX_READS; ++i) {
    getfld2(RECORD_UNIT, g_field, -1, -1, -1, -1, ibuf().first(8 + 16), 16, OK, FITS);
    if (!OK) break;
  }
}

std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

// Stops the program: a codec broke the promise of its layout.
[[noreturn]] void broken(const char* what) {
  ::write(2, what, std::strlen(what));
  ::write(2, "\n", 1);
  std::abort();
}

constexpr std::size_t MAX_CODEC_WORDS = 1024;
Word g_words[MAX_CODEC_WORDS];
Word g_repacked[MAX_CODEC_WORDS];
// Up to 32 codes per word, and one more element for the guard of gbytesb.
Word g_codes[MAX_CODEC_WORDS * 32 + 1];
Word g_codes_again[MAX_CODEC_WORDS * 32];
double g_values[MAX_CODEC_WORDS * 32];
double g_again[MAX_CODEC_WORDS];

bool same_value(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b) || (a == 0.0 && b == 0.0);
}

struct Bytes {
  const std::uint8_t* data;
  std::size_t size;
};

void run_codecs(const void* context) {
  const auto [data, size] = *static_cast<const Bytes*>(context);
  MACHTYP.machine = 1;
  MACHTYP.intsize = 1;
  const Word nbits = 2 + data[0] % 31;
  const std::uint8_t mode = data[1];
  double xmin = std::bit_cast<double>(load_be64(data + 2));
  double xmax = std::bit_cast<double>(load_be64(data + 10));
  const std::size_t nwords = std::min((size - 18) / 8, MAX_CODEC_WORDS);
  for (std::size_t i = 0; i < nwords; ++i) g_words[i] = static_cast<Word>(load_be64(data + 18 + 8 * i));

  const Word npack64 = codes_per_word(nbits);
  const Word mask = (Word{1} << std::min<Word>(nbits, 31)) - 1;
  // A count that may leave the last word incomplete.
  Word idim = static_cast<Word>(nwords) * npack64 - (mode >> 2) % npack64;
  if (idim < 0) idim = 0;
  const std::size_t n = static_cast<std::size_t>(idim);
  const std::size_t used_words = static_cast<std::size_t>(code_words(idim, nbits));

  // Bit fields: unpack, repack, unpack again; the codes must survive and nothing past idim
  // may be touched.
  g_codes[n] = 0x5A5A5A5A;
  gbytesb(std::span<const Word>(g_words, used_words), std::span<Word>(g_codes, n), nbits, idim);
  if (g_codes[n] != 0x5A5A5A5A) broken("gbytesb wrote past idim");
  for (std::size_t i = 0; i < n; ++i) {
    if (g_codes[i] < 0 || g_codes[i] > mask) broken("gbytesb gave a code beyond the mask");
  }
  sbytesb(std::span<Word>(g_repacked, used_words), std::span<const Word>(g_codes, n), nbits, idim);
  gbytesb(std::span<const Word>(g_repacked, used_words), std::span<Word>(g_codes_again, n), nbits, idim);
  if (!std::equal(g_codes, g_codes + n, g_codes_again)) broken("sbytesb/gbytesb round trip failed");

  // The korvan environment (traps on) or plain IEEE arithmetic.
  if (mode & 1) set_fp_environment();

  // Fixed point: unpack the words between the given extremes.
  pavolk(std::span<double>(g_values, n), std::span<Word>(g_words, used_words), idim, nbits, xmin, xmax, -1);

  // Pack the words as a field of doubles: afterwards the field must hold what unpacking the
  // packed words gives back.
  if (mode & 2) {
    const std::size_t count = nwords;
    for (std::size_t i = 0; i < count; ++i) g_values[i] = std::bit_cast<double>(g_words[i]);
    double lo = 0.0, hi = 0.0;
    const auto ncount = static_cast<Word>(count);
    pavolk(std::span<double>(g_values, count), std::span<Word>(g_repacked, MAX_CODEC_WORDS), ncount, nbits, lo, hi, 1);
    bool finite = std::isfinite(lo) && std::isfinite(hi) && std::isfinite(hi - lo);
    for (std::size_t i = 0; i < count && finite; ++i) finite = std::isfinite(g_values[i]);
    if (finite) {
      pavolk(
          std::span<double>(g_again, count), std::span<Word>(g_repacked, MAX_CODEC_WORDS), ncount, nbits, lo, hi, -1);
      for (std::size_t i = 0; i < count; ++i) {
        if (!same_value(g_values[i], g_again[i])) broken("pavolk: packed values differ from unpacked");
      }
    }
  }

  // Interchange words: never a negative zero, every other pattern bit for bit.
  const auto nw = static_cast<Word>(nwords);
  ieeeup(nw, std::span<double>(g_values, nwords), std::span<Word>(g_words, nwords));
  ieeepk(nw, std::span<const double>(g_values, nwords), std::span<Word>(g_repacked, nwords));
  for (std::size_t i = 0; i < nwords; ++i) {
    if (g_repacked[i] != g_words[i] || g_repacked[i] == INT64_MIN) broken("ieeepk/ieeeup changed a word");
  }
}

}  // namespace

int record_reader(const std::uint8_t* data, std::size_t size) {
  write_bytes(scratch_file("records"), data, size);
  return guarded(read_records, nullptr);
}

int codecs(const std::uint8_t* data, std::size_t size) {
  if (size < 18) return NOT_ENDED;
  const Bytes bytes{data, size};
  return guarded(run_codecs, &bytes);
}

namespace {

// The record-file API over a file: every pair through every view it allows, the sound pairs
// written back and read again (the same labels and words), and the time sum. Any end of the
// run inside is a finding: the API returns its errors.
void read_with_api(const void*) {
  namespace rf = korvan::recfile;
  auto reader = rf::Reader::open(scratch_file("records"));
  if (reader.ok()) {
    const rf::Reader& r = reader.value();
    auto writer = rf::Writer::create(scratch_file("rewritten"));
    if (!writer.ok()) broken("recfile: no writer in the scratch directory");
    std::vector<double> values;
    std::vector<std::complex<double>> pairs;
    std::vector<Word> words;
    std::string text;
    for (std::size_t i = 0; i < r.size(); ++i) {
      const rf::PairInfo& p = r.pair(i);
      values.resize(static_cast<std::size_t>(p.values));
      (void)r.read(i, values);
      if (p.value_kind == rf::ValueKind::complex) {
        pairs.resize(values.size() / 2);
        (void)r.read_complex(i, pairs);
      }
      if (p.value_kind == rf::ValueKind::text) (void)r.read_text(i, text);
      words.resize(static_cast<std::size_t>(p.data_words));
      if (!r.read_words(i, words).ok()) broken("recfile: read_words failed on an indexed pair");
      if (!writer->write_words(p.label, words).ok()) broken("recfile: an indexed pair cannot be written back");
    }
    if (!writer->commit().ok()) broken("recfile: the copy was not committed");
    auto again = rf::Reader::open(scratch_file("rewritten"));
    if (!again.ok() || again->size() != r.size()) broken("recfile: the copy does not read back");
    // The level correction is applied once more on the way back in, as to any label korvan
    // writes: a level above 2^32 + 2^31 - 1 comes back lowered again.
    for (std::size_t i = 0; i < r.size(); ++i) {
      auto expected = r.pair(i).label.words;
      expected[LEVEL_WORD] = level_correction(expected[LEVEL_WORD]);
      if (again->pair(i).label.words != expected) broken("recfile: a label changed in the copy");
    }
  }
  (void)rf::timesum(scratch_file("records"), scratch_file("summed"));
}

}  // namespace

int recfile_reader(const std::uint8_t* data, std::size_t size) {
  write_bytes(scratch_file("records"), data, size);
  return guarded(read_with_api, nullptr);
}

}  // namespace korvan::fuzz
