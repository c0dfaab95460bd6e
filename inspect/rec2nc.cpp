// rec2nc: a record file as a CF netCDF-4 file, one variable per variable name.
//
//   rec2nc [--like TEMPLATE.nc] [--steps value|date] [--time-units U] [--calendar C]
//          [--cell-methods M] [--deflate N] [--name NAME] IN OUT.nc
//
// Each name becomes a double variable (time, level, y, x) holding the unpacked fields, the
// value pairs of "SPEC" and "FOUR" along a dimension x_pair of twice word 5; the steps are
// the values of the unlimited time coordinate (with units and calendar, so that cdo and
// xarray date them), the levels those of a level coordinate; kind, name, word 7 and density
// are attributes. The records of a name must form complete sets in the same level order,
// one step per set, and agree in kind, shape and density, and all names must have the same
// steps (one time axis per file, as cdo reads it); otherwise nothing is written. Text
// records are dropped (with a notice), and so is the order in which the pairs of different
// names were interleaved. A level above 2^31 - 1 is read, as by every reader, as that level
// less 2^32. With --like, what the record file cannot carry comes from a template where it
// matches (nctemplate.h). Exit status: 0 written, 1 refused or failed, 2 wrong command line.
#include <netcdf.h>

#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "inspect/cftime.h"
#include "inspect/cli.h"
#include "inspect/ncnames.h"
#include "inspect/nctemplate.h"
#include "inspect/recfile.h"
#include "inspect/toolsetup.h"
#include "platform/listing.h"
#include "platform/process.h"
#include "platform/replace.h"
#include "platform/units.h"
#include "records/format.h"
#include "records/label.h"
#include "termination/ending.h"

namespace korvan::inspect {
namespace {

constexpr const char* DEFAULT_TIME_UNITS = "hours since 1900-01-01 00:00:00";
constexpr const char* DEFAULT_CALENDAR = "proleptic_gregorian";
constexpr const char* HELP =
    "usage: rec2nc [options] IN OUT.nc\n"
    "Writes the record file IN as the CF netCDF-4 file OUT.nc: one double variable\n"
    "(time, level, y, x) per variable name, the steps as the values of the time coordinate and\n"
    "the levels as those of the level coordinate, as they stand.\n"
    "\n"
    "  --like T.nc      take from the netCDF file T.nc what a record file cannot hold, where it\n"
    "                   matches: the names, units and coordinates of lat/lon (with bounds), of\n"
    "                   the level and of the time, the variable's full name and attributes, the\n"
    "                   global attributes and the history; a part that does not match is named\n"
    "                   on standard error and written as without --like\n"
    "  --steps value    the steps are the time coordinate's values as they stand (default)\n"
    "  --steps date     the steps are dates YYYYMMDDHH (nc2rec --steps=date): the time is\n"
    "                   written as hours since the first date\n"
    "  --time-units U   CF units of the time coordinate, \"UNIT since DATE\" (default \"hours\n"
    "                   since 1900-01-01 00:00:00\", with --steps=date hours since the first date)\n"
    "  --calendar C     its calendar, a CF name: standard, gregorian, proleptic_gregorian,\n"
    "                   julian, noleap, 365_day, all_leap, 366_day, 360_day (default\n"
    "                   proleptic_gregorian; with --steps=date the template's when it names one)\n"
    "  --cell-methods M appended to the variable's cell_methods, \"time: sum\" for a file korvan\n"
    "                   summed\n"
    "  --deflate N      compress the variables at zlib level N, 1 to 9 (default: none)\n"
    "  --name NAME      write only the records of this variable name\n"
    "  --help, -h       this text\n"
    "  --version        the version\n"
    "\n"
    "Names with different steps are refused (one time axis per file): convert them one at a\n"
    "time with --name. Exit status 0 when OUT.nc is written, 1 when IN is refused or OUT.nc\n"
    "cannot be written (nothing is left of it), 2 for a wrong command line. The manual page:\n"
    "man rec2nc.\n";

struct Options {
  std::string in, out, time_units, calendar, like, cell_methods;
  bool dated = false;  // --steps=date
  int deflate = 0;
  Word name = 0;  // 0: every name
  bool one_name = false;
};

// After a close that failed, HDF5's own handler at exit crashes on what the file left behind:
// the run then ends without the exit handlers.
bool g_unsound_library = false;

struct Series {
  Word label[LABEL_WORDS];          // the first label of the name
  std::vector<Word> steps, levels;  // of every record, in file order
  std::vector<Word> set_levels;     // the first set
  std::vector<Word> set_steps;      // one per set
  std::string var;                  // netCDF name
  int varid = -1;
  int dims[4] = {};
  Word written = 0;
  bool pair() const { return holds_pairs(label[KIND_WORD]); }
};

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

// A netCDF name for a record name: characters other than letters, digits and "_.-+@" become
// "_", and a name that does not begin with a letter, a digit or "_" gets a "v" in front.
std::string nc_name(const std::string& chars) {
  std::string s = trimmed(chars);
  for (char& c : s) {
    auto u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '_' || c == '.' || c == '-' || c == '+' || c == '@')) c = '_';
  }
  if (s.empty() || !(std::isalnum(static_cast<unsigned char>(s[0])) || s[0] == '_')) s = "v" + s;
  return s;
}

