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
#include <sys/stat.h>

#include <unistd.h>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "format/kinds.h"
#include "format/labellines.h"
#include "format/layout.h"
#include "inspect/cftime.h"
#include "inspect/cli.h"
#include "inspect/ncdims.h"
#include "inspect/ncnames.h"
#include "inspect/nctemplate.h"
#include "inspect/ncwriter.h"
#include "inspect/recfile.h"
#include "inspect/recseries.h"
#include "inspect/toolsetup.h"
#include "platform/listing.h"
#include "platform/process.h"
#include "platform/units.h"
#include "termination/ending.h"

namespace korvan::inspect {
namespace {

constexpr const char* HELP =
    "usage: rec2nc [options] IN OUT.nc\n"
    "       rec2nc --help | --version\n"
    "Writes the record file IN as the CF netCDF-4 file OUT.nc: one variable (time, level, y, x)\n"
    "per variable name, double or as --like has it, the steps as the times (dates where they\n"
    "are all dates YYYYMMDDHH) and the levels as the level coordinate. NaN marks missing points:\n"
    "declared as _FillValue, or replaced by the template's _FillValue.\n"
    "\n"
    "  --like T.nc      take from the netCDF file T.nc what a record file cannot hold, where it\n"
    "                   matches: the names, units and coordinates of lat/lon (with bounds), of\n"
    "                   the level and of the time, the variable's full name and attributes, the\n"
    "                   global attributes and the history; a part that does not match is named\n"
    "                   on standard error and written as without --like; the variable's\n"
    "                   type, and no time or level dimension its variable lacks where one step\n"
    "                   or level fills it\n"
    "  --type f4|f8     the variable's type: float or double\n"
    "  --pack-like      pack the values as the template's variable is packed (scale_factor,\n"
    "                   add_offset, its integer type); a value beyond its range is refused\n"
    "  --steps value    the steps are the time coordinate's values as they stand (the default\n"
    "                   unless every step is a date YYYYMMDDHH)\n"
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
  std::string in, out, like, cell_methods;
  TimeChoice time;  // --steps, --time-units, --calendar
  int deflate = 0;
  NameChoice names;  // --name
  int type = 0;      // --type: NC_FLOAT or NC_DOUBLE; 0: the template's, else double
  bool pack_like = false;
};

// A netCDF name for a record name: characters other than letters, digits and "_.-+@" become
// "_", and a name that does not begin with a letter, a digit or "_" gets a "v" in front.
std::string nc_name(Word record_name) {
  std::string s = name_text(record_name);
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

std::string command_line(int argc, char** argv) {
  std::string s = "rec2nc";
  for (int i = 1; i < argc; ++i) s += std::string(" ") + argv[i];
  return s;
}

// "2026-12-20T08:30:00Z": the time of the history line.
std::string utc_now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  char buf[32] = "unknown time";
  if (gmtime_r(&t, &tm)) std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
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
      if (!args.value(opt.time.units) || opt.time.units.empty())
        return usage_error("rec2nc", "--time-units needs CF units \"UNIT since DATE\"");
    } else if (a == "--calendar") {
      Calendar c;
      const bool given = args.value(opt.time.calendar);
      if (!given || !calendar_named(opt.time.calendar, c))
        return value_error(
            "rec2nc", a, given, opt.time.calendar, "one of the CF calendars " + std::string(CALENDAR_NAMES));
    } else if (a == "--steps") {
      const bool given = args.value(v);
      if (!given || (v != "value" && v != "date")) return value_error("rec2nc", a, given, v, "value or date");
      opt.time.dated = v == "date";
      opt.time.given = true;
    } else if (a == "--like") {
      if (!args.value(opt.like) || opt.like.empty()) return usage_error("rec2nc", "--like needs a netCDF file");
    } else if (a == "--cell-methods") {
      if (!args.value(opt.cell_methods) || opt.cell_methods.empty())
        return usage_error("rec2nc", "--cell-methods needs a text such as \"time: sum\"");
    } else if (a == "--deflate") {
      Word level = 0;
      const bool given = args.value(v);
      if (!given || !parse_word(v, level) || level < 1 || level > 9)
        return value_error("rec2nc", a, given, v, "a level from 1 to 9");
      opt.deflate = static_cast<int>(level);
    } else if (a == "--type") {
      const bool given = args.value(v);
      if (!given || (v != "f4" && v != "f8")) return value_error("rec2nc", a, given, v, "f4 or f8");
      opt.type = v == "f4" ? NC_FLOAT : NC_DOUBLE;
    } else if (a == "--pack-like") {
      opt.pack_like = true;
    } else if (a == "--name") {
      if (!args.value(v) || v.empty() || v.size() > 4) return usage_error("rec2nc", "--name needs 1 to 4 characters");
      v.resize(4, ' ');
      opt.names.name = name_word(v);
      opt.names.one = true;
    } else if (a.size() > 1 && a[0] == '-' && a != "--") {
      return usage_error("rec2nc", "unknown option " + a);
    } else if (lone_dash_without_file(a)) {
      return usage_error("rec2nc", "-: no such option, and no file of that name");
    } else if (a != "--") {
      operands.push_back(a);
    }
  }
  if (operands.size() != 2) return usage_error("rec2nc", "IN and OUT.nc are needed");
  if (opt.pack_like && opt.like.empty()) return usage_error("rec2nc", "--pack-like packs as the --like template does");
  if (opt.pack_like && opt.type) return usage_error("rec2nc", "--pack-like and --type contradict each other");
  if (!opt.time.units.empty()) {
    Calendar c = Calendar::proleptic_gregorian;
    TimeUnits u;
    std::string why;
    if (!opt.time.calendar.empty()) calendar_named(opt.time.calendar, c);
    if (!parse_time_units(opt.time.units, c, u, why)) return usage_error("rec2nc", "--time-units: " + why);
  }
  opt.in = operands[0];
  opt.out = operands[1];
  return -1;
}

