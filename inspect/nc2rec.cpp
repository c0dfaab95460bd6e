// nc2rec: a record file from one netCDF variable.
//
//   nc2rec [--steps date|index|value] [--density D] [--fill VALUE] [--max-output BYTES]
//          [--max-memory MIB] [--max-seconds S] IN.nc VAR OUT [D]
//
// The time, level, y and x dimensions of VAR are told apart by the CF attributes of their
// coordinates (ncread.h); the steps are the times as dates YYYYMMDDHH in the file's calendar
// (cftime.h), their numbers or their whole-number values, the levels the level coordinate's
// whole-number values. Values
// are unpacked by scale_factor and add_offset; a missing value (_FillValue, missing_value,
// outside valid_min/valid_max/valid_range) ends the run unless --fill names its value. The
// pairs are packed set by set by recpk2, so a density above 4 is lowered to 4, and written
// whole or not at all by the record-file Writer, fields of any size the records hold. The
// netCDF library reads the file in a child process under memory and CPU-time limits
// (ncchild.h): a file that crashes or hangs it is refused like any other.
// Exit status: 0 written, 1 refused or failed (the output removed), 2 wrong command line.
#include <netcdf.h>
#include <sys/stat.h>

#include <unistd.h>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "format/filekind.h"
#include "format/kinds.h"
#include "format/label.h"
#include "format/layout.h"
#include "format/measure.h"
#include "inspect/cftime.h"
#include "inspect/cli.h"
#include "inspect/ncchild.h"
#include "inspect/ncextent.h"
#include "inspect/ncread.h"
#include "inspect/recfile.h"
#include "inspect/toolsetup.h"
#include "packing/core.h"
#include "platform/listing.h"
#include "platform/process.h"
#include "platform/units.h"
#include "recfile/writer.h"
#include "termination/ending.h"