class Refusal {
 public:
  explicit Refusal(std::string in) : in_(std::move(in)) {}
  int operator()(const std::string& why) const {
    // Each line escaped on its own: the label lines that follow a reason are meant.
    std::string text;
    for (std::size_t at = 0; at <= why.size();) {
      const std::size_t end = std::min(why.find('\n', at), why.size());
      text += (at ? "\n" : "") + printable(why.substr(at, end - at));
      at = end + 1;
    }
    std::fprintf(stderr, "rec2nc: %s: %s; nothing written\n", printable(in_).c_str(), text.c_str());
    return 1;
  }

 private:
  std::string in_;
};

std::string describe(PairStatus s) {
  switch (s) {
    case PairStatus::bad_density: return "its density is outside 0 to 32";
    case PairStatus::bad_count: return "its dimensions give a negative value count";
    case PairStatus::oversize: return "its dimensions give more values than a word counts";
    default: return "it is damaged";
  }
}

std::string command_line(int argc, char** argv) {
  std::string s = "rec2nc";
  for (int i = 1; i < argc; ++i) s += std::string(" ") + argv[i];
  return s;
}

// The sets of one name: the first set ends where its first level comes again.
std::string make_sets(Series& s) {
  const std::string name = trimmed(name_chars(s.label[NAME_WORD]));
  const std::size_t n = s.levels.size();
  std::size_t nlev = 1;
  while (nlev < n && s.levels[nlev] != s.levels[0]) ++nlev;
  s.set_levels.assign(s.levels.begin(), s.levels.begin() + static_cast<long>(nlev));
  for (std::size_t r = 0; r < n; ++r) {
    const std::size_t k = r / nlev, i = r % nlev;
    if (s.levels[r] != s.set_levels[i])
      return name + ": set " + std::to_string(k + 1) + " holds level " + std::to_string(s.levels[r]) + " where level " +
             std::to_string(s.set_levels[i]) + " is due";
    if (i == 0)
      s.set_steps.push_back(s.steps[r]);
    else if (s.steps[r] != s.set_steps[k])
      return name + ": set " + std::to_string(k + 1) + " mixes steps " + std::to_string(s.set_steps[k]) + " and " +
             std::to_string(s.steps[r]);
  }
  if (n % nlev != 0)
    return name + ": the last set is incomplete (" + std::to_string(n % nlev) + " of " + std::to_string(nlev) +
           " levels)";
  if (s.label[DIM1_WORD] < 1 || s.label[DIM2_WORD] < 1)
    return name + ": dimensions " + std::to_string(s.label[DIM1_WORD]) + " x " + std::to_string(s.label[DIM2_WORD]) +
           " cannot be carried";
  return {};
}

