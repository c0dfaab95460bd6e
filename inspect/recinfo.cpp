// recinfo: an inventory of record files, one line per record pair, and a quick-look PNG of
// one field.
//
//   recinfo [--step S] [--level L] [--name NAME] FILE...
//   recinfo --png OUT.png [--south-first|--north-first|--like T.nc] [--step S] [--level L]
//           [--name NAME] FILE
//
// Every line goes to standard output, the reader's own warnings among them, so the
// inventory shows a damaged file as korvan would meet it; --step, --level and --name choose
// the pairs listed as well as the one drawn. Exit status: 0 when every pair of every file
// was read and every set is complete, 1 when a file could not be opened, a pair was
// damaged or passed over, the last set is incomplete (korvan ends such a run with -7) or
// no pair matched the criteria, 2 for a wrong command line.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "format/kinds.h"
#include "format/labellines.h"
#include "format/layout.h"
#include "inspect/cli.h"
#include "inspect/levelscan.h"
#include "inspect/recfile.h"
#include "platform/listing.h"
#include "platform/process.h"
#ifdef KORVAN_HAVE_NETCDF
#include "inspect/nctemplate.h"
#endif
#ifdef KORVAN_HAVE_PNG
#include "inspect/pngplot.h"
#include "termination/ending.h"
#endif