namespace korvan::inspect {
namespace {

constexpr const char* HELP =
    "usage: nc2rec [options] IN.nc VAR OUT [DENSITY]\n"
    "       nc2rec --help | --version\n"
    "Writes the netCDF variable VAR of IN.nc as the record file OUT: one record pair per\n"
    "step and level. VAR is (time, level, y, x), (time, y, x), (level, y, x) or (y, x), its\n"
    "axes told apart by the attributes axis, standard_name, positive and units of their\n"
    "coordinates; levels are the level coordinate's whole-number values as they stand.\n"
    "\n"
    "  --steps date       each time as the date YYYYMMDDHH, in the file's calendar (standard,\n"
    "                     proleptic_gregorian, julian, noleap, all_leap, 360_day and their\n"
    "                     other names); a time off the whole hour is refused\n"
    "  --steps index      the times' numbers 1, 2, 3...\n"
    "  --steps value      the time coordinate's values as they stand, whole numbers only\n"
    "                     (default: the steps of a record file that went through rec2nc and\n"
    "                     cdo or NCO come back unchanged, which no other choice can promise)\n"
    "  --density D        packing density -32 to 32 (default: the record_density attribute, or 1)\n"
    "  --fill VALUE       write missing values as VALUE instead of refusing the field\n"
    "  --max-output BYTES the largest record file written (default: 128 times the input's\n"
    "                     size plus 1 MiB)\n"
    "  --max-memory MIB   memory the netCDF library may take reading IN.nc (default 2048; 0: no limit)\n"
    "  --max-seconds S    CPU time it may take (default 5 plus 1 per MB of IN.nc; 0: no limit)\n"
    "  --help, -h         this text\n"
    "  --version          the version\n"
    "\n"
    "Exit status 0 when OUT is written, 1 when the input is refused or OUT cannot be written\n"
    "(an old OUT is left as it was), 2 for a wrong command line. A file that crashes the\n"
    "netCDF library or exceeds the limits is refused with exit status 1. The manual page:\n"
    "man nc2rec.\n";

struct Source {
  int id = -1;
  ~Source() {
    if (id >= 0) nc_close(id);
  }
};

// The reason may quote names from the file: escaped as well.
int fail(const std::string& in, const std::string& why) {
  std::fprintf(stderr, "nc2rec: %s: %s\n", printable(in).c_str(), printable(why).c_str());
  return 1;
}

// What the reading child sends: the layout once, then the fields in order.
constexpr const char* GARBLED = "the reading process sent what it cannot have read";
constexpr char FRAME_NOTE = 'N', FRAME_LAYOUT = 'L', FRAME_FIELD = 'F', FRAME_ERROR = 'E', FRAME_DONE = 'D';

// The steps of v as `form` (date, index or value) asks; false with the reason and the other
// choices.
bool choose_steps(NcVariable& v, const std::string& form, std::string& error) {
  if (v.time_dim < 0 || v.times.empty()) return true;  // no time coordinate: 1, 2, 3... or 0
  // By default the values as they stand, but dates where the axis holds dates (cdo's absolute
  // axis) or rec2nc wrote dates.
  const bool dates = v.dated_steps || absolute_time_units(v.time_units);
  const std::string f = !form.empty() ? form : dates ? "date" : "value";
  if (f == "index") {
    for (std::size_t k = 0; k < v.steps.size(); ++k) v.steps[k] = static_cast<Word>(k + 1);
  } else if (f == "date") {
    if (!date_steps(v.times, v.time_units, v.calendar, v.steps, error)) {
      error = "the time axis cannot be dated: " + error + "; --steps=index numbers the times, --steps=value " +
              "takes whole-number values as they stand";
      return false;
    }
  } else if (!v.step_error.empty()) {
    error = v.step_error;
    for (std::size_t k = 0; k < v.times.size(); ++k)
      if (std::trunc(v.times[k]) != v.times[k]) {
        char value[32];
        std::snprintf(value, sizeof value, "%.17g", v.times[k]);
        error = "time " + std::to_string(k + 1) + " of " + std::to_string(v.times.size()) + " is " + value +
                ", not a whole number as a record step must be";
        break;
      }
    error += "; --steps=date writes the times as dates YYYYMMDDHH, --steps=index as 1, 2, 3...";
    return false;
  }
  return true;
}

// The points of v marked missing and where the first of them lies, counted over every field.
struct Missing {
  std::size_t points = 0;
  std::size_t first_k = 0, first_i = 0;
  void add(std::size_t n, std::size_t k, std::size_t i) {
    if (n && !points) first_k = k, first_i = i;
    points += n;
  }
};

// The line for the missing points of v: written as NaN at density 0 or 1 (`refused` false),
// or the refusal of a density whose codes cannot hold NaN.
std::string missing_line(const NcVariable& v, const Missing& m, Word density, bool refused) {
  const std::size_t total = v.values * v.steps.size() * v.levels.size();
  std::string line = v.name + ": " + std::to_string(m.points) + " of " + std::to_string(total) +
                     (total == 1 ? " point" : " points") + (m.points == 1 ? " is" : " are") +
                     " missing (_FillValue, missing_value or outside the valid range";
  if (!refused) return line + "): written as NaN";
  return line + "; the first at step " + std::to_string(v.steps[m.first_k]) + ", level " +
         std::to_string(v.levels[m.first_i]) + "): density " + std::to_string(density) +
         " cannot hold them; --fill=VALUE writes them as VALUE, density 1 as NaN";
}

// The child's half: the file opened and read through the netCDF library. Missing points are
// NaN unless --fill names their value; a density whose codes cannot hold NaN is refused
// after every field was counted, naming how many points are missing.
int read_in_child(FrameWriter& frames, const std::string& in, const std::string& varname, const NcLimits& limits,
    const double* fill, const std::string& steps_form, const Word* density_given) {
  Source src;
  if (int rc = nc_open(in.c_str(), NC_NOWRITE, &src.id); rc != NC_NOERR) {
    src.id = -1;
    frames.put(FRAME_ERROR, with_memory_limit(nc_strerror(rc)));
    return 1;
  }
  static NcVariable v;
  std::string error;
  if (!open_variable(src.id, varname, limits, v, error)) {
    frames.put(FRAME_ERROR, with_memory_limit(error));
    return 1;
  }
  if (!choose_steps(v, steps_form, error)) {
    frames.put(FRAME_ERROR, error);
    return 1;
  }
  for (const auto& note : v.notes) frames.put(FRAME_NOTE, note);
  std::vector<double> field(v.values);
  if (v.north_first)
    frames.put(FRAME_NOTE, "latitude runs from north to south: recinfo --png --north-first draws it north up");
  const Word density = density_given ? *density_given : v.density;
  const bool holds_nan = density >= -1 && density <= 1;
  Packer layout;
  layout.text(v.kind).text(v.record_name).i64(v.word7).i64(v.density).u64(v.nx).u64(v.ny).u64(v.values);
  layout.u64(v.steps.size()).raw(v.steps.data(), v.steps.size() * sizeof(Word));
  layout.u64(v.levels.size()).raw(v.levels.data(), v.levels.size() * sizeof(Word));
  if (!frames.put(FRAME_LAYOUT, layout.bytes())) return 1;
  Missing missing;
  for (std::size_t k = 0; k < v.steps.size(); ++k)
    for (std::size_t i = 0; i < v.levels.size(); ++i) {
      std::size_t n = 0;
      if (!read_field(v, k, i, field.data(), fill, n, error)) {
        frames.put(FRAME_ERROR, with_memory_limit(error));
        return 1;
      }
      missing.add(fill ? 0 : n, k, i);
      if (!holds_nan && missing.points) continue;  // counted on, to name them all
      if (!frames.put(
              FRAME_FIELD, std::string_view(reinterpret_cast<const char*>(field.data()), v.values * sizeof(double))))
        return 1;
    }
  if (missing.points) {
    if (!holds_nan) {
      frames.put(FRAME_ERROR, missing_line(v, missing, density, true));
      return 1;
    }
    frames.put(FRAME_NOTE, missing_line(v, missing, density, false));
  }
  return frames.put(FRAME_DONE) ? 0 : 1;
}

// The layout as the parent needs it.
struct Layout {
  std::string kind, record_name;
  std::int64_t word7 = 0, density = 1;
  std::uint64_t nx = 0, ny = 0, values = 0;
  std::vector<Word> steps, levels;
};

bool unpack_words(Unpacker& in, std::vector<Word>& words) {
  std::uint64_t n = 0;
  if (!in.u64(n) || n > (std::uint64_t{1} << 27)) return false;
  words.resize(static_cast<std::size_t>(n));
  return in.raw(words.data(), words.size() * sizeof(Word));
}

bool unpack_layout(const std::string& bytes, Layout& l) {
  Unpacker in(bytes);
  return in.text(l.kind) && in.text(l.record_name) && in.i64(l.word7) && in.i64(l.density) && in.u64(l.nx) &&
         in.u64(l.ny) && in.u64(l.values) && unpack_words(in, l.steps) && unpack_words(in, l.levels) && in.done() &&
         l.kind.size() == 4 && l.record_name.size() == 4 && l.values >= 1 && l.values <= MAX_RECORD_VALUES;
}

// A record file, GRIB or text given as IN.nc is named for what it is, before the netCDF
// library calls it a file of unknown format.
bool refuse_wrong_input(const std::string& in) {
  const std::optional<FileKind> kind = file_kind_of(in);
  const std::string line = kind ? wrong_file_line("nc2rec", in, *kind, FileKind::netcdf_classic) : "";
  if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
  return !line.empty();
}

bool parse_double(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size();
}

// The command line as the run takes it.
struct Options {
  std::string steps_form;
  Word density = 1;
  bool density_given = false, fill_given = false;
  double fill = 0, max_output = -1;
  ChildLimits child_limits;
  bool seconds_given = false;
  std::string in, varname, out;
};

// The options and operands into `opt`: -1 to go on, or the exit status of a help, a version
// or a wrong command line.
int parse(int argc, char** argv, Options& opt) {
  Arguments args(argc, argv);
  std::vector<std::string> operands;
  for (std::string a; args.next(a);) {
    std::string v;
    if (a == "--help" || a == "-h") return print_help(HELP);
    if (a == "--version") return print_version("nc2rec");
    const bool has_value = a.size() > 2 && a[0] == '-' && a[1] == '-' && a != "--help" && args.value(v);
    auto refuse = [&](const std::string& is_not) { return value_error("nc2rec", a, has_value, v, is_not); };
    if (a == "--steps") {
      if (!has_value || (v != "date" && v != "index" && v != "value")) return refuse("date, index or value");
      opt.steps_form = v;
    } else if (a == "--density") {
      if (!has_value || !parse_word(v, opt.density) || !density_in_range(opt.density))
        return refuse("a whole number from -32 to 32");
      opt.density_given = true;
    } else if (a == "--fill") {
      if (!has_value || !parse_double(v, opt.fill)) return refuse("a number");
      opt.fill_given = true;
    } else if (a == "--max-output") {
      Word m = 0;
      if (!has_value || !parse_word(v, m) || m < 0) return refuse("a number of bytes");
      opt.max_output = static_cast<double>(m);
    } else if (a == "--max-memory" || a == "--max-seconds") {
      const bool memory = a == "--max-memory";
      Word m = 0;
      if (!has_value || !parse_word(v, m) || m < 0 || m > (memory ? Word{1} << 40 : Word{1} << 31))
        return refuse(memory ? "a number of MiB" : "a number of seconds");
      (memory ? opt.child_limits.max_memory_mib : opt.child_limits.max_seconds) = static_cast<std::uint64_t>(m);
      opt.seconds_given = opt.seconds_given || !memory;
    } else if (a.size() > 1 && a[0] == '-' && a != "--") {
      return usage_error("nc2rec", "unknown option " + a);
    } else if (lone_dash_without_file(a)) {
      return usage_error("nc2rec", "-: no such option, and no file of that name");
    } else if (a != "--") {
      operands.push_back(a);
    }
  }
  if (operands.size() < 3 || operands.size() > 4)
    return usage_error("nc2rec", "IN.nc, VAR and OUT are needed (and at most a density)");
  if (operands.size() == 4) {
    if (!parse_word(operands[3], opt.density) || !density_in_range(opt.density))
      return value_error("nc2rec", "DENSITY", true, operands[3], "a whole number from -32 to 32");
    opt.density_given = true;
  }
  opt.in = operands[0], opt.varname = operands[1], opt.out = operands[2];
  return -1;
}

// IN.nc before the netCDF library sees it: not the output, a regular file, a netCDF file
// and not cut short. Its size in `bytes`; -1 to go on, or the exit status of the refusal.
int check_input(const Options& opt, std::uint64_t& bytes) {
  if (same_file(opt.in, opt.out)) return fail(opt.in, "the output would replace the input");
  struct stat st;
  if (::stat(opt.in.c_str(), &st) != 0) return fail(opt.in, std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return fail(opt.in, "not a regular file");
  bytes = static_cast<std::uint64_t>(st.st_size);
  if (refuse_wrong_input(opt.in)) return 1;
  if (const std::string cut = cut_classic_file(opt.in, bytes); !cut.empty()) return fail(opt.in, cut);
  return -1;
}

// The parent's half: the record file written from the fields as the child sends them, then
// committed whole.
class Conversion {
 public:
  Conversion(const Options& opt, std::uint64_t bytes, ProgressMode mode)
      : opt_(opt), bytes_(bytes), mode_(mode), density_(opt.density), failed_on_(opt.in) {}

  // Every frame the child sends, to its end; false with the reason.
  bool receive(FrameReader& frames, std::string& error) {
    char tag = 0;
    std::string bytes;
    while (frames.get(tag, bytes)) {
      if (tag == FRAME_ERROR) {
        error = bytes.empty() ? "cannot be read" : bytes;
        return false;
      }
      if (tag == FRAME_NOTE) {
        std::fprintf(stderr, "nc2rec: %s: %s\n", printable(opt_.in).c_str(), printable(bytes).c_str());
      } else if (tag == FRAME_LAYOUT && !opened_) {
        if (!start(bytes, error)) return false;
      } else if (tag == FRAME_FIELD && opened_ && k_ < v_.steps.size() && bytes.size() == v_.values * sizeof(double)) {
        if (!put_field(bytes, error)) return false;
      } else if (tag == FRAME_DONE && opened_ && k_ == v_.steps.size()) {
        return true;
      } else {
        error = GARBLED;
        return false;
      }
    }
    return false;  // the child's end tells why
  }

  // The end: a failure of the reading named and the new file dropped (the old output stays as
  // it was), or the file committed and the closing line written.
  int finish(bool received, std::string& error) {
    if (!received) {
      writer_.reset();
      return fail(failed_on_, error);
    }
    if (recfile::Status done = writer_->commit(sync_before_move()); !done) {
      cannot_write(done, error);
      return fail(failed_on_, error);
    }
    if (progress_) progress_->erase();
    emit_line("nc2rec: " + std::to_string(v_.steps.size()) + " sets of " + std::to_string(v_.levels.size()) +
              " levels of " + printable(v_.kind) + " " + printable(v_.record_name) + " written to " +
              printable(opt_.out));
    if (progress_) progress_->finish(v_.steps.size(), v_.steps.size() * v_.levels.size() * v_.values, bytes_);
    return 0;
  }

 private:
  // A failure of the output: the system's reason as the unit layer named it, or why the
  // output is refused (one that could only be written in place, as rec2nc refuses it).
  bool cannot_write(const recfile::Status& s, std::string& error) {
    failed_on_ = opt_.out;
    error = s.errnum() ? std::string("cannot write: ") + std::strerror(s.errnum()) : s.reason();
    return false;
  }

  // The variable as the child chose it: its density, the notes on its name and size, the
  // output created and the packing buffer sized.
  bool start(const std::string& bytes, std::string& error) {
    if (!unpack_layout(bytes, v_)) {
      error = GARBLED;
      return false;
    }
    if (!opt_.density_given) density_ = v_.density;
    if (!density_in_range(density_)) {
      error = "density " + std::to_string(density_) + " is outside -32 to 32";
      return false;
    }
    if (opt_.varname.size() > 4 && v_.record_name == opt_.varname.substr(0, 4))
      std::fprintf(stderr, "nc2rec: %s: the records are named \"%s\"\n", printable(opt_.in).c_str(),
          printable(v_.record_name).c_str());
    if (const std::string note = over_capacity_note(static_cast<Word>(v_.values), static_cast<Word>(v_.levels.size()));
        !note.empty())
      std::fprintf(stderr, "nc2rec: %s: %s\n", printable(opt_.out).c_str(), note.c_str());
    start_tools();
    recfile::Result<recfile::Writer> w = recfile::Writer::create(opt_.out);
    if (!w) return cannot_write(w.status(), error);
    writer_.emplace(std::move(w).value());
    progress_.emplace(mode_, "nc2rec", opt_.in, bytes_);
    opened_ = true;
    kind_ = name_word(v_.kind), name_ = name_word(v_.record_name);
    // recpk2's buffer: the packed words at the density written (at most 4), or the values.
    const Word written = std::min<Word>(density_ < 0 ? -density_ : density_, MAX_WRITTEN_DENSITY);
    Word stored = 0;
    if (!data_words(kind_, static_cast<Word>(v_.values), written, stored)) stored = 0;
    ibuf_.assign(LABEL_WORDS + std::max<std::size_t>(static_cast<std::size_t>(stored), v_.values), 0);
    field_.resize(v_.values);
    return true;
  }

  // One field: checked for what the density can hold, packed and written as the next pair.
  bool put_field(const std::string& bytes, std::string& error) {
    std::memcpy(field_.data(), bytes.data(), bytes.size());
    if (density_ >= 2 || density_ <= -2)
      for (std::size_t n = 0; n < v_.values; ++n)
        if (!std::isfinite(field_[n])) {
          error = opt_.varname + " holds a value that is not a finite number; it can be written at density 0 or 1 only";
          return false;
        }
    recfile::Label label;
    label.words = {kind_, v_.steps[k_], name_, v_.levels[i_], static_cast<Word>(v_.nx), static_cast<Word>(v_.ny),
        v_.word7, density_};
    std::copy(label.words.begin(), label.words.end(), ibuf_.begin());
    // The packing of written records (its notices and its density limit); the pair goes
    // out with the data words the packed label measures.
    for (std::string_view line : notices_.lower(ibuf_[DENSITY_WORD])) emit_line(line);
    std::span<const Word> data;
    if (Status packed = pack_pair(ibuf_, static_cast<Word>(ibuf_.size()) - LABEL_WORDS, field_, data); !packed)
      return cannot_write(packed, error);
    if (recfile::Status put = writer_->write_words(Label::of(ibuf_), data); !put) return cannot_write(put, error);
    if (++i_ == v_.levels.size()) i_ = 0, ++k_;
    // The part of the input done, as the part of the fields received.
    const std::uint64_t fields = v_.steps.size() * v_.levels.size(), got = k_ * v_.levels.size() + i_;
    progress_->advance(fields ? static_cast<std::uint64_t>(static_cast<double>(bytes_) * static_cast<double>(got) /
                                                           static_cast<double>(fields))
                              : 0);
    return true;
  }

  const Options& opt_;
  const std::uint64_t bytes_;  // IN.nc's size
  const ProgressMode mode_;
  Word density_;           // the density written: the one given, else the variable's
  std::string failed_on_;  // the file a failure line names
  bool opened_ = false;    // the layout taken and the output created
  Layout v_;
  std::optional<recfile::Writer> writer_;
  std::optional<Progress> progress_;  // from the layout on
  std::vector<double> field_;
  std::vector<Word> ibuf_;  // recpk2's buffer: the label, then the packed words
  PackingNotices notices_;
  Word kind_ = 0, name_ = 0;
  std::size_t k_ = 0, i_ = 0;  // the step and level of the next field
};

int run(int argc, char** argv, ProgressMode progress_mode) {
  Options opt;
  if (int status = parse(argc, argv, opt); status >= 0) return status;
  std::uint64_t bytes = 0;
  if (int status = check_input(opt, bytes); status >= 0) return status;
  if (!opt.seconds_given) opt.child_limits.max_seconds = default_max_seconds(bytes);
  NcLimits limits;
  limits.file_bytes = static_cast<std::size_t>(bytes);
  limits.max_output = opt.max_output;
  auto job = [&](FrameWriter& frames) {
    return read_in_child(frames, opt.in, opt.varname, limits, opt.fill_given ? &opt.fill : nullptr, opt.steps_form,
        opt.density_given ? &opt.density : nullptr);
  };
  Conversion conversion(opt, bytes, progress_mode);
  auto write = [&](FrameReader& frames, std::string& error) { return conversion.receive(frames, error); };
  std::string error;
  const bool received = run_reading_job(opt.child_limits, "the netCDF library", job, write, error);
  return conversion.finish(received, error);
}

}  // namespace
}  // namespace korvan::inspect

int main(int argc, char** argv) {
  korvan::inspect::exit_on_allocation_failure("nc2rec");
  korvan::catch_termination_signals("nc2rec");
  // Past the file size limit a write fails with EFBIG: the failure line names the output and
  // the tool ends with status 1, as for a full disk.
  std::signal(SIGXFSZ, SIG_IGN);
  korvan::inspect::take_sync_setting();
  const korvan::ProgressMode progress = korvan::inspect::take_progress_setting("nc2rec");
  korvan::stop_run(korvan::inspect::run(argc, argv, progress));
}
