// nc2rec: a record file from one netCDF variable.
//
//   nc2rec IN.nc VAR OUT [density]
//
// VAR has the dimensions [step,] [level,] y, x, and a last dimension of 2 when its kind is
// "SPEC" or "FOUR"; x becomes label word 5, y word 6. Step and level values come from
// their coordinate variables (whole numbers), from the position (1, 2, ...) when a
// dimension has none, and are 0 when the dimension is absent. Kind, name, word 7 and the
// density come from the attributes rec2nc writes (defaults "GRID", VAR cut to 4
// characters, 0 and 1); a density on the command line wins. Values are written as they
// are, fill values included. The pairs are written set by set through putfld2, so a
// density above 4 is lowered to 4 as on every written record.
// Exit status: 0 written, 1 refused or failed, 2 wrong command line.
#include <netcdf.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "inspect/ncnames.h"
#include "inspect/recfile.h"
#include "packing/field.h"
#include "platform/listing.h"
#include "platform/process.h"
#include "platform/units.h"
#include "records/format.h"
#include "records/label.h"

namespace korvan::inspect {
namespace {

constexpr int UNIT = 12;

PairBuffer BUF;

struct Source {
  std::string path;
  int id = -1;
  ~Source() {
    if (id >= 0) nc_close(id);
  }
};

int fail(const std::string& in, const std::string& why) {
  std::fprintf(stderr, "nc2rec: %s: %s\n", in.c_str(), why.c_str());
  return 1;
}

// A text attribute of at most 4 characters, padded with blanks; false when absent.
bool name_att(int nc, int var, const char* att, std::string& value, std::string& error) {
  nc_type type;
  size_t len = 0;
  if (nc_inq_att(nc, var, att, &type, &len) != NC_NOERR) return false;
  if (type != NC_CHAR || len < 1 || len > 4) {
    error = std::string("attribute ") + att + " is not a text of 1 to 4 characters";
    return false;
  }
  char buf[5] = {};
  nc_get_att_text(nc, var, att, buf);
  value.assign(buf, len);
  value.resize(4, ' ');
  return true;
}

bool int_att(int nc, int var, const char* att, Word& value, std::string& error) {
  nc_type type;
  size_t len = 0;
  if (nc_inq_att(nc, var, att, &type, &len) != NC_NOERR) return false;
  long long v = 0;
  if (len != 1 || type == NC_CHAR || type == NC_STRING || type == NC_FLOAT || type == NC_DOUBLE ||
      nc_get_att_longlong(nc, var, att, &v) != NC_NOERR) {
    error = std::string("attribute ") + att + " is not one whole number";
    return false;
  }
  value = v;
  return true;
}

// The values of a step or level dimension: its coordinate variable, or 1, 2, ...
bool coordinate(int nc, int dim, std::vector<Word>& values, std::string& error) {
  char name[NC_MAX_NAME + 1];
  size_t len = 0;
  nc_inq_dim(nc, dim, name, &len);
  values.resize(len);
  int var = -1, ndims = 0, dimid = -1;
  nc_type type;
  if (nc_inq_varid(nc, name, &var) != NC_NOERR || nc_inq_varndims(nc, var, &ndims) != NC_NOERR ||
      ndims != 1 || nc_inq_vardimid(nc, var, &dimid) != NC_NOERR || dimid != dim) {
    for (size_t k = 0; k < len; ++k) values[k] = static_cast<Word>(k + 1);
    return true;
  }
  nc_inq_vartype(nc, var, &type);
  if (len == 0) return true;
  if (type == NC_FLOAT || type == NC_DOUBLE) {
    std::vector<double> v(len);
    if (nc_get_var_double(nc, var, v.data()) != NC_NOERR) {
      error = std::string("cannot read the coordinate ") + name;
      return false;
    }
    for (size_t k = 0; k < len; ++k) {
      // Whole numbers of 64 bits only: -2^63 <= v < 2^63.
      if (!(std::trunc(v[k]) == v[k] && v[k] >= -9223372036854775808.0 && v[k] < 9223372036854775808.0)) {
        error = std::string("coordinate ") + name + " holds " + std::to_string(v[k]) +
                ", not a whole number of a label word";
        return false;
      }
      values[k] = static_cast<Word>(v[k]);
    }
    return true;
  }
  std::vector<long long> v(len);
  if (type == NC_CHAR || type == NC_STRING || nc_get_var_longlong(nc, var, v.data()) != NC_NOERR) {
    error = std::string("coordinate ") + name + " does not hold whole numbers of a label word";
    return false;
  }
  for (size_t k = 0; k < len; ++k) values[k] = v[k];
  return true;
}

bool numeric(nc_type t) {
  switch (t) {
    case NC_BYTE: case NC_UBYTE: case NC_SHORT: case NC_USHORT: case NC_INT: case NC_UINT:
    case NC_INT64: case NC_UINT64: case NC_FLOAT: case NC_DOUBLE: return true;
    default: return false;
  }
}

int run(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fputs("usage: nc2rec IN.nc VAR OUT [density]\n", stderr);
    return 2;
  }
  const std::string in = argv[1], varname = argv[2], out = argv[3];
  Word density = 1;
  bool density_given = argc == 5;
  if (density_given && (!parse_word(argv[4], density) || density < -MAX_DENSITY || density > MAX_DENSITY)) {
    std::fputs("nc2rec: the density is a whole number from -32 to 32\n", stderr);
    return 2;
  }
  if (same_file(in, out)) return fail(in, "the output would replace the input");

