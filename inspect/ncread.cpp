// The netCDF reader of nc2rec: axes by their CF attributes, bounded counts, CF packing and
// missing values.
#include "inspect/ncread.h"

#include <netcdf.h>
#include <netcdf_filter.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "format/kinds.h"
#include "format/labellines.h"
#include "format/layout.h"
#include "inspect/ncnames.h"
#include "inspect/recfile.h"

namespace korvan::inspect {
namespace {

// Raw values of one field, sized by the field: 64-bit integers are read in their own type (a
// double would not hold them all); every other type fits a double exactly.
std::vector<long long> RAW_INT;
// Both buffers outlive the call, so reading many fields of one size allocates once. Each
// read_field call overwrites them, so two calls must not run at the same time.
std::vector<double> RAW;

std::string lower(std::string s) {
  // tolower takes the value of an unsigned char or EOF; a negative char from a non-ASCII attribute
  // would be undefined without the inner cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A text attribute of at most 256 characters; empty when absent or of another type.
std::string text_att(int nc, int var, const char* att) {
  nc_type type;
  size_t len = 0;
  if (nc_inq_att(nc, var, att, &type, &len) != NC_NOERR || type != NC_CHAR || len > 256) return {};
  // The library copies the characters without adding a terminator, so the buffer is zeroed and one
  // byte longer than the longest text accepted.
  char buf[257] = {};
  if (nc_get_att_text(nc, var, att, buf) != NC_NOERR) return {};
  // A writer may have counted a terminating NUL into the length: "days" stored with 5 characters
  // comes back as 4, so comparisons with plain literals still match.
  return std::string(buf, strnlen(buf, len));
}

// A text attribute of 1 to 4 characters, padded with blanks; false when absent.
bool name_att(int nc, int var, const char* att, std::string& value, std::string& error) {
  nc_type type;
  size_t len = 0;
  // An absent attribute returns false and leaves both `value` and `error` alone, so the caller's
  // default stands. A malformed one also returns false but sets `error`; that is how open_variable
  // tells the two apart.
  if (nc_inq_att(nc, var, att, &type, &len) != NC_NOERR) return false;
  char buf[5] = {};
  if (type != NC_CHAR || len < 1 || len > 4 || nc_get_att_text(nc, var, att, buf) != NC_NOERR) {
    error = std::string("attribute ") + att + " is not a text of 1 to 4 characters";
    return false;
  }
  value.assign(buf, len);
  // Shorter names are filled up on the right: "T" becomes T and three blanks.
  value.resize(4, ' ');
  return true;
}

bool int_att(int nc, int var, const char* att, Word& value, std::string& error) {
  nc_type type;
  size_t len = 0;
  // Same convention as name_att: false with `error` untouched means absent, false with `error` set
  // means malformed.
  if (nc_inq_att(nc, var, att, &type, &len) != NC_NOERR) return false;
  long long v = 0;
  // Floating-point attributes are refused by type, even when they hold a whole value, because the
  // library would convert them and drop a fraction without a word. A value too large for long long
  // makes the read itself fail.
  if (len != 1 || type == NC_CHAR || type == NC_STRING || type == NC_FLOAT || type == NC_DOUBLE ||
      nc_get_att_longlong(nc, var, att, &v) != NC_NOERR) {
    error = std::string("attribute ") + att + " is not one whole number";
    return false;
  }
  value = v;
  return true;
}

// A numeric attribute of 1 to `most` values; false when absent or not numeric.
bool num_att(int nc, int var, const char* att, std::vector<double>& values, size_t most, nc_type* type_out = nullptr) {
  nc_type type;
  size_t len = 0;
  // The length is checked before anything is read, since the library writes as many values as the
  // attribute has. Type numbers above NC_STRING are user-defined types. An attribute that fails
  // here is treated as absent, with no error.
  if (nc_inq_att(nc, var, att, &type, &len) != NC_NOERR || len < 1 || len > most || type == NC_CHAR ||
      type == NC_STRING || type > NC_STRING)
    return false;
  values.resize(len);
  if (nc_get_att_double(nc, var, att, values.data()) != NC_NOERR) return false;
  if (type_out) *type_out = type;
  return true;
}

// NC_CHAR lies inside the range of type numbers and has to be excluded by name; user-defined types
// lie above it and fall out by the upper bound.
bool numeric(nc_type t) { return t >= NC_BYTE && t <= NC_UINT64 && t != NC_CHAR && t != NC_STRING; }

// The coordinate variable of a dimension: a 1-D variable of the dimension's name over it.
int coordinate_var(int nc, int dim) {
  char name[NC_MAX_NAME + 1] = {};
  int var = -1, ndims = 0, dimid = -1;
  // The dimension count must be known to be 1 before nc_inq_vardimid, which writes one id per
  // dimension into a single int. A variable that has the dimension's name but runs over another
  // dimension is not accepted.
  if (nc_inq_dimname(nc, dim, name) != NC_NOERR || nc_inq_varid(nc, name, &var) != NC_NOERR ||
      nc_inq_varndims(nc, var, &ndims) != NC_NOERR || ndims != 1 || nc_inq_vardimid(nc, var, &dimid) != NC_NOERR ||
      dimid != dim)
    return -1;
  return var;
}

// What a dimension is by the CF attributes of its coordinate: 'T', 'Z', 'Y', 'X', or 0.
char axis_of(int nc, int dim) {
  const int var = coordinate_var(nc, dim);
  if (var < 0) return 0;
  // The attributes are tried in order and the first match decides: an explicit axis wins over
  // standard_name and units, and the vertical tests come last. Lower-casing lets "degrees_N" match
  // "degrees_n".
  const std::string axis = lower(text_att(nc, var, "axis"));
  if (axis == "t" || axis == "z" || axis == "y" || axis == "x") return static_cast<char>(std::toupper(axis[0]));
  const std::string sn = lower(text_att(nc, var, "standard_name"));
  const std::string units = lower(text_att(nc, var, "units"));
  // Units that date a time contain the word between blanks: "hours since 2000-01-01" gives 'T'
  // even without a standard_name.
  if (sn == "time" || units.find(" since ") != std::string::npos) return 'T';
  if (sn == "latitude" || sn == "grid_latitude" || sn == "projection_y_coordinate" || units == "degrees_north" ||
      units == "degree_north" || units == "degrees_n")
    return 'Y';
  if (sn == "longitude" || sn == "grid_longitude" || sn == "projection_x_coordinate" || units == "degrees_east" ||
      units == "degree_east" || units == "degrees_e")
    return 'X';
  const std::string positive = lower(text_att(nc, var, "positive"));
  // rfind with position 0 tests for a prefix, so "atmosphere_sigma_coordinate" counts as vertical.
  if (positive == "up" || positive == "down" || sn == "air_pressure" || sn == "height" || sn == "depth" ||
      sn == "altitude" || sn == "model_level_number" || sn.rfind("atmosphere_", 0) == 0)
    return 'Z';
  return 0;
}

std::string dim_name(int nc, int dim) {
  char name[NC_MAX_NAME + 1] = {};
  nc_inq_dimname(nc, dim, name);
  return name;
}

// The values of a time or level dimension: its coordinate's whole numbers as they stand, or
// 1, 2, ... when it has no coordinate variable. `len` is already bounded by the caller.
bool coordinate_values(int nc, int dim, size_t len, std::vector<Word>& values, std::string& error) {
  const std::string name = dim_name(nc, dim);
  values.assign(len, 0);
  const int var = coordinate_var(nc, dim);
  nc_type type = NC_NAT;
  if (var < 0) {
    // Numbering starts at 1, so a dimension of length 3 without a coordinate gives 1, 2, 3.
    for (size_t k = 0; k < len; ++k) values[k] = static_cast<Word>(k + 1);
    return true;
  }
  if (len == 0) return true;
  nc_inq_vartype(nc, var, &type);
  if (type == NC_FLOAT || type == NC_DOUBLE) {
    std::vector<double> v(len);
    if (nc_get_var_double(nc, var, v.data()) != NC_NOERR) {
      error = "cannot read the coordinate " + name;
      return false;
    }
    // The test below is written as a negation so that NaN, which equals nothing, is refused.
    // Infinity equals its own truncation and is stopped by the range. A time of 0.25 days fails
    // because its truncation is 0. The cast after the test is defined only for values that passed
    // it.
    for (size_t k = 0; k < len; ++k) {
      // Whole numbers of 64 bits only: -2^63 <= v < 2^63.
      if (!(std::trunc(v[k]) == v[k] && v[k] >= -9223372036854775808.0 && v[k] < 9223372036854775808.0)) {
        error = "coordinate " + name + " holds " + std::to_string(v[k]) + ", not a whole number of a label word";
        return false;
      }
      values[k] = static_cast<Word>(v[k]);
    }
    return true;
  }
  std::vector<long long> v(len);
  // Unsigned 64-bit coordinates are refused by type, whatever values they hold; the other integer
  // types all fit a long long.
  if (!numeric(type) || type == NC_UINT64 || nc_get_var_longlong(nc, var, v.data()) != NC_NOERR) {
    error = "coordinate " + name + " does not hold whole numbers of a label word";
    return false;
  }
  std::copy(v.begin(), v.end(), values.begin());
  return true;
}

// The time coordinate's values as stored and the attributes that date them.
bool time_coordinate(int nc, int dim, size_t len, NcVariable& v, std::string& error) {
  const int var = coordinate_var(nc, dim);
  if (var < 0) return true;
  // The values are kept as doubles, so fractional times that coordinate_values refuses as steps
  // are still available here with their units and calendar. Without a coordinate variable `times`
  // stays empty and the call succeeds.
  v.times.assign(len, 0);
  if (len && nc_get_var_double(nc, var, v.times.data()) != NC_NOERR) {
    error = "cannot read the coordinate " + dim_name(nc, dim);
    return false;
  }
  v.time_units = text_att(nc, var, "units");
  v.calendar = text_att(nc, var, "calendar");
  return true;
}

// A y coordinate in degrees north whose first value is the northernmost.
bool north_first(int nc, int dim, size_t len) {
  const int var = coordinate_var(nc, dim);
  // One value has no direction, so at least two are needed. Only the two ends are compared: 90 to
  // -90 gives true, -90 to 90 false, and the order in between is not looked at.
  if (var < 0 || len < 2 || axis_of(nc, dim) != 'Y') return false;
  double first = 0, last = 0;
  size_t at = 0;
  if (nc_get_var1_double(nc, var, &at, &first) != NC_NOERR) return false;
  at = len - 1;
  return nc_get_var1_double(nc, var, &at, &last) == NC_NOERR && first > last;
}

// Packing and missing values of the variable, from its attributes.
void read_cf_attributes(NcVariable& v) {
  const int nc = v.nc, var = v.var;
  std::vector<double> a;
  nc_type type = NC_NAT, scale_type = NC_NAT;
  // The attribute counts only for signed types narrower than 64 bits; read_field then adds 2 to
  // the power of the type's width to negative values.
  v.unsigned_ints =
      lower(text_att(nc, var, "_Unsigned")) == "true" && (v.type == NC_BYTE || v.type == NC_SHORT || v.type == NC_INT);
  if (num_att(nc, var, "scale_factor", a, 1, &scale_type)) v.scaled = true, v.scale = a[0];
  if (num_att(nc, var, "add_offset", a, 1, &type)) {
    v.scaled = true, v.offset = a[0];
    // The type of add_offset decides the arithmetic only when there is no scale_factor.
    if (scale_type == NC_NAT) scale_type = type;
  }
  v.scale_float = v.scaled && scale_type == NC_FLOAT;
  // A double add_offset beside a float scale_factor is rounded to float here, in line with the
  // float arithmetic of unpacked().
  if (v.scale_float) v.scale = static_cast<float>(v.scale), v.offset = static_cast<float>(v.offset);

  if (num_att(nc, var, "_FillValue", a, 1)) {
    v.has_fill = true, v.fill = a[0];
  } else if (v.type != NC_BYTE && v.type != NC_UBYTE) {
    // Without the attribute, the library's default fill value stands for unwritten values.
    int no_fill = 1;
    double fill = 0;
    // 64-bit integers get no default fill value; only an explicit _FillValue or missing_value, or
    // the valid range, marks theirs as missing. A variable written with filling switched off has
    // no default either.
    if (v.type != NC_INT64 && v.type != NC_UINT64 && nc_inq_var_fill(nc, var, &no_fill, nullptr) == NC_NOERR &&
        !no_fill) {
      switch (v.type) {
        case NC_SHORT: fill = NC_FILL_SHORT; break;
        case NC_USHORT: fill = NC_FILL_USHORT; break;
        case NC_INT: fill = NC_FILL_INT; break;
        case NC_UINT: fill = NC_FILL_UINT; break;
        case NC_FLOAT: fill = NC_FILL_FLOAT; break;
        // Only NC_DOUBLE gets here: the byte and 64-bit types were ruled out above and the others
        // have their own case.
        default: fill = NC_FILL_DOUBLE; break;
      }
      v.has_fill = true, v.fill = fill;
    }
  }
  // A list of more than 16 values is passed over as if it were absent.
  if (num_att(nc, var, "missing_value", a, 16)) v.missing = a;
  // valid_min/max in the type of scale_factor (and not of the data) are unpacked values.
  nc_type range_type = NC_NAT;
  // A valid_range of two values takes precedence, and valid_min and valid_max are then not read.
  if (num_att(nc, var, "valid_range", a, 2, &range_type) && a.size() == 2) {
    v.has_min = v.has_max = true, v.vmin = a[0], v.vmax = a[1];
  } else {
    if (num_att(nc, var, "valid_min", a, 1, &range_type)) v.has_min = true, v.vmin = a[0];
    if (num_att(nc, var, "valid_max", a, 1, &range_type)) v.has_max = true, v.vmax = a[0];
  }
  // Shorts packed with a double scale_factor and a double valid_max of 50 are compared after
  // unpacking; a valid_max stored as short is compared with the raw values. Without packing the
  // limits are in the stored domain.
  v.range_unpacked = v.scaled && range_type == scale_type && range_type != v.type;
}

double unpacked(const NcVariable& v, double raw) {
  // With scale 0.5 and offset 10, a raw 6 becomes 13. The float branch does each operation in
  // float and widens only the result.
  if (!v.scaled) return raw;
  if (v.scale_float)
    return static_cast<double>(static_cast<float>(raw) * static_cast<float>(v.scale) + static_cast<float>(v.offset));
  return raw * v.scale + v.offset;
}

bool is_missing_raw(const NcVariable& v, double raw) {
  // NaN does not compare equal to itself, so a NaN marker needs its own test, here and for
  // missing_value. A raw NaN that no attribute names passes the range test too, both comparisons
  // being false, and stays in the data.
  if (v.has_fill && (raw == v.fill || (std::isnan(v.fill) && std::isnan(raw)))) return true;
  for (double m : v.missing)
    if (raw == m || (std::isnan(m) && std::isnan(raw))) return true;
  if (!v.range_unpacked && ((v.has_min && raw < v.vmin) || (v.has_max && raw > v.vmax))) return true;
  return false;
}

// The variable found, of a numeric type, with the record attributes rec2nc writes: kind,
// record name, word 7, density and the form of the steps.
bool take_record_attributes(int nc, const std::string& name, NcVariable& v, std::string& error) {
  v = NcVariable();
  v.nc = nc;
  v.name = name;
  nc_type type;
  if (nc_inq_varid(nc, name.c_str(), &v.var) != NC_NOERR) {
    error = "no variable " + name;
    return false;
  }
  if (nc_inq_varndims(nc, v.var, &v.ndims) != NC_NOERR || nc_inq_vartype(nc, v.var, &type) != NC_NOERR) {
    error = name + ": cannot be read";
    return false;
  }
  v.type = type;
  if (!numeric(type)) {
    error = name + " does not hold numbers";
    return false;
  }
  v.record_name = name.substr(0, 4);
  v.record_name.resize(4, ' ');
  if ((!name_att(nc, v.var, ATT_KIND, v.kind, error) && !error.empty()) ||
      (!name_att(nc, v.var, ATT_NAME, v.record_name, error) && !error.empty()) ||
      (!int_att(nc, v.var, ATT_WORD7, v.word7, error) && !error.empty()))
    return false;
  v.density_att = int_att(nc, v.var, ATT_DENSITY, v.density, error);
  if (!error.empty()) return false;
  v.dated_steps = text_att(nc, v.var, ATT_STEPS) == "date";
  const Word KIND = name_word(v.kind);
  if (is_text_kind(KIND)) {
    error = "text records (" + v.kind + ") are not carried";
    return false;
  }
  v.pair = holds_pairs(KIND);
  return true;
}

// The variable's dimensions: their ids and lengths, and how many are not the pair dimension.
struct VarDims {
  int ids[5] = {};
  size_t len[5] = {};
  int spatial = 0;
};

bool read_dimensions(int nc, const std::string& name, NcVariable& v, VarDims& d, std::string& error) {
  auto too_many = [&] {
    error = name + " has " + std::to_string(v.ndims) + (v.ndims == 1 ? " dimension" : " dimensions") +
            "; a record series is (time, level, y, x), (time, y, x), (level, y, x) or (y, x)";
    return false;
  };
  if (v.ndims < 2 || v.ndims > 5) return too_many();
  if (nc_inq_vardimid(nc, v.var, d.ids) != NC_NOERR) {
    error = name + ": cannot be read";
    return false;
  }
  for (int k = 0; k < v.ndims; ++k)
    if (nc_inq_dimlen(nc, d.ids[k], &d.len[k]) != NC_NOERR) {
      error = name + ": cannot be read";
      return false;
    }
  v.pair_dim = v.pair && v.ndims >= 3 && d.len[v.ndims - 1] == 2 && dim_name(nc, d.ids[v.ndims - 1]) == DIM_PAIR;
  d.spatial = v.ndims - (v.pair_dim ? 1 : 0);
  if (d.spatial > 4) return too_many();
  return true;
}

// The time and level dimensions told apart by their axes (or their position) and y and x,
// which come last; the pairs of a field along x halve its length.
bool place_axes(int nc, const std::string& name, const VarDims& d, NcVariable& v, std::string& error) {
  const int spatial = d.spatial;
  std::string shape = "(";
  char axes[5] = {};
  for (int k = 0; k < v.ndims; ++k) {
    axes[k] = axis_of(nc, d.ids[k]);
    shape += (k ? ", " : "") + dim_name(nc, d.ids[k]);
  }
  shape += ")";
  // y and x last; before them at most one time and one level dimension, time first.
  auto refuse = [&](const std::string& why) {
    error = name + " " + shape + ": " + why;
    return false;
  };
  for (int k = spatial - 2; k < spatial; ++k)
    if (axes[k] == 'T' || axes[k] == 'Z')
      return refuse("dimension " + dim_name(nc, d.ids[k]) + " is a " + (axes[k] == 'T' ? "time" : "level") +
                    " axis, where y and x must come last");
  if (axes[spatial - 2] == 'X' || axes[spatial - 1] == 'Y')
    return refuse("the last two dimensions must be y, x in this order");
  for (int k = 0; k < spatial - 2; ++k)
    if (axes[k] == 'X' || axes[k] == 'Y')
      return refuse("dimension " + dim_name(nc, d.ids[k]) + " is a horizontal axis, where y and x must come last");
  int unlimited = -1;
  nc_inq_unlimdim(nc, &unlimited);
  auto by_position = [&](int k, const char* what) {
    if (axes[k] == 0 && !(what[0] == 't' && d.ids[k] == unlimited))
      v.notes.push_back(
          "dimension " + dim_name(nc, d.ids[k]) + " has no axis attributes: taken as " + what + ", by its position");
  };
  if (spatial == 4) {
    if (axes[0] == 'Z' || axes[1] == 'T') return refuse("time must come before the level");
    v.time_dim = 0, v.level_dim = 1;
    by_position(0, "time");
    by_position(1, "level");
  } else if (spatial == 3) {
    if (axes[0] == 'Z') {
      v.level_dim = 0;
    } else {
      v.time_dim = 0;
      by_position(0, "time");
    }
  }
  v.ny = d.len[spatial - 2];
  v.nx = d.len[spatial - 1];
  if (v.pair && !v.pair_dim) {
    if (v.nx % 2 != 0) return refuse("a " + v.kind + " field holds pairs along x, but x has an odd length");
    v.nx /= 2;
  }
  return true;
}

// The values of a field, which a record must hold.
bool count_values(const std::string& name, NcVariable& v, std::string& error) {
  Word values = 0;
  constexpr auto MOST = static_cast<Word>(MAX_RECORD_VALUES);
  if (v.nx < 1 || v.ny < 1 || v.nx > MAX_RECORD_VALUES || v.ny > MAX_RECORD_VALUES ||
      __builtin_mul_overflow(static_cast<Word>(v.nx), static_cast<Word>(v.ny), &values) ||
      __builtin_mul_overflow(values, v.pair ? 2 : 1, &values) || values > MOST) {
    error = name + ": a field of " + std::to_string(v.nx) + " x " + std::to_string(v.ny) +
            (v.pair ? " pairs" : " values") + " does not fit a record of " + std::to_string(MOST) + " values";
    return false;
  }
  v.values = static_cast<size_t>(values);
  return true;
}

// What the file can hold and the record file may take, before any count sizes a vector or a
// loop.
bool within_limits(int nc, const std::string& name, const NcLimits& limits, size_t nsteps, size_t nlev,
    const NcVariable& v, std::string& error) {
  size_t type_size = 0;
  nc_inq_type(nc, v.type, nullptr, &type_size);
  // Each length counts at least once: no steps must not let a huge level dimension through.
  const double fields =
      static_cast<double>(std::max<size_t>(nsteps, 1)) * static_cast<double>(std::max<size_t>(nlev, 1));
  const double stored = fields * static_cast<double>(v.values) * static_cast<double>(type_size);
  size_t nfilters = 0;
  int format = 0;
  nc_inq_format(nc, &format);
  if (format == NC_FORMAT_NETCDF4 || format == NC_FORMAT_NETCDF4_CLASSIC)
    if (nc_inq_var_filter_ids(nc, v.var, &nfilters, nullptr) != NC_NOERR) nfilters = 0;
  const double holds = static_cast<double>(limits.file_bytes) * (nfilters ? COMPRESSION_BOUND : 1.0);
  if (stored > holds) {
    error = name + " declares " + std::to_string(nsteps) + " steps of " + std::to_string(nlev) + " levels of " +
            std::to_string(v.values) + " values, more than a file of " + std::to_string(limits.file_bytes) +
            " bytes can hold" + (nfilters ? " compressed" : "");
    return false;
  }
  // A record pair: two labels' worth of framing and label words, and at most a double a value.
  const double output = fields * (96.0 + 8.0 * static_cast<double>(v.values));
  const double most =
      limits.max_output >= 0 ? limits.max_output : static_cast<double>(limits.file_bytes) * OUTPUT_BOUND + 1048576.0;
  if (output > most) {
    error = name + ": the record file would take about " + std::to_string(static_cast<long long>(output)) +
            " bytes, more than the " + std::to_string(static_cast<long long>(most)) +
            " allowed for this input (--max-output raises it)";
    return false;
  }
  return true;
}

}  // namespace

char dimension_axis(int nc, int dim) { return axis_of(nc, dim); }
int coordinate_variable(int nc, int dim) { return coordinate_var(nc, dim); }

bool open_variable(int nc, const std::string& name, const NcLimits& limits, NcVariable& v, std::string& error) {
  VarDims d;
  if (!take_record_attributes(nc, name, v, error) || !read_dimensions(nc, name, v, d, error) ||
      !place_axes(nc, name, d, v, error) || !count_values(name, v, error))
    return false;
  const size_t nsteps = v.time_dim >= 0 ? d.len[v.time_dim] : 1;
  const size_t nlev = v.level_dim >= 0 ? d.len[v.level_dim] : 1;
  if (!within_limits(nc, name, limits, nsteps, nlev, v, error)) return false;
  if (v.time_dim >= 0) {
    if (!coordinate_values(nc, d.ids[v.time_dim], nsteps, v.steps, v.step_error)) v.steps.assign(nsteps, 0);
    if (!time_coordinate(nc, d.ids[v.time_dim], nsteps, v, error)) return false;
  }
  v.north_first = north_first(nc, d.ids[d.spatial - 2], v.ny);
  if (v.level_dim >= 0 && !coordinate_values(nc, d.ids[v.level_dim], nlev, v.levels, error)) return false;
  read_cf_attributes(v);
  return true;
}

bool read_field(const NcVariable& v, std::size_t k, std::size_t i, double* field, const double* fill,
    std::size_t& missing, std::string& error) {
  size_t start[5] = {}, count[5] = {};
  int d = 0;
  if (v.time_dim >= 0) start[d] = k, count[d++] = 1;
  if (v.level_dim >= 0) start[d] = i, count[d++] = 1;
  count[d++] = v.ny;
  count[d++] = v.pair && !v.pair_dim ? 2 * v.nx : v.nx;
  if (v.pair_dim) count[d++] = 2;
  const bool wide = v.type == NC_INT64 || v.type == NC_UINT64;
  if (wide)
    RAW_INT.resize(v.values);
  else
    RAW.resize(v.values);
  int st = NC_NOERR;
  if (v.type == NC_INT64)
    st = nc_get_vara_longlong(v.nc, v.var, start, count, RAW_INT.data());
  else if (v.type == NC_UINT64)
    st = nc_get_vara_ulonglong(v.nc, v.var, start, count, reinterpret_cast<unsigned long long*>(RAW_INT.data()));
  else
    st = nc_get_vara_double(v.nc, v.var, start, count, RAW.data());
  if (st != NC_NOERR) {
    error = v.name + ": " + nc_strerror(st);
    return false;
  }
  const double bits = v.type == NC_BYTE ? 256.0 : v.type == NC_SHORT ? 65536.0 : 4294967296.0;
  for (std::size_t n = 0; n < v.values; ++n) {
    double raw = 0;
    bool is_missing = false;
    if (wide) {
      const long long r = RAW_INT[n];
      raw = v.type == NC_INT64 ? static_cast<double>(r) : static_cast<double>(static_cast<unsigned long long>(r));
      is_missing = v.has_fill && raw == v.fill;
      for (double m : v.missing) is_missing = is_missing || raw == m;
      if (!v.range_unpacked) is_missing = is_missing || (v.has_min && raw < v.vmin) || (v.has_max && raw > v.vmax);
    } else {
      raw = RAW[n];
      is_missing = is_missing_raw(v, raw);
      if (v.unsigned_ints && raw < 0) raw += bits;
    }
    double value = unpacked(v, raw);
    if (!is_missing && v.range_unpacked && ((v.has_min && value < v.vmin) || (v.has_max && value > v.vmax)))
      is_missing = true;
    if (is_missing) {
      ++missing;
      // A NaN marked missing keeps its bits: a record file's NaN comes back as it went.
      value = fill ? *fill : std::isnan(value) ? value : std::numeric_limits<double>::quiet_NaN();
    }
    field[n] = value;
  }
  return true;
}

}  // namespace korvan::inspect