// What a template gives each name (its mismatches named on standard error), and the time
// axis each name is written with. Empty, or why the run is refused.
std::string plan_series(const Options& opt, const SeriesSet& set, Template& like, std::vector<LikePlan>& plans,
    std::vector<TimeAxis>& axes) {
  std::string error;
  plans.assign(set.series.size(), {});
  axes.assign(set.series.size(), {});
  if (!opt.like.empty() && !like.open(opt.like, error)) return "cannot open the template " + opt.like + ": " + error;
  for (std::size_t k = 0; k < set.series.size(); ++k) {
    const Series& s = set.series[k];
    if (!opt.like.empty()) {
      SeriesShape shape{
          name_text(s.label[NAME_WORD]), s.set_steps, s.set_levels, s.label[DIM1_WORD], s.label[DIM2_WORD], s.pair()};
      plans[k] = like.plan(shape);
      for (const auto& line : plans[k].mismatches)
        std::fprintf(stderr, "rec2nc: %s: %s\n", printable(opt.like).c_str(), printable(line).c_str());
    }
    if (!time_axis(opt.time, s.set_steps, plans[k].calendar, axes[k], error)) return error;
    if (!axes[k].notice.empty())
      std::fprintf(stderr, "rec2nc: %s: %s\n", printable(opt.in).c_str(), axes[k].notice.c_str());
  }
  return {};
}

// The dimensions of each series' variable: time, level, y, x (or x_pair); time and level
// left out where the form leaves them out.
bool define_dimensions(
    SeriesSet& set, const std::vector<LikePlan>& plans, const std::vector<TimeAxis>& axes, Dims& dims) {
  for (std::size_t k = 0; k < set.series.size(); ++k) {
    Series& s = set.series[k];
    const LikePlan& p = plans[k];
    int* d = s.dims;
    int n = 0;
    if ((s.form.time_dim && !dims.coord(DIM_STEP, s.set_steps, true, d[n++], &axes[k], &p.time)) ||
        (s.form.level_dim && !dims.coord(DIM_LEVEL, s.set_levels, false, d[n++], nullptr, &p.level)) ||
        !dims.sized(DIM_Y, s.label[DIM2_WORD], d[n++], &p.y) ||
        !(s.pair() ? dims.sized(DIM_X_PAIR, 2 * s.label[DIM1_WORD], d[n++])
                   : dims.sized(DIM_X, s.label[DIM1_WORD], d[n++], &p.x)))
      return false;
    s.ndims = n;
  }
  return true;
}

