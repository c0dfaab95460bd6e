// sergen: writes a sample time series as a record file, for the demo and the tests.
//
// The values follow a fixed formula of the point, the level and the set, computed with the
// four basic operations only, so a file comes out byte for byte the same on every host.
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inspect/cli.h"
#include "packing/field.h"
#include "platform/units.h"
#include "platform/word.h"
#include "platform/wordmodel.h"
#include "records/format.h"
#include "records/label.h"
#include "records/output.h"

namespace {

using namespace korvan;

// The usage text; the figures of the --oversize lines follow the capacity in force (usage()).
constexpr const char* USAGE_HEAD =
    "usage: sergen OUT [options]\n"
    "Writes a record file OUT holding a time series: SETS sets, each of the same levels in\n"
    "the same order, one record per level, with smooth reproducible values.\n"
    "\n"
    "  --sets N            number of sets (time steps), 1 to 10000 (default 4)\n"
    "  --levels L          L levels 10*L, 10*(L-1), ..., 10 (1 to 10000; default 3 levels\n"
    "                      1000,850,500)\n"
    "  --level-list A,B,.. the levels, in file order (at most 10000)\n"
    "  --kind K            record kind, 4 characters or fewer (default GRID); SPEC and FOUR\n"
    "                      hold two values per point\n"
    "  --name N            variable name, 4 characters or fewer (default TEMP)\n"
    "  --dims NX NY        the two dimensions (default 10 5)\n"
    "  --word7 W           label word 7, the kind's shape word (default 0)\n"
    "  --density D         packing density -32 to 32, sign kept (default 2; written at most 4)\n"
    "  --start-step S      step of the first set (default 6)\n"
    "  --step-inc I        step increase from set to set (default 6)\n"
    "  --service           write the same values, as a reader of the record file gets them\n"
    "                      back (quantised at densities 2 and more), in SERVICE form: per\n"
    "                      record a header of eight 64-bit big-endian integers (code 1,\n"
    "                      level, date YYYYMMDD, time HHMMSS, values per row, rows, 0, 0)\n"
    "                      and the values as 64-bit big-endian doubles, each in its own\n"
    "                      framed record\n"
    "  --oversize          allow records of up to ";
constexpr const char* USAGE_TAIL =
    "  --help, -h          this text\n"
    "  --version           the version\n"
    "An option's value may also follow an equals sign: --sets=8.\n"
    "\n"
    "Exit status 0 when the file is written, 2 for a usage error, 1 when OUT cannot be\n"
    "written. The manual page: man sergen.\n";

constexpr int OUT_UNIT = 1;
// Values per record this tool can write with --oversize: 131072, or twice a raised capacity.
constexpr Word MAX_VALUES = 2 * MAXX > (Word{1} << 17) ? 2 * MAXX : Word{1} << 17;
constexpr Word MAX_LEVELS = 10000;
constexpr Word MAX_SETS = 10000;

struct Options {
  std::string out;
  Word sets = 4;
  Word levels[MAX_LEVELS] = {1000, 850, 500};
  Word nlev = 3;
  std::string kind = "GRID";
  std::string name = "TEMP";
  Word nx = 10;
  Word ny = 5;
  Word word7 = 0;
  Word density = 2;
  Word start_step = 6;
  Word step_inc = 6;
  bool service = false;
  bool oversize = false;
};

Options OPT;
Word IBUF[LABEL_WORDS + MAX_VALUES];
double FIELD[MAX_VALUES];

std::string usage() {
  const std::string most = std::to_string(MAX_VALUES), capacity = std::to_string(MAXX);
  return USAGE_HEAD + most + " values, more than the " + capacity +
         " korvan\n"
         "                      reads, for tests of how the tools refuse them (default: at most\n"
         "                      " +
         capacity + " values a record, a pair counting as two)\n" + USAGE_TAIL;
}

[[noreturn]] void usage_error(const std::string& why) { std::exit(inspect::usage_error("sergen", why)); }

bool parse_word(std::string_view text, Word& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// The value after argv[i] of option `opt`, a number from lo to hi.
Word word_arg(std::string_view opt, int argc, char** argv, int& i, Word lo, Word hi) {
  if (i + 1 >= argc) usage_error(std::string(opt) + " needs a value");
  Word value = 0;
  if (!parse_word(argv[++i], value) || value < lo || value > hi)
    usage_error(std::string(opt) + ": " + argv[i] + " is not a number from " + std::to_string(lo) + " to " +
                std::to_string(hi));
  return value;
}

std::string name_arg(int argc, char** argv, int& i) {
  std::string_view opt = argv[i];
  if (i + 1 >= argc) usage_error(std::string(opt) + " needs a value");
  std::string value = argv[++i];
  if (value.empty() || value.size() > 4) usage_error(std::string(opt) + " takes 1 to 4 characters");
  value.resize(4, ' ');
  return value;
}

void parse_level_list(std::string_view list) {
  OPT.nlev = 0;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    if (OPT.nlev == MAX_LEVELS) usage_error("--level-list: more than 10000 levels");
    if (!parse_word(item, OPT.levels[OPT.nlev])) usage_error("--level-list: " + std::string(item) + " is not a number");
    ++OPT.nlev;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  if (OPT.nlev == 0) usage_error("--level-list: no levels");
}

void parse_options(int argc_given, char** argv_given) {
  constexpr Word BIG = Word{1} << 40;
  // "--opt=value" taken apart first, so that every option below sees "--opt value".
  static std::vector<std::string> ARGS;
  ARGS = inspect::split_arguments(argc_given, argv_given);
  std::vector<char*> args{argv_given[0]};
  for (auto& a : ARGS) args.push_back(a.data());
  const int argc = static_cast<int>(args.size());
  char** argv = args.data();
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--help" || a == "-h") {
      std::exit(inspect::print_help(usage().c_str()));
    } else if (a == "--version") {
      std::exit(inspect::print_version("sergen"));
    } else if (a == "--sets") {
      OPT.sets = word_arg(a, argc, argv, i, 1, MAX_SETS);
    } else if (a == "--levels") {
      OPT.nlev = word_arg(a, argc, argv, i, 1, MAX_LEVELS);
      for (Word k = 0; k < OPT.nlev; ++k) OPT.levels[k] = 10 * (OPT.nlev - k);
    } else if (a == "--level-list") {
      if (i + 1 >= argc) usage_error("--level-list needs a value");
      parse_level_list(argv[++i]);
    } else if (a == "--kind") {
      OPT.kind = name_arg(argc, argv, i);
    } else if (a == "--name") {
      OPT.name = name_arg(argc, argv, i);
    } else if (a == "--dims") {
      OPT.nx = word_arg(a, argc, argv, i, 0, MAX_VALUES);
      OPT.ny = word_arg(a, argc, argv, i, 0, MAX_VALUES);
    } else if (a == "--word7") {
      OPT.word7 = word_arg(a, argc, argv, i, -BIG, BIG);
    } else if (a == "--density") {
      OPT.density = word_arg(a, argc, argv, i, -MAX_DENSITY, MAX_DENSITY);
    } else if (a == "--start-step") {
      OPT.start_step = word_arg(a, argc, argv, i, -BIG, BIG);
    } else if (a == "--step-inc") {
      OPT.step_inc = word_arg(a, argc, argv, i, -BIG, BIG);
    } else if (a == "--service") {
      OPT.service = true;
    } else if (a == "--oversize") {
      OPT.oversize = true;
    } else if (!a.empty() && a[0] == '-') {
      usage_error("unknown option " + std::string(a));
    } else if (OPT.out.empty()) {
      OPT.out = a;
    } else {
      usage_error("more than one output file named");
    }
  }
  if (OPT.out.empty()) usage_error("no output file named");
}