bool fits_int(const std::vector<Word>& v) {
  for (Word x : v)
    if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max()) return false;
  return true;
}

// The netCDF file being written, as a new file beside the output that replaces it only once
// it is complete: a failed or killed run leaves the old output as it was.
class NcOut {
 public:
  NcOut(std::string path) : path_(std::move(path)) {}
  ~NcOut() {
    if (open_) nc_close(id_);
  }
  bool ok(int status, const std::string& what) {
    if (status == NC_NOERR) return true;
    // The library's text alone ("HDF error") hides a full disk or a file size limit.
    const int e = errno;
    const bool system = e == EFBIG || e == ENOSPC || e == EDQUOT || e == EIO || e == EROFS || e == EACCES;
    std::fprintf(stderr, "rec2nc: %s: %s: %s%s%s%s\n", printable(path_).c_str(), what.c_str(), nc_strerror(status),
        system ? " (" : "", system ? std::strerror(e) : "", system ? ")" : "");
    return false;
  }
  bool create() {
    FileStatus s = file_.prepare(path_);
    if (s) s = file_.create(Replacement::Opener::library);
    if (!s) return said(s);
    // Written in place, a failed or killed run would leave the old file cut: refused instead.
    if (!file_.whole()) {
      std::fprintf(stderr, "rec2nc: %s: cannot be replaced whole (%s); nothing written\n", printable(path_).c_str(),
          file_.in_place_reason().c_str());
      return false;
    }
    if (!ok(nc_create(file_.unfinished_path().c_str(), NC_NETCDF4 | NC_CLOBBER, &id_), "cannot create")) return false;
    open_ = true;
    return true;
  }
  bool close() {
    open_ = false;
    errno = 0;
    if (!ok(nc_close(id_), "cannot complete")) {
      g_unsound_library = true;
      return false;
    }
    return said(file_.commit(sync_before_move()));
  }
  int id() const { return id_; }
  bool failed(const std::string& why) {
    std::fprintf(stderr, "rec2nc: %s: %s\n", printable(path_).c_str(), printable(why).c_str());
    return false;
  }
  bool text_att(int var, const char* name, const std::string& value) {
    return ok(nc_put_att_text(id_, var, name, value.size(), value.data()), name);
  }
  bool int_att(int var, const char* name, Word value) {
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max()) {
      int v = static_cast<int>(value);
      return ok(nc_put_att_int(id_, var, name, NC_INT, 1, &v), name);
    }
    long long v = value;
    return ok(nc_put_att_longlong(id_, var, name, NC_INT64, 1, &v), name);
  }

 private:
  std::string path_;
  static bool said(const FileStatus& s) {
    if (!s) std::fprintf(stderr, "rec2nc: %s\n", s.message().c_str());
    return s.ok();
  }
  Replacement file_;
  int id_ = -1;
  bool open_ = false;
};

// Dimensions shared by every variable that agrees on them: a step or level dimension by its
// coordinate values, y and x by their length. Later different ones get "_2", "_3", ...
// A time axis as written: the steps as they stand, or dated steps as time since a date.
struct TimeAxis {
  std::vector<Word> values;
  std::string units, calendar;
  bool as_they_stand = true;
};