// The range of a packed integer type, and its name; false for a type that is no integer.
bool packed_range(int type, StoredForm& f) {
  struct Range {
    int type;
    const char* name;
    double lowest, highest;
  };
  static const Range ranges[] = {{NC_BYTE, "int8", -128, 127}, {NC_UBYTE, "uint8", 0, 255},
      {NC_SHORT, "int16", -32768, 32767}, {NC_USHORT, "uint16", 0, 65535},
      {NC_INT, "int32", -2147483648.0, 2147483647.0}, {NC_UINT, "uint32", 0, 4294967295.0}};
  for (const Range& r : ranges)
    if (r.type == type) {
      f.lowest = r.lowest, f.highest = r.highest, f.packed_type = r.name;
      return true;
    }
  return false;
}

// How each series is stored: the type of its variable, its dimensions, its fill value and
// packing, from the template's variable where one matched. Empty, or why the run is refused.
std::string choose_forms(
    const Options& opt, SeriesSet& set, const std::vector<LikePlan>& plans, std::vector<int>& types) {
  types.assign(set.series.size(), NC_DOUBLE);
  for (std::size_t k = 0; k < set.series.size(); ++k) {
    Series& s = set.series[k];
    const VariableForm& t = plans[k].form;
    StoredForm& f = s.form;
    int& type = types[k];
    if (plans[k].var < 0) {
      if (opt.pack_like) return name_text(s.label[NAME_WORD]) + " has no variable in the template to be packed like";
      type = opt.type ? opt.type : NC_DOUBLE;
      continue;
    }
    // A dimension the template's variable does not have is left out where one step or level fills it.
    f.time_dim = t.time_dim || s.set_steps.size() > 1;
    f.level_dim = t.level_dim || s.set_levels.size() > 1;
    if (opt.pack_like) {
      if (!t.packed || !packed_range(t.type, f))
        return plans[k].name + " of " + opt.like + " is not packed into whole numbers by scale_factor and add_offset";
      if (t.scale == 0) return plans[k].name + " of " + opt.like + " has a scale_factor of 0";
      type = t.type;
      f.packed = true, f.scale = t.scale, f.offset = t.offset;
      f.fill_is_nan = !t.has_fill && !t.has_missing;
      f.fill = t.has_fill ? t.fill : t.missing;
      continue;
    }
    // Unpacked: the type a reader of the template gets its values in, unless --type says.
    const int unpacked = t.packed ? t.unpacked_type : t.type;
    type = opt.type ? opt.type : unpacked == NC_FLOAT ? NC_FLOAT : NC_DOUBLE;
    // The template's fill value is the missing points' value where it is one of the values
    // (not a packed code).
    if (!t.packed && (t.has_fill || t.has_missing)) {
      f.fill_is_nan = false;
      f.fill = t.has_fill ? t.fill : t.missing;
    }
  }
  return {};
}

// The missing points' declaration: _FillValue, and missing_value where the template has it
// (or has it alone), both of the variable's type; NaN itself without a template's value.
bool declare_missing(const Series& s, const VariableForm& t, int type, NcWriter& nc) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double fill = s.form.fill_is_nan ? nan : s.form.fill;
  const bool missing = !s.form.fill_is_nan && t.has_missing;
  const double missing_value = t.missing;
  return nc.ok(nc_put_att_double(nc.id(), s.varid, "_FillValue", type, 1, &fill), "_FillValue of " + s.var) &&
         (!missing || nc.ok(nc_put_att_double(nc.id(), s.varid, "missing_value", type, 1, &missing_value),
                          "missing_value of " + s.var));
}