// A smooth field: a gentle slope over the grid, a level offset, and a warm bump that drifts
// across the grid from set to set. Two-value kinds get a smaller second component.
double sample_value(Word k, Word points_per_value, Word level_index, Word set_index) {
  const Word p = k / points_per_value;
  const Word i = OPT.nx > 0 ? p % OPT.nx : 0;
  const Word j = OPT.nx > 0 ? p / OPT.nx : 0;
  const double x = (static_cast<double>(i) + 0.5) / static_cast<double>(OPT.nx > 0 ? OPT.nx : 1);
  const double y = (static_cast<double>(j) + 0.5) / static_cast<double>(OPT.ny > 0 ? OPT.ny : 1);
  const double t = static_cast<double>(set_index);
  const double drift = 0.2 + 0.15 * t;
  const double cx = drift - static_cast<double>(static_cast<Word>(drift));  // wraps around
  const double dx = x - cx;
  const double dy = y - 0.5;
  const double bump = 8.0 / (1.0 + 20.0 * (dx * dx + dy * dy));
  double v = 200.0 + 20.0 * x - 6.0 * y * y + bump + 0.75 * t - 2.5 * static_cast<double>(level_index);
  if (points_per_value == 2 && k % 2 == 1) v = v * 0.125 - 25.0;
  return v;
}

Word step_of(Word set_index) { return OPT.start_step + set_index * OPT.step_inc; }

// The label of set `set_index` at level `level_index` into IBUF.
void set_label(Word set_index, Word level_index) {
  IBUF[KIND_WORD] = nc4to8(OPT.kind);
  IBUF[STEP_WORD] = step_of(set_index);
  IBUF[NAME_WORD] = nc4to8(OPT.name);
  IBUF[LEVEL_WORD] = OPT.levels[level_index];
  IBUF[DIM1_WORD] = OPT.nx;
  IBUF[DIM2_WORD] = OPT.ny;
  IBUF[SHAPE_WORD] = OPT.word7;
  IBUF[DENSITY_WORD] = OPT.density;
}