class Dims {
 public:
  Dims(NcOut& nc, const Template* like) : nc_(nc), like_(like) {}
  // A time (with `axis`) or level coordinate; `b` names it after the template's and gives its values.
  bool coord(const char* base, const std::vector<Word>& values, bool unlimited, int& dimid,
      const TimeAxis* axis = nullptr, const Borrowed* b = nullptr) {
    const std::string key = (b && b->used() ? b->name : "") + "|" + (axis ? axis->units + "|" + axis->calendar : "");
    auto& known = coords_[base];
    for (auto& [vals, k, id] : known)
      if (vals == values && k == key) {
        dimid = id;
        return true;
      }
    if (b && b->used()) return borrowed(*b, unlimited ? NC_UNLIMITED : values.size(), dimid, known, values, key);
    std::string name = numbered(base, known.size());
    int var = -1;
    const std::vector<Word>& written = axis ? axis->values : values;
    if (!nc_.ok(nc_def_dim(nc_.id(), name.c_str(), unlimited ? NC_UNLIMITED : values.size(), &dimid),
            "dimension " + name) ||
        !nc_.ok(nc_def_var(nc_.id(), name.c_str(), fits_int(written) ? NC_INT : NC_INT64, 1, &dimid, &var),
            "variable " + name))
      return false;
    if (axis ? !nc_.text_att(var, "standard_name", "time") ||
                   !nc_.text_att(var, "long_name", axis->as_they_stand ? "time step" : "time") ||
                   !nc_.text_att(var, "units", axis->units) || !nc_.text_att(var, "calendar", axis->calendar) ||
                   !nc_.text_att(var, "axis", "T")
             : !nc_.text_att(var, "long_name", "level") || !nc_.text_att(var, "axis", "Z"))
      return false;
    known.emplace_back(values, key, dimid);
    pending_.push_back({var, written});
    names_.push_back(name);
    return true;
  }
  bool sized(const char* base, Word length, int& dimid, const Borrowed* b = nullptr) {
    const std::string key = b && b->used() ? b->name : "";
    auto& known = sizes_[base];
    for (auto& [len, k, id] : known)
      if (len == length && k == key) {
        dimid = id;
        return true;
      }
    if (b && b->used()) {
      std::vector<std::tuple<std::vector<Word>, std::string, int>> unused;
      if (!borrowed(*b, static_cast<size_t>(length), dimid, unused, {}, key)) return false;
      known.emplace_back(length, key, dimid);
      return true;
    }
    std::string name = numbered(base, known.size());
    if (!nc_.ok(nc_def_dim(nc_.id(), name.c_str(), static_cast<size_t>(length), &dimid), "dimension " + name))
      return false;
    known.emplace_back(length, key, dimid);
    names_.push_back(name);
    return true;
  }
  bool taken(const std::string& name) const {
    for (const auto& n : names_)
      if (n == name) return true;
    return false;
  }
  // The coordinate values, once the definitions are complete.
  bool write_coords() {
    for (auto& [var, values] : pending_) {
      std::vector<long long> v(values.begin(), values.end());
      size_t start = 0, count = v.size();
      if (!nc_.ok(nc_put_vara_longlong(nc_.id(), var, &start, &count, v.data()), "coordinates")) return false;
    }
    std::string error;
    for (auto& [b, var, bounds] : borrowed_)
      if (!Template::write(*b, nc_.id(), var, bounds, error)) return nc_.failed(error);
    return true;
  }

 private:
  static std::string numbered(const char* base, std::size_t k) {
    return k == 0 ? std::string(base) : std::string(base) + "_" + std::to_string(k + 1);
  }
  // A dimension and coordinate of the template's name (numbered when a second one differs).
  bool borrowed(const Borrowed& b, size_t length, int& dimid,
      std::vector<std::tuple<std::vector<Word>, std::string, int>>& known, const std::vector<Word>& values,
      const std::string& key) {
    std::string name = b.name;
    for (int k = 2; taken(name); ++k) name = b.name + "_" + std::to_string(k);
    auto& copy = *copies_.emplace_back(std::make_unique<Borrowed>(b));
    copy.name = name;
    int var = -1, bounds = -1;
    std::string error;
    if (!nc_.ok(nc_def_dim(nc_.id(), name.c_str(), length, &dimid), "dimension " + name)) return false;
    if (!like_->define(copy, nc_.id(), dimid, var, bounds, error)) return nc_.failed(error);
    known.emplace_back(values, key, dimid);
    borrowed_.push_back({&copy, var, bounds});
    names_.push_back(name);
    if (bounds >= 0) names_.push_back(copy.bounds_name);
    return true;
  }
  NcOut& nc_;
  const Template* like_;
  std::map<std::string, std::vector<std::tuple<std::vector<Word>, std::string, int>>> coords_;
  std::map<std::string, std::vector<std::tuple<Word, std::string, int>>> sizes_;
  std::vector<std::pair<int, std::vector<Word>>> pending_;
  std::vector<std::unique_ptr<Borrowed>> copies_;
  std::vector<std::tuple<const Borrowed*, int, int>> borrowed_;
  std::vector<std::string> names_;
};