// Each series' variable, named after the template's or its record name (numbered when the
// name is taken), with its attributes.
bool define_variables(const Options& opt, SeriesSet& set, const std::vector<LikePlan>& plans,
    const std::vector<int>& types, const std::vector<TimeAxis>& axes, const Template& like, const Dims& dims,
    NcWriter& nc) {
  std::string error;
  for (std::size_t k = 0; k < set.series.size(); ++k) {
    Series& s = set.series[k];
    const LikePlan& p = plans[k];
    std::string base = p.var >= 0 ? p.name : nc_name(s.label[NAME_WORD]), name = base;
    int existing = -1;
    for (int n = 2; dims.taken(name) || nc_inq_varid(nc.id(), name.c_str(), &existing) == NC_NOERR; ++n)
      name = base + "_" + std::to_string(n);
    s.var = name;
    // Every value is written: the fill value declared is that of the missing points only.
    if (!nc.ok(nc_def_var(nc.id(), name.c_str(), types[k], s.ndims, s.dims, &s.varid), "variable " + name) ||
        !nc.ok(nc_def_var_fill(nc.id(), s.varid, NC_NOFILL, nullptr), "variable " + name) ||
        !declare_missing(s, p.form, types[k], nc) ||
        (opt.deflate && !nc.ok(nc_def_var_deflate(nc.id(), s.varid, 1, 1, opt.deflate), "variable " + name)) ||
        (p.var >= 0 && !like.copy_variable_attributes(p.var, nc.id(), s.varid, opt.cell_methods, error) &&
            !nc.failed(error)) ||
        (s.form.packed && !like.copy_packing(p.var, nc.id(), s.varid, error) && !nc.failed(error)) ||
        (p.var < 0 && !opt.cell_methods.empty() && !nc.text_att(s.varid, "cell_methods", opt.cell_methods)) ||
        !nc.text_att(s.varid, ATT_KIND, name_chars(s.label[KIND_WORD])) ||
        !nc.text_att(s.varid, ATT_NAME, name_chars(s.label[NAME_WORD])) ||
        !nc.int_att(s.varid, ATT_WORD7, s.label[SHAPE_WORD]) ||
        !nc.int_att(s.varid, ATT_DENSITY, s.label[DENSITY_WORD]) ||
        (s.form.time_dim && !axes[k].as_they_stand && !nc.text_att(s.varid, ATT_STEPS, "date")))
      return false;
  }
  return true;
}

// The global attributes: the template's (with the history line added) or a history of its
// own, Conventions and source where the template gives none.
bool define_globals(const Options& opt, const std::string& history, const Template& like, NcWriter& nc) {
  std::string error;
  int existing = -1;
  return (opt.like.empty() ? nc.text_att(NC_GLOBAL, "history", history)
                           : like.copy_global_attributes(nc.id(), history, error) || nc.failed(error)) &&
         (nc_inq_attid(nc.id(), NC_GLOBAL, "Conventions", &existing) == NC_NOERR ||
             nc.text_att(NC_GLOBAL, "Conventions", "CF-1.8")) &&
         (nc_inq_attid(nc.id(), NC_GLOBAL, "source", &existing) == NC_NOERR ||
             nc.text_att(NC_GLOBAL, "source", "record file " + opt.in));
}