  Source src;
  if (int st = nc_open(in.c_str(), NC_NOWRITE, &src.id); st != NC_NOERR) {
    src.id = -1;
    return fail(in, nc_strerror(st));
  }
  const int nc = src.id;
  int var = -1, ndims = 0;
  nc_type type;
  if (nc_inq_varid(nc, varname.c_str(), &var) != NC_NOERR) return fail(in, "no variable " + varname);
  nc_inq_varndims(nc, var, &ndims);
  nc_inq_vartype(nc, var, &type);
  if (!numeric(type)) return fail(in, varname + " does not hold numbers");

  std::string error, kind = "GRID", name = varname.substr(0, 4);
  name.resize(4, ' ');
  Word word7 = 0;
  if (!name_att(nc, var, ATT_KIND, kind, error) && !error.empty()) return fail(in, error);
  if (!name_att(nc, var, ATT_NAME, name, error) && !error.empty()) return fail(in, error);
  if (!int_att(nc, var, ATT_WORD7, word7, error) && !error.empty()) return fail(in, error);
  if (!density_given && !int_att(nc, var, ATT_DENSITY, density, error) && !error.empty())
    return fail(in, error);
  if (density < -MAX_DENSITY || density > MAX_DENSITY) return fail(in, "density " + std::to_string(density) + " is outside -32 to 32");
  const Word KIND = nc4to8(kind);
  if (is_text_kind(KIND)) return fail(in, "text records (" + kind + ") are not carried");
  const bool pair = holds_pairs(KIND);

  int dimids[NC_MAX_VAR_DIMS];
  size_t len[NC_MAX_VAR_DIMS];
  if (ndims > NC_MAX_VAR_DIMS) return fail(in, varname + " has too many dimensions");
  nc_inq_vardimid(nc, var, dimids);
  for (int k = 0; k < ndims; ++k) nc_inq_dimlen(nc, dimids[k], &len[k]);
  const int spatial = ndims - (pair ? 1 : 0);
  if (spatial < 2 || spatial > 4 || (pair && len[ndims - 1] != 2))
    return fail(in, varname + " is not of the shape [step,] [level,] y, x" + (pair ? ", pair of 2" : ""));
  const size_t ny = len[spatial - 2], nx = len[spatial - 1];
  Word values = 0;
  if (nx < 1 || ny < 1 || __builtin_mul_overflow(static_cast<Word>(nx), static_cast<Word>(ny), &values) ||
      __builtin_mul_overflow(values, pair ? 2 : 1, &values) || values > MAXX)
    return fail(in, varname + ": a field of " + std::to_string(nx) + " x " + std::to_string(ny) +
                    (pair ? " pairs" : " values") + " does not fit a record of " + std::to_string(MAXX) + " values");

  std::vector<Word> steps{0}, levels{0};
  if (spatial >= 3 && !coordinate(nc, dimids[0], steps, error)) return fail(in, error);
  if (spatial == 4 && !coordinate(nc, dimids[1], levels, error)) return fail(in, error);
  if (varname.size() > 4 && !name_att(nc, var, ATT_NAME, name, error))
    std::fprintf(stderr, "nc2rec: %s: the records are named \"%s\"\n", in.c_str(), name.c_str());

  start_tools();
  int rc = unit_open(UNIT, out, Form::unformatted, OpenStatus::unknown);
  if (rc != 0 || !unit_endfile(UNIT))
    return fail(out, std::string("cannot write: ") + (rc ? std::strerror(rc) : "cannot empty the file"));

  Word* IBUF = BUF.IBUF;
  const Word NAME = nc4to8(name);
  const auto n = static_cast<std::size_t>(values);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    for (std::size_t i = 0; i < levels.size(); ++i) {
      size_t start[5] = {}, count[5] = {};
      int d = 0;
      if (spatial >= 3) start[d] = k, count[d++] = 1;
      if (spatial == 4) start[d] = i, count[d++] = 1;
      count[d++] = ny;
      count[d++] = nx;
      if (pair) count[d++] = 2;
      if (int st = nc_get_vara_double(nc, var, start, count, BUF.field); st != NC_NOERR) {
        unit_close(UNIT);
        ::unlink(out.c_str());
        return fail(in, varname + ": " + nc_strerror(st));
      }
      if (density >= 2 || density <= -2)
        for (std::size_t v = 0; v < n; ++v)
          if (!std::isfinite(BUF.field[v])) {
            unit_close(UNIT);
            ::unlink(out.c_str());
            return fail(in, varname + " holds a value that is not a finite number; it can be written "
                                      "at density 0 or 1 only");
          }
      const Word label[8] = {KIND, steps[k], NAME, levels[i], static_cast<Word>(nx),
                             static_cast<Word>(ny), word7, density};
      std::copy(label, label + 8, IBUF);
      putfld2(UNIT, std::span<double>(BUF.field, n), std::span<Word>(BUF.IBUF), MAXX);
    }
  }
  emit_line("nc2rec: " + std::to_string(steps.size()) + " sets of " + std::to_string(levels.size()) +
            " levels of " + kind + " " + name + " written to " + out);
  return 0;
}

}  // namespace
}  // namespace korvan::inspect

int main(int argc, char** argv) { korvan::stop_run(korvan::inspect::run(argc, argv)); }