// "2026-12-20T08:30:00Z": the time of the history line.
std::string utc_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  char buf[32] = "unknown time";
  if (gmtime_r(&t, &tm)) std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The time axis of `steps`: as they stand, or dated steps as time since the first date (or
// --time-units) in the calendar of --calendar, else of the template, else the default.
bool time_axis(const Options& opt, const std::vector<Word>& steps, const std::string& template_calendar, TimeAxis& axis,
    std::string& error) {
  Calendar cal = Calendar::proleptic_gregorian;
  axis.calendar = !opt.calendar.empty()                                 ? opt.calendar
                  : opt.dated && calendar_named(template_calendar, cal) ? template_calendar
                                                                        : DEFAULT_CALENDAR;
  axis.as_they_stand = !opt.dated;
  axis.units = opt.time_units.empty() ? DEFAULT_TIME_UNITS : opt.time_units;
  if (!opt.dated) {
    axis.values = steps;
    return true;
  }
  calendar_named(axis.calendar, cal);
  std::vector<CivilTime> dates(steps.size());
  for (std::size_t k = 0; k < steps.size(); ++k)
    if (!step_date(steps[k], cal, dates[k])) {
      error = "step " + std::to_string(steps[k]) + " is not a date YYYYMMDDHH of the " + axis.calendar +
              " calendar (--steps=value writes the steps as they stand)";
      return false;
    }
  TimeUnits u;
  if (opt.time_units.empty() && !dates.empty()) {
    axis.units = "hours since " + date_text(dates[0]);
    u.seconds_per_unit = 3600, u.origin = dates[0];
  } else if (!parse_time_units(axis.units, cal, u, error)) {
    return false;
  }
  axis.values.clear();
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const Word seconds = seconds_of(cal, dates[k]) - seconds_of(cal, u.origin);
    if (seconds % u.seconds_per_unit != 0) {
      error = "step " + std::to_string(steps[k]) + " is not a whole number of " + axis.units;
      return false;
    }
    axis.values.push_back(seconds / u.seconds_per_unit);
  }
  return true;
}