// The closing lines on the listing: one per variable, the text records dropped, the order lost.
void report(const SeriesSet& set) {
  for (const auto& s : set.series) {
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
  const Word text = set.text;
  if (text) emit_line("rec2nc: " + std::to_string(text) + " text record" + (text == 1 ? "" : "s") + " dropped");
  if (set.series.size() > 1) emit_line("rec2nc: the order of the pairs between variables is not kept");
}

// Once, when a series is beyond korvan's capacities: what korvan needs to sum it.
void say_over_capacity(const Options& opt, const SeriesSet& set) {
  Word values = 0, levels = 0;
  for (const auto& s : set.series) {
    Word n = 0;
    if (value_count({s.label, LABEL_WORDS}, n)) values = std::max(values, n);
    levels = std::max(levels, static_cast<Word>(s.set_levels.size()));
  }
  if (const std::string note = over_capacity_note(values, levels); !note.empty())
    std::fprintf(stderr, "rec2nc: %s: %s\n", printable(opt.in).c_str(), note.c_str());
}

// The exit status, and whether the netCDF library was left unsound (ncwriter.h).
struct Outcome {
  int status = 0;
  bool unsound = false;
};

// The closing line's figures: the sets (of the one time axis), every value written, the input's bytes.
void finish_progress(Progress& progress, const SeriesSet& set, std::uint64_t bytes) {
  std::uint64_t values = 0;
  for (const auto& s : set.series)
    values += s.set_steps.size() * s.set_levels.size() * static_cast<std::uint64_t>(s.label[DIM1_WORD]) *
              static_cast<std::uint64_t>(s.label[DIM2_WORD]) * (s.pair() ? 2 : 1);
  progress.finish(set.series.empty() ? 0 : set.series[0].set_steps.size(), values, bytes);
}

int convert(const Options& opt, const std::string& history, NcWriter& nc, ProgressMode mode) {
  const Refusal refuse(opt.in);
  if (same_file(opt.in, opt.out)) return refuse("the output would replace the input");
  start_tools();
  std::string error;
  std::optional<recfile::Reader> reader;
  if (refuse_wrong_file("rec2nc", opt.in)) return 1;
  if (!open_record_file(opt.in, reader, error)) return refuse("cannot open: " + error);
  SeriesSet set;
  if (std::string why = read_series(*reader, opt.names, set); !why.empty()) return refuse(why);
  Template like;
  std::vector<LikePlan> plans;
  std::vector<TimeAxis> axes;
  if (std::string why = plan_series(opt, set, like, plans, axes); !why.empty()) return refuse(why);
  std::vector<int> types;
  if (std::string why = choose_forms(opt, set, plans, types); !why.empty()) return refuse(why);
  say_over_capacity(opt, set);

  if (!nc.create()) return 1;
  Dims dims(nc, &like);
  if (!define_dimensions(set, plans, axes, dims) || !define_variables(opt, set, plans, types, axes, like, dims, nc) ||
      !define_globals(opt, history, like, nc) || !nc.ok(nc_enddef(nc.id()), "definitions") || !dims.write_coords())
    return 1;
  std::string why;
  struct stat st;
  const std::uint64_t bytes = ::stat(opt.in.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  Progress progress(mode, "rec2nc", opt.in, bytes);
  switch (write_fields(*reader, opt.names, set, nc, progress, why)) {
    case FieldsWritten::all: break;
    case FieldsWritten::unreadable: return refuse(why);
    case FieldsWritten::failed: return 1;
  }
  reader.reset();
  if (!nc.close()) return 1;
  progress.erase();
  report(set);
  finish_progress(progress, set, bytes);
  return 0;
}

Outcome run(int argc, char** argv, ProgressMode mode) {
  Options opt;
  if (int status = parse(argc, argv, opt); status >= 0) return {status, false};
  NcWriter nc(opt.out);
  const int status = convert(opt, utc_now() + ": " + command_line(argc, argv), nc, mode);
  return {status, nc.unsound()};
}

}  // namespace
}  // namespace korvan::inspect

int main(int argc, char** argv) {
  korvan::inspect::exit_on_allocation_failure("rec2nc");
  korvan::catch_termination_signals("rec2nc");
  // Past the file size limit a write fails with EFBIG: the failure line names the output and
  // the tool ends with status 1, as for a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  korvan::inspect::take_sync_setting();
  const korvan::ProgressMode progress = korvan::inspect::take_progress_setting("rec2nc");
  const auto [status, unsound] = korvan::inspect::run(argc, argv, progress);
  if (unsound) {
    korvan::close_record_files();
    std::fflush(nullptr);
    _exit(status);
  }
  korvan::stop_run(status);
}