namespace korvan::inspect {
namespace {

// A line of the inventory on standard output: a label's name may hold any byte, and none
// that a terminal acts on (ESC, C1 controls, invalid UTF-8) reaches it unescaped.
void emit_escaped(std::string_view line) { emit_line(printable(line)); }
void emit_escaped(const ListingLine& line) { emit_line(printable(line.str())); }

constexpr const char* HELP =
    "usage: recinfo [--step S] [--level L] [--name NAME] FILE...\n"
    "       recinfo --png OUT.png [--south-first|--north-first|--like T.nc] [--step S] [--level L]\n"
    "               [--name NAME] FILE\n"
    "       recinfo --help | --version\n"
    "Lists every record pair of the record files as korvan reads them (label, value count,\n"
    "minimum, maximum and mean, NaN values left out of all three), then the sets and levels\n"
    "korvan finds; with --png, draws the first matching numeric field as a PNG picture.\n"
    "\n"
    "  --step S, --level L, --name NAME   only the pairs with this step, level or name\n"
    "  --png OUT.png                      the picture of the first matching field\n"
    "  --south-first                      its rows run from south to north: row 1 is drawn at\n"
    "                                     the bottom (the default, as cdo's lonlat grids run)\n"
    "  --north-first                      its rows run from north to south: row 1 is drawn at\n"
    "                                     the top (nc2rec says so of such a file)\n"
    "  --like T.nc                        the order of the rows from the y coordinate of the\n"
    "                                     variable of T.nc the records came from (when no\n"
    "                                     option above is given)\n"
    "  --help, -h                         this text\n"
    "  --version                          the version\n"
    "\n"
    "Exit status 0 when every pair was read and every set is complete, 1 when a file cannot\n"
    "be opened, a pair is damaged or passed over, the last set is incomplete or nothing\n"
    "matches, 2 for a wrong command line. The manual page: man recinfo.\n";
// The last four headings are 9, 15, 15 and 15 characters wide, to stand over the 9-wide value
// count that inventory appends and the three %15.7E fields of stats_text. A change of width in one
// place needs the same change in the other.
constexpr const char* COLUMNS =
    " KIND      STEP  NAME     LEVEL   DIM 1   DIM 2  WORD 7 DENSITY   VALUES"
    "        MINIMUM        MAXIMUM           MEAN";
constexpr std::size_t TEXT_SHOWN = 80;  // characters of a text record shown

// Minimum, maximum and mean of the values that are numbers; NaN values are left out of all
// three alike and counted after them.
std::string stats_text(std::span<const double> field) {
  // A field without values gives no text, so its line ends after the count 0. Without this return
  // n would be 0 below and three NaN columns would be printed.
  if (field.empty()) return {};
  // The extremes start at opposite infinities so that the first number sets both. For the values
  // 2, NaN and 4 the loop ends with lo 2, hi 4, sum 6 and nan 1; n is then 2, the mean 3, and "(1
  // NaN)" is appended.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo, sum = 0.0;
  std::size_t nan = 0;
  for (double v : field) {
    // The comparisons below would ignore a NaN by themselves, since they are false for it, but the
    // sum would turn NaN and take the mean with it.
    if (std::isnan(v)) {
      ++nan;
      continue;
    }
    if (v < lo) lo = v;
    if (v > hi) hi = v;
    sum += v;
  }
  const std::size_t n = field.size() - nan;
  // With no number met, lo and hi still hold their starting infinities, which would be printed as
  // if they were data. The sum is set to NaN too and printed in place of a mean, which avoids
  // dividing by n.
  if (n == 0) lo = hi = sum = NAN;  // every value is NaN
  // The widest value, such as -1.2345678E+100, takes exactly 15 characters, so the three columns
  // need 45 and the terminator.
  char buf[96];
  std::snprintf(buf, sizeof buf, "%15.7E%15.7E%15.7E", lo, hi, n ? sum / double(n) : sum);
  std::string text = buf;
  if (nan) text += "  (" + std::to_string(nan) + " NaN)";
  return text;
}

// The pairs asked for on the command line. The flags, not the values, say which criteria were
// given, because 0 is a step or level that can be asked for: --step 0 sets by_step and selects
// only step 0. The criteria given must all hold, and with none given every label matches.
struct Criteria {
  Word step = 0, level = 0, name = 0;
  bool by_step = false, by_level = false, by_name = false;
  bool any() const { return by_step || by_level || by_name; }
  bool match(const Word* label) const {
    return (!by_step || label[STEP_WORD] == step) && (!by_level || label[LEVEL_WORD] == level) &&
           (!by_name || label[NAME_WORD] == name);
  }
  // "step 24, level 1000, name TEMP": every criterion given.
  std::string text() const {
    std::string t;
    auto add = [&](const std::string& s) { t += (t.empty() ? "" : ", ") + s; };
    if (by_step) add("step " + std::to_string(step));
    if (by_level) add("level " + std::to_string(level));
    if (by_name) {
      // The name word holds four characters, padded with blanks by run; the padding is dropped so
      // that a name given as T reads "name T".
      std::string n = name_chars(name);
      while (!n.empty() && n.back() == ' ') n.pop_back();
      add("name " + n);
    }
    return t;
  }
};

// To be called only for the three statuses that pass a pair over. The last return is reached
// without a test and stands for oversize, so a new status needs its own line here, or it would be
// reported with the oversize text.
std::string passed_over(PairStatus status) {
  if (status == PairStatus::bad_density) return "  *** DENSITY OUTSIDE 0 TO 32: PAIR PASSED OVER";
  if (status == PairStatus::bad_count) return "  *** THE DIMENSIONS GIVE A NEGATIVE VALUE COUNT: PAIR PASSED OVER";
  return "  *** THE DIMENSIONS GIVE MORE VALUES THAN A WORD COUNTS: PAIR PASSED OVER";
}

// A sound label whose data the Reader still refuses (a packed record with a NaN or infinite
// extreme, a file changed since it was surveyed): passed over with the Reader's reason.
std::string unread(const recfile::Status& s) {
  std::string why = s.reason();
  if (s.errnum()) why += std::string(" (") + std::strerror(s.errnum()) + ")";
  // The system's error text is capitalised along with the reason. The cast to unsigned char is
  // needed because toupper is undefined for negative values other than EOF, which a plain char can
  // hold.
  for (char& c : why) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "  *** " + why + ": PAIR PASSED OVER";
}

// The inventory of one file; false when anything in it was not read, its last set is
// incomplete or no pair matched.
bool inventory(const std::string& path, const Criteria& want) {
  std::string error;
  std::optional<recfile::Reader> reader;
  if (refuse_wrong_file("recinfo", path)) return false;
  if (!open_record_file(path, reader, error)) {
    std::fprintf(stderr, "recinfo: cannot open %s: %s\n", printable(path).c_str(), error.c_str());
    return false;
  }
  emit_escaped("FILE " + path);
  emit_escaped(COLUMNS);
  LevelScan scan;
  Word pairs = 0, text = 0, passed = 0, matched = 0;
  bool damaged = false;
  std::vector<double> field;
  std::vector<Word> words;
  for (std::size_t i = 0;; ++i) {
    const PairAt p = pair_at(*reader, i);
    const Word* lab = p.label.words.data();
    if (p.status == PairStatus::end) break;
    if (p.label_read) {
      ++pairs;
      scan.add(p.label.words);
    }
    std::string line = p.label_read ? prtlab_label_line(p.label.words) : "";
    const bool shown = !p.label_read || want.match(lab);
    if (p.label_read && shown) ++matched;
    if (p.status == PairStatus::damaged) {
      damaged = true;
      if (!p.warning.empty()) emit_escaped(p.warning);
      emit_escaped(line + "  *** DAMAGED PAIR: THE INVENTORY OF THIS FILE ENDS HERE");
      break;
    }
    if (p.status != PairStatus::read) {
      ++passed;
      if (shown) emit_escaped(line + passed_over(p.status));
      continue;
    }
    if (!shown) {
      if (is_text_kind(lab[KIND_WORD])) ++text;
      continue;
    }
    const recfile::PairInfo& info = reader->pair(i);
    ListingLine l;
    l.text(line).integer(info.values, 9);
    if (is_text_kind(lab[KIND_WORD])) {
      ++text;
      words.resize(static_cast<std::size_t>(info.data_words));
      if (recfile::Status st = reader->read_words(i, words); !st) {
        ++passed;
        emit_escaped(line + unread(st));
        continue;
      }
      std::string chars = text_chars(words);
      while (!chars.empty() && chars.back() == ' ') chars.pop_back();
      if (chars.size() > TEXT_SHOWN) chars = chars.substr(0, TEXT_SHOWN) + "...";
      l.text("  \"").text(chars).text("\"");
    } else {
      field.resize(static_cast<std::size_t>(info.values));
      if (recfile::Status st = reader->read(i, field); !st) {
        ++passed;
        emit_escaped(line + unread(st));
        continue;
      }
      l.text(stats_text(field));
    }
    emit_escaped(l);
  }
  reader.reset();

  ListingLine s;
  s.text(path).text(": ").text(std::to_string(pairs)).text(pairs == 1 ? " pair" : " pairs");
  if (text) s.text(" (").text(std::to_string(text)).text(" text)");
  s.text(", ").text(std::to_string(scan.sets())).text(scan.sets() == 1 ? " set of " : " sets of ");
  s.text(std::to_string(static_cast<Word>(scan.levels().size())));
  s.text(scan.levels().size() == 1 ? " level" : " levels");
  if (!scan.levels().empty()) {
    s.text(":");
    std::size_t shown = 0;
    for (Word lev : scan.levels()) {
      if (++shown > 20) {
        s.text(" ...");
        break;
      }
      s.text(" ").text(std::to_string(lev));
    }
  }
  const Word partial = scan.last_set_levels();
  if (partial)
    s.text("; the last set is incomplete (")
        .text(std::to_string(partial))
        .text(" of ")
        .text(std::to_string(static_cast<Word>(scan.levels().size())))
        .text(" levels): korvan reads ")
        .text(std::to_string(scan.complete_sets()))
        .text(scan.complete_sets() == 1 ? " complete set" : " complete sets");
  if (passed) s.text("; ").text(std::to_string(passed)).text(" passed over");
  if (damaged) s.text("; read stopped at a damaged pair");
  if (want.any())
    s.text("; ").text(std::to_string(matched)).text(matched == 1 ? " pair" : " pairs").text(" at ").text(want.text());
  emit_escaped(s);
  if (want.any() && matched == 0)
    std::fprintf(stderr, "recinfo: %s: no pair at %s\n", printable(path).c_str(), want.text().c_str());
  return passed == 0 && !damaged && partial == 0 && (!want.any() || matched > 0);
}

struct PlotRequest {
  std::string out, like;
  char order = 0;  // 'N' north first, 'S' south first, 0 not given
  Criteria want;
};

#ifdef KORVAN_HAVE_PNG
// What the picture takes from the template: the order of the rows, and the variable's long
// name, units and calendar.
struct FromTemplate {
  bool north_first = false, order_known = false;
  std::string long_name, units, calendar;
};

// Whether the template's y coordinate for the records' variable runs from north to south
// (descending); a template that gives none is named and row 1 stays at the bottom.
bool read_template(const std::string& path, const std::string& name, const Word* lab, FromTemplate& t) {
#ifndef KORVAN_HAVE_NETCDF
  (void)name, (void)lab, (void)t;
  std::fprintf(
      stderr, "recinfo: this build has no netCDF support (netCDF-C was not found) for %s\n", printable(path).c_str());
  return false;
#else
  Template like;
  std::string error;
  if (!like.open(path, error)) {
    std::fprintf(stderr, "recinfo: cannot open the template %s: %s\n", printable(path).c_str(), error.c_str());
    return false;
  }
  const LikePlan p = like.plan({name, {}, {}, lab[DIM1_WORD], lab[DIM2_WORD], false});
  if (p.var >= 0) {
    t.long_name = like.variable_text(p.var, "long_name");
    t.units = like.variable_text(p.var, "units");
    t.calendar = like.time_calendar(p.var);
  }
  if (p.y.var >= 0 && p.y.values.size() >= 2) {
    t.north_first = p.y.values.front() > p.y.values.back();
    t.order_known = true;
    return true;
  }
  std::fprintf(stderr, "recinfo: %s: no y coordinate of %s for %lld rows: row 1 is drawn at the bottom\n",
      printable(path).c_str(), name.c_str(), static_cast<long long>(lab[DIM2_WORD]));
  return true;
#endif
}

#endif

int plot(const PlotRequest& req, const std::string& path) {
#ifndef KORVAN_HAVE_PNG
  (void)req;
  (void)path;
  std::fprintf(stderr, "recinfo: this build has no PNG support (libpng was not found)\n");
  return 1;
#else
  std::string error;
  std::optional<recfile::Reader> reader;
  if (refuse_wrong_file("recinfo", path)) return 1;
  if (!open_record_file(path, reader, error)) {
    std::fprintf(stderr, "recinfo: cannot open %s: %s\n", printable(path).c_str(), error.c_str());
    return 1;
  }
  std::vector<double> field;
  for (std::size_t i = 0;; ++i) {
    const PairAt p = pair_at(*reader, i);
    if (p.status == PairStatus::end || p.status == PairStatus::damaged) {
      std::fprintf(stderr, "recinfo: %s: no readable numeric record%s%s\n", printable(path).c_str(),
          req.want.any() ? " at " : "", req.want.text().c_str());
      return 1;
    }
    const Word* lab = p.label.words.data();
    if (is_text_kind(lab[KIND_WORD]) || !req.want.match(lab)) continue;
    const std::string line = prtlab_label_line(p.label.words);
    if (p.status != PairStatus::read) {
      emit_escaped(line + passed_over(p.status));
      return 1;
    }
    if (holds_pairs(lab[KIND_WORD])) {
      std::fprintf(stderr, "recinfo: %s: a %s record holds value pairs; no picture is drawn\n", printable(path).c_str(),
          name_chars(lab[KIND_WORD]).c_str());
      return 1;
    }
    field.resize(static_cast<std::size_t>(reader->pair(i).values));
    if (lab[DIM1_WORD] <= 0 || lab[DIM2_WORD] <= 0 || !reader->read(i, field)) {
      std::fprintf(stderr, "recinfo: %s: the record holds no field to draw\n", printable(path).c_str());
      return 1;
    }
    std::string name = name_chars(lab[NAME_WORD]);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    FromTemplate from;
    if (!req.like.empty() && !read_template(req.like, name, lab, from)) return 1;
    const bool north_first = req.order ? req.order == 'N' : from.order_known && from.north_first;
    const std::string title =
        picture_title({name, from.long_name, from.units, from.calendar, lab[STEP_WORD], lab[LEVEL_WORD]});
    Picture pic = draw_field(field, lab[DIM1_WORD], lab[DIM2_WORD], title, line, north_first);
    if (!write_png(req.out, pic, error)) {
      std::fprintf(stderr, "recinfo: cannot write %s: %s\n", printable(req.out).c_str(), error.c_str());
      return 1;
    }
    emit_escaped(line);
    emit_escaped(ListingLine()
                     .text("PICTURE ")
                     .text(req.out)
                     .text(" ")
                     .text(std::to_string(pic.width))
                     .text(" x ")
                     .text(std::to_string(pic.height))
                     .str());
    return 0;
  }
#endif
}

int run(int argc, char** argv) {
  std::vector<std::string> files;
  PlotRequest req;
  bool png = false;
  Arguments args(argc, argv);
  auto usage = [](const std::string& why) { return usage_error("recinfo", why); };
  for (std::string a; args.next(a);) {
    std::string v;
    Criteria& w = req.want;
    if (a == "--png") {
      if (!args.value(req.out)) return usage("--png needs the name of the picture file");
      png = true;
    } else if (a == "--north-first" || a == "--south-first") {
      const char order = a == "--north-first" ? 'N' : 'S';
      if (req.order && req.order != order) return usage("--north-first and --south-first contradict each other");
      req.order = order;
    } else if (a == "--like") {
      if (!args.value(req.like) || req.like.empty()) return usage("--like needs a netCDF file");
    } else if (a == "--step" || a == "--level") {
      const bool step = a == "--step";
      const bool given = args.value(v);
      if (!given || !parse_word(v, step ? w.step : w.level))
        return value_error("recinfo", a, given, v, "a whole number");
      (step ? w.by_step : w.by_level) = true;
    } else if (a == "--name") {
      if (!args.value(v) || v.empty() || v.size() > 4) return usage("--name needs 1 to 4 characters");
      v.resize(4, ' ');
      w.name = name_word(v);
      w.by_name = true;
    } else if (a == "--help" || a == "-h") {
      return print_help(HELP);
    } else if (a == "--version") {
      return print_version("recinfo");
    } else if (a.size() > 1 && a[0] == '-' && a != "--") {
      return usage("unknown option " + a);
    } else if (a != "--") {
      files.push_back(a);
    }
  }
  if (files.empty()) return usage("no record file named");
  if (png && files.size() != 1) return usage("--png draws from one file");
  start_tools();
  if (png) return plot(req, files[0]);
  bool all_ok = true;
  for (const auto& f : files) all_ok = inventory(f, req.want) && all_ok;
  return all_ok ? 0 : 1;
}

}  // namespace
}  // namespace korvan::inspect

int main(int argc, char** argv) {
  // Set before run, because inventory and plot size their buffers from counts found in the record
  // file, which may ask for more memory than there is.
  korvan::inspect::exit_on_allocation_failure("recinfo");
  int status = korvan::inspect::run(argc, argv);
  korvan::stop_run(status);
}