// The command line, or a status for a wrong one (-1 when the run goes on).
int parse(int argc, char** argv, Options& opt) {
  Arguments args(argc, argv);
  std::vector<std::string> operands;
  for (std::string a; args.next(a);) {
    std::string v;
    if (a == "--help" || a == "-h") return print_help(HELP);
    if (a == "--version") return print_version("rec2nc");
    if (a == "--time-units") {
      if (!args.value(opt.time_units) || opt.time_units.empty())
        return usage_error("rec2nc", "--time-units needs CF units \"UNIT since DATE\"");
    } else if (a == "--calendar") {
      Calendar c;
      if (!args.value(opt.calendar) || !calendar_named(opt.calendar, c))
        return usage_error("rec2nc", "--calendar is one of the CF calendars " + std::string(CALENDAR_NAMES));
    } else if (a == "--steps") {
      if (!args.value(v) || (v != "value" && v != "date")) return usage_error("rec2nc", "--steps is value or date");
      opt.dated = v == "date";
    } else if (a == "--like") {
      if (!args.value(opt.like) || opt.like.empty()) return usage_error("rec2nc", "--like needs a netCDF file");
    } else if (a == "--cell-methods") {
      if (!args.value(opt.cell_methods) || opt.cell_methods.empty())
        return usage_error("rec2nc", "--cell-methods needs a text such as \"time: sum\"");
    } else if (a == "--deflate") {
      Word level = 0;
      if (!args.value(v) || !parse_word(v, level) || level < 1 || level > 9)
        return usage_error("rec2nc", "--deflate needs a level from 1 to 9");
      opt.deflate = static_cast<int>(level);
    } else if (a == "--name") {
      if (!args.value(v) || v.empty() || v.size() > 4) return usage_error("rec2nc", "--name needs 1 to 4 characters");
      v.resize(4, ' ');
      opt.name = nc4to8(v);
      opt.one_name = true;
    } else if (a.size() > 1 && a[0] == '-' && a != "--") {
      return usage_error("rec2nc", "unknown option " + a);
    } else if (a != "--") {
      operands.push_back(a);
    }
  }
  if (operands.size() != 2) return usage_error("rec2nc", "IN and OUT.nc are needed");
  if (!opt.time_units.empty()) {
    Calendar c = Calendar::proleptic_gregorian;
    TimeUnits u;
    std::string why;
    if (!opt.calendar.empty()) calendar_named(opt.calendar, c);
    if (!parse_time_units(opt.time_units, c, u, why)) return usage_error("rec2nc", "--time-units: " + why);
  }
  opt.in = operands[0];
  opt.out = operands[1];
  return -1;
}