// The values of one record: set `set_index`, level `level_index` (both counted from 0).
void fill_field(std::span<double> field, Word set_index, Word level_index) {
  const Word per_point = holds_pairs(nc4to8(OPT.kind)) ? 2 : 1;
  for (std::size_t k = 0; k < field.size(); ++k)
    field[k] = sample_value(static_cast<Word>(k), per_point, level_index, set_index);
}

// The calendar date, as YYYYMMDD, `days` days after 2000-01-01 (proleptic Gregorian).
Word date_after(Word days) {
  Word z = days + 730425;  // days from 0000-03-01 to 2000-01-01
  const Word era = (z >= 0 ? z : z - 146096) / 146097;
  const Word doe = z - era * 146097;
  const Word yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const Word doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const Word mp = (5 * doy + 2) / 153;
  const Word d = doy - (153 * mp + 2) / 5 + 1;
  const Word m = mp < 10 ? mp + 3 : mp - 9;
  const Word y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return y * 10000 + m * 100 + d;
}

// One record in SERVICE form: the values a reader of the record file gets back, found by
// packing the field into the record buffer (which quantises it at densities 2 and more) and
// unpacking it again. Sets are 6 hours apart from 2000-01-01 00:00.
void write_service_record(std::span<Word> buffer, std::span<double> field, Word set_index, Word level_index) {
  recpk2(buffer, MAX_VALUES, field);  // leaves the label as written: density at most 4
  if (!recup2(field, buffer)) {
    std::fprintf(stderr, "sergen: a record does not read back\n");
    std::exit(1);
  }
  const Word header[8] = {1, OPT.levels[level_index], date_after(set_index / 4),
      (set_index % 4) * 60000,  // HHMMSS
      static_cast<Word>(field.size()) / (OPT.ny > 0 ? OPT.ny : 1), OPT.ny, 0, 0};
  static_assert(sizeof(double) == sizeof(Word));
  Word* words = IBUF + LABEL_WORDS;  // the values' bit patterns, reusing the buffer
  for (std::size_t k = 0; k < field.size(); ++k) words[k] = std::bit_cast<Word>(field[k]);
  if (!unit_write_record(OUT_UNIT, header) ||
      !unit_write_record(OUT_UNIT, std::span<const Word>(words, field.size()))) {
    std::fprintf(stderr, "sergen: cannot write %s: %s\n", OPT.out.c_str(), std::strerror(unit_last_error(OUT_UNIT)));
    std::exit(1);
  }
}

// One pair as putfld2 writes it, but for word 8, which keeps its sign (putfld2 writes a
// packed density positive; the help and the manual page promise the sign is kept).
void write_pair_kept(std::span<Word> buffer, std::span<double> field) {
  const Word density = buffer[DENSITY_WORD];
  recpk2(buffer, MAX_VALUES, field);
  if (density < 0 && buffer[DENSITY_WORD] > 0) buffer[DENSITY_WORD] = -buffer[DENSITY_WORD];
  recput(OUT_UNIT, buffer);
}

// The series as a record file of this family, written as putfld2 writes it.
int write_series() {
  MACHTYP.machine = me32o64();
  MACHTYP.intsize = inteflt();
  // Values per record, as the record format counts them for the kind; nx and ny are at
  // most MAX_VALUES (2^17 or twice the capacity), so the count fits.
  set_label(0, 0);
  Word nvalues = 0;
  value_count(std::span<const Word>(IBUF, LABEL_WORDS), nvalues);
  if (nvalues > MAX_VALUES) usage_error("more than " + std::to_string(MAX_VALUES) + " values per record");
  if (nvalues > MAXX && !OPT.oversize)
    usage_error(std::to_string(nvalues) + " values per record, more than the " + std::to_string(MAXX) +
                " korvan reads; --oversize writes them");
  if (int err = unit_open(OUT_UNIT, OPT.out, Form::unformatted, OpenStatus::unknown); err != 0) {
    std::fprintf(stderr, "sergen: cannot open %s: %s\n", OPT.out.c_str(), std::strerror(err));
    return 1;
  }
  unit_rewind(OUT_UNIT);
  const std::span<Word> buffer(IBUF, LABEL_WORDS + MAX_VALUES);
  const std::span<double> field(FIELD, static_cast<std::size_t>(nvalues));
  for (Word s = 0; s < OPT.sets; ++s) {
    for (Word l = 0; l < OPT.nlev; ++l) {
      fill_field(field, s, l);
      set_label(s, l);
      if (OPT.service) {
        write_service_record(buffer, field, s, l);
      } else {
        write_pair_kept(buffer, field);
      }
    }
  }
  // An older, longer file of the same name ends after the last record written.
  std::string failure;
  if (!unit_endfile(OUT_UNIT) || !unit_close(OUT_UNIT, &failure)) {
    std::fprintf(
        stderr, "sergen: cannot write %s%s%s\n", OPT.out.c_str(), failure.empty() ? "" : ": ", failure.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  parse_options(argc, argv);
  return write_series();
}