int run(int argc, char** argv) {
  Options opt;
  if (int status = parse(argc, argv, opt); status >= 0) return status;
  const std::string in = opt.in, out = opt.out;
  const Refusal refuse(in);
  if (same_file(in, out)) return refuse("the output would replace the input");
  start_tools();
  std::string error;
  std::optional<recfile::Reader> reader;
  if (!open_record_file(in, reader, error)) return refuse("cannot open: " + error);

  // First pass: the labels, grouped by name, in file order.
  std::vector<Series> series;
  std::map<Word, std::size_t> by_name;
  Word pairs = 0, text = 0;
  for (std::size_t i = 0;; ++i) {
    const PairAt p = pair_at(*reader, i);
    if (p.status == PairStatus::end) break;
    ++pairs;
    if (!p.warning.empty()) emit_line(p.warning);
    if (p.status != PairStatus::read)
      return refuse("pair " + std::to_string(pairs) + " cannot be carried: " + describe(p.status));
    const Word* lab = p.label.words.data();
    if (is_text_kind(lab[KIND_WORD])) {
      ++text;
      continue;
    }
    if (opt.one_name && lab[NAME_WORD] != opt.name) continue;
    auto [it, added] = by_name.try_emplace(lab[NAME_WORD], series.size());
    if (added) {
      series.emplace_back();
      std::copy(lab, lab + LABEL_WORDS, series.back().label);
    }
    Series& s = series[it->second];
    const Word* first = s.label;
    if (!same_shape({lab, LABEL_WORDS}, {first, LABEL_WORDS}) || lab[DENSITY_WORD] != first[DENSITY_WORD])
      return refuse("pair " + std::to_string(pairs) + " (" + trimmed(name_chars(lab[NAME_WORD])) +
                    ") differs in kind, shape or density from the first pair of its name:\n" +
                    prtlab_label_line(std::span<const Word>(first, 8)) + "\n" +
                    prtlab_label_line(std::span<const Word>(lab, 8)));
    s.steps.push_back(lab[STEP_WORD]);
    s.levels.push_back(lab[LEVEL_WORD]);
  }
  if (series.empty())
    return refuse(
        opt.one_name ? "no numeric record named " + trimmed(name_chars(opt.name)) : "no numeric record to convert");
  for (auto& s : series)
    if (std::string why = make_sets(s); !why.empty()) return refuse(why);
  // cdo reads one time axis per file: a second one would be copied unsummed or skipped.
  for (const auto& s : series)
    if (s.set_steps != series[0].set_steps)
      return refuse(trimmed(name_chars(series[0].label[NAME_WORD])) + " and " +
                    trimmed(name_chars(s.label[NAME_WORD])) +
                    " have different steps, and a netCDF file holds one time axis; convert one name at a "
                    "time with --name");

  // What a template gives each name, and the time axis each name is written with.
  Template like;
  std::vector<LikePlan> plans(series.size());
  std::vector<TimeAxis> axes(series.size());
  if (!opt.like.empty() && !like.open(opt.like, error))
    return refuse("cannot open the template " + opt.like + ": " + error);
  for (std::size_t k = 0; k < series.size(); ++k) {
    const Series& s = series[k];
    if (!opt.like.empty()) {
      SeriesShape shape{trimmed(name_chars(s.label[NAME_WORD])), s.set_steps, s.set_levels, s.label[DIM1_WORD],
          s.label[DIM2_WORD], s.pair()};
      plans[k] = like.plan(shape);
      for (const auto& line : plans[k].mismatches)
        std::fprintf(stderr, "rec2nc: %s: %s\n", printable(opt.like).c_str(), printable(line).c_str());
    }
    if (!time_axis(opt, s.set_steps, plans[k].calendar, axes[k], error)) return refuse(error);
  }

  NcOut nc(out);
  if (!nc.create()) return 1;
  Dims dims(nc, &like);
  for (std::size_t k = 0; k < series.size(); ++k) {
    Series& s = series[k];
    const LikePlan& p = plans[k];
    int* d = s.dims;
    if (!dims.coord(DIM_STEP, s.set_steps, true, d[0], &axes[k], &p.time) ||
        !dims.coord(DIM_LEVEL, s.set_levels, false, d[1], nullptr, &p.level) ||
        !dims.sized(DIM_Y, s.label[DIM2_WORD], d[2], &p.y) ||
        !(s.pair() ? dims.sized(DIM_X_PAIR, 2 * s.label[DIM1_WORD], d[3])
                   : dims.sized(DIM_X, s.label[DIM1_WORD], d[3], &p.x)))
      return 1;
  }
  for (std::size_t k = 0; k < series.size(); ++k) {
    Series& s = series[k];
    const LikePlan& p = plans[k];
    std::string base = p.var >= 0 ? p.name : nc_name(name_chars(s.label[NAME_WORD])), name = base;
    int existing = -1;
    for (int n = 2; dims.taken(name) || nc_inq_varid(nc.id(), name.c_str(), &existing) == NC_NOERR; ++n)
      name = base + "_" + std::to_string(n);
    s.var = name;
    // Every value is written, so no fill value is declared: none can be taken for a missing one.
    if (!nc.ok(nc_def_var(nc.id(), name.c_str(), NC_DOUBLE, 4, s.dims, &s.varid), "variable " + name) ||
        !nc.ok(nc_def_var_fill(nc.id(), s.varid, NC_NOFILL, nullptr), "variable " + name) ||
        (opt.deflate && !nc.ok(nc_def_var_deflate(nc.id(), s.varid, 1, 1, opt.deflate), "variable " + name)) ||
        (p.var >= 0 && !like.copy_variable_attributes(p.var, nc.id(), s.varid, opt.cell_methods, error) &&
            !nc.failed(error)) ||
        (p.var < 0 && !opt.cell_methods.empty() && !nc.text_att(s.varid, "cell_methods", opt.cell_methods)) ||
        (nc_inq_attid(nc.id(), s.varid, "long_name", &existing) != NC_NOERR &&
            !nc.text_att(s.varid, "long_name", trimmed(name_chars(s.label[NAME_WORD])))) ||
        !nc.text_att(s.varid, ATT_KIND, name_chars(s.label[KIND_WORD])) ||
        !nc.text_att(s.varid, ATT_NAME, name_chars(s.label[NAME_WORD])) ||
        !nc.int_att(s.varid, ATT_WORD7, s.label[SHAPE_WORD]) ||
        !nc.int_att(s.varid, ATT_DENSITY, s.label[DENSITY_WORD]))
      return 1;
  }
  const std::string history = utc_now() + ": " + command_line(argc, argv);
  int existing = -1;
  if ((opt.like.empty() ? !nc.text_att(NC_GLOBAL, "history", history)
                        : !like.copy_global_attributes(nc.id(), history, error) && !nc.failed(error)) ||
      (nc_inq_attid(nc.id(), NC_GLOBAL, "Conventions", &existing) != NC_NOERR &&
          !nc.text_att(NC_GLOBAL, "Conventions", "CF-1.8")) ||
      (nc_inq_attid(nc.id(), NC_GLOBAL, "source", &existing) != NC_NOERR &&
          !nc.text_att(NC_GLOBAL, "source", "record file " + in)) ||
      !nc.ok(nc_enddef(nc.id()), "definitions") || !dims.write_coords())
    return 1;

  // Second pass: the fields, each into storage sized from its label.
  std::vector<double> field;
  for (std::size_t i = 0; i < reader->size(); ++i) {
    const recfile::PairInfo& info = reader->pair(i);
    const Word* lab = info.label.words.data();
    if (is_text_kind(lab[KIND_WORD]) || (opt.one_name && lab[NAME_WORD] != opt.name)) continue;
    auto it = by_name.find(lab[NAME_WORD]);
    field.resize(static_cast<std::size_t>(info.values));
    if (it == by_name.end() || !reader->read(i, field)) return refuse("the file changed while it was read");
    Series& s = series[it->second];
    const std::size_t nlev = s.set_levels.size();
    const auto r = static_cast<std::size_t>(s.written++);
    size_t start[4] = {r / nlev, r % nlev, 0, 0};
    size_t count[4] = {
        1, 1, static_cast<size_t>(s.label[DIM2_WORD]), static_cast<size_t>(s.label[DIM1_WORD]) * (s.pair() ? 2 : 1)};
    if (!nc.ok(nc_put_vara_double(nc.id(), s.varid, start, count, field.data()), "values of " + s.var)) return 1;
  }
  reader.reset();
  if (!nc.close()) return 1;

  for (const auto& s : series) {
    ListingLine l;
    l.text("rec2nc: ")
        .text(s.var)
        .text(": ")
        .text(std::to_string(s.set_steps.size()))
        .text(" sets of ")
        .text(std::to_string(s.set_levels.size()))
        .text(" levels, ")
        .text(std::to_string(s.label[DIM1_WORD]))
        .text(" x ")
        .text(std::to_string(s.label[DIM2_WORD]))
        .text(s.pair() ? " pairs" : " values")
        .text(", density ")
        .text(std::to_string(s.label[DENSITY_WORD]));
    emit_line(l);
  }
  if (text) emit_line("rec2nc: " + std::to_string(text) + " text record" + (text == 1 ? "" : "s") + " dropped");
  if (series.size() > 1) emit_line("rec2nc: the order of the pairs between variables is not kept");
  return 0;
}

}  // namespace
}  // namespace korvan::inspect

int main(int argc, char** argv) {
  korvan::inspect::exit_on_allocation_failure("rec2nc");
  korvan::catch_termination_signals();
  korvan::inspect::take_sync_setting();
  const int status = korvan::inspect::run(argc, argv);
  if (korvan::inspect::g_unsound_library) {
    korvan::close_record_files();
    std::fflush(nullptr);
    _exit(status);
  }
  korvan::stop_run(status);
}
