// rec2nc --like: finding the template's variable of a series, matching its axes against the
// steps, levels and dimensions, and copying coordinates and attributes into the output.
#include "inspect/nctemplate.h"

#include <netcdf.h>

#include <cmath>
#include <cstring>

#include "inspect/cftime.h"
#include "inspect/ncnames.h"
#include "inspect/ncread.h"

namespace korvan::inspect {
namespace {

// Attributes that describe the stored form of the template's values, not the quantity: the
// output holds complete unpacked doubles, and its own record attributes.
bool stored_form(const std::string& att) {
  static const char* const names[] = {"scale_factor", "add_offset", "missing_value", "valid_min", "valid_max",
      "valid_range", "coordinates", "grid_mapping", ATT_KIND, ATT_NAME, ATT_WORD7, ATT_DENSITY};
  if (att.empty() || att[0] == '_') return true;  // _FillValue, _Unsigned, _ChunkSizes...
  for (const char* n : names)
    if (att == n) return true;
  return false;
}

std::string text_att(int nc, int var, const char* att) {
  nc_type type;
  size_t len = 0;
  if (nc_inq_att(nc, var, att, &type, &len) != NC_NOERR || type != NC_CHAR || len > 65536) return {};
  std::string s(len, '\0');
  if (len && nc_get_att_text(nc, var, att, s.data()) != NC_NOERR) return {};
  return std::string(s.c_str());
}

std::string var_name(int nc, int var) {
  char name[NC_MAX_NAME + 1] = {};
  nc_inq_varname(nc, var, name);
  return name;
}

std::string dim_name(int nc, int dim) {
  char name[NC_MAX_NAME + 1] = {};
  nc_inq_dimname(nc, dim, name);
  return name;
}

std::size_t dim_len(int nc, int dim) {
  size_t len = 0;
  nc_inq_dimlen(nc, dim, &len);
  return len;
}

bool all_values(int nc, int var, std::size_t n, std::vector<double>& v) {
  v.assign(n, 0);
  return n == 0 || nc_get_var_double(nc, var, v.data()) == NC_NOERR;
}

// "3 values 1 to 3" or "1 value 5".
std::string listed(std::size_t n, const std::string& what, const std::string& first, const std::string& last) {
  std::string s = std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  if (n == 1) return s + " " + first;
  if (n > 1) s += " " + first + " to " + last;
  return s;
}

std::string number(double v) {
  if (std::trunc(v) == v && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  return std::to_string(v);
}

std::string words(const std::vector<Word>& v, const char* what) {
  return v.empty() ? std::string("no ") + what + "s"
                   : listed(v.size(), what, std::to_string(v.front()), std::to_string(v.back()));
}

bool whole_and_equal(const std::vector<double>& values, const std::vector<Word>& words) {
  if (values.size() != words.size()) return false;
  for (std::size_t k = 0; k < values.size(); ++k)
    if (!(std::trunc(values[k]) == values[k] && std::fabs(values[k]) < 9e18 &&
            static_cast<Word>(values[k]) == words[k]))
      return false;
  return true;
}

}  // namespace

Template::~Template() {
  if (nc_ >= 0) nc_close(nc_);
}

bool Template::open(const std::string& path, std::string& error) {
  path_ = path;
  if (int rc = nc_open(path.c_str(), NC_NOWRITE, &nc_); rc != NC_NOERR) {
    nc_ = -1;
    error = nc_strerror(rc);
    return false;
  }
  return true;
}

LikePlan Template::plan(const SeriesShape& s) const {
  LikePlan p;
  auto mismatch = [&](const std::string& line) { p.mismatches.push_back(line); };
  // The variable: named as the records are, else the one whose record_name or whose first
  // four characters are that name (nc2rec keeps four).
  int nvars = 0;
  nc_inq_nvars(nc_, &nvars);
  std::vector<int> exact, by_att, by_prefix;
  for (int v = 0; v < nvars; ++v) {
    int nd = 0;
    nc_inq_varndims(nc_, v, &nd);
    if (nd < 2) continue;
    const std::string name = var_name(nc_, v);
    std::string att = text_att(nc_, v, ATT_NAME);
    while (!att.empty() && att.back() == ' ') att.pop_back();
    if (name == s.record_name)
      exact.push_back(v);
    else if (att == s.record_name)
      by_att.push_back(v);
    else if (name.size() > 4 && name.compare(0, s.record_name.size(), s.record_name) == 0 && s.record_name.size() == 4)
      by_prefix.push_back(v);
  }
  const std::vector<int>& found = !exact.empty() ? exact : !by_att.empty() ? by_att : by_prefix;
  if (found.size() != 1) {
    mismatch(found.empty() ? "no variable of two or more dimensions is named " + s.record_name +
                                 " or begins with it: " + s.record_name + " takes nothing from it"
                           : var_name(nc_, found[0]) + " and " + var_name(nc_, found[1]) + " both begin with " +
                                 s.record_name + ": " + s.record_name + " takes nothing from the template");
    return p;
  }
  p.var = found[0];
  p.name = var_name(nc_, p.var);
  int nd = 0, dims[NC_MAX_VAR_DIMS];
  nc_inq_varndims(nc_, p.var, &nd);
  nc_inq_vardimid(nc_, p.var, dims);
  if (nd > 4) {
    mismatch(p.name + " has " + std::to_string(nd) + " dimensions: only its attributes are taken");
    return p;
  }
  int t = -1, z = -1;
  const int y = dims[nd - 2], x = dims[nd - 1];
  if (nd == 4) t = dims[0], z = dims[1];
  if (nd == 3) (dimension_axis(nc_, dims[0]) == 'Z' ? z : t) = dims[0];

  auto borrow = [&](int dim, Borrowed& b) {
    b.name = dim_name(nc_, dim);
    b.var = coordinate_variable(nc_, dim);
    if (b.var < 0) return;
    if (!all_values(nc_, b.var, dim_len(nc_, dim), b.values)) {
      b.var = -1;
      return;
    }
    const std::string bounds = text_att(nc_, b.var, "bounds");
    int bv = -1, bnd = 0, bdims[2];
    if (!bounds.empty() && nc_inq_varid(nc_, bounds.c_str(), &bv) == NC_NOERR &&
        nc_inq_varndims(nc_, bv, &bnd) == NC_NOERR && bnd == 2 && nc_inq_vardimid(nc_, bv, bdims) == NC_NOERR &&
        bdims[0] == dim) {
      b.bounds = bv;
      b.bounds_name = bounds;
      b.vertex_dim = dim_name(nc_, bdims[1]);
      b.vertices = dim_len(nc_, bdims[1]);
      if (!all_values(nc_, bv, b.values.size() * b.vertices, b.bounds_values)) b.bounds = -1;
    }
    if (b.bounds < 0) b.skip.push_back("bounds");
  };

  // Horizontal: both lengths as the labels give them.
  const std::size_t ny = dim_len(nc_, y), nx = dim_len(nc_, x);
  const std::string yx = dim_name(nc_, y) + " x " + dim_name(nc_, x);
  if (s.pairs)
    mismatch(s.record_name + " holds value pairs along x: " + yx + " is not taken");
  else if (ny != static_cast<std::size_t>(s.ny) || nx != static_cast<std::size_t>(s.nx))
    mismatch(yx + " is " + std::to_string(ny) + " x " + std::to_string(nx) + ", the records " + std::to_string(s.ny) +
             " x " + std::to_string(s.nx) + ": y and x are written without coordinates");
  else
    borrow(y, p.y), borrow(x, p.x);

  // Vertical: the same whole-number levels in the same order.
  if (z >= 0) {
    Borrowed b;
    borrow(z, b);
    if (b.var >= 0 && whole_and_equal(b.values, s.levels))
      p.level = b;
    else if (b.var >= 0)
      mismatch(b.name + " holds " +
               listed(b.values.size(), "level", number(b.values.front()), number(b.values.back())) + ", the records " +
               words(s.levels, "level") + ": the level is written as it stands");
    else
      mismatch(b.name + " has no coordinate: the level is written as it stands");
  } else if (s.levels.size() > 1) {
    mismatch(p.name + " has no level dimension, the records " + words(s.levels, "level") +
             ": the level is written as it stands");
  }

  // Time: the steps one to one as dates, numbers or values of the template's times.
  if (t >= 0) {
    Borrowed b;
    borrow(t, b);
    p.calendar = b.var >= 0 ? text_att(nc_, b.var, "calendar") : "";
    std::vector<Word> as_dates, numbers;
    std::string ignored;
    if (b.var >= 0 && !b.values.empty() &&
        !date_steps(b.values, text_att(nc_, b.var, "units"), p.calendar, as_dates, ignored))
      as_dates.clear();
    for (std::size_t k = 0; k < b.values.size(); ++k) numbers.push_back(static_cast<Word>(k + 1));
    if (b.var >= 0 && (as_dates == s.steps || numbers == s.steps || whole_and_equal(b.values, s.steps))) {
      p.time = b;
    } else {
      const std::string first = b.values.empty() ? "" : number(b.values.front());
      const std::string last = b.values.empty() ? "" : number(b.values.back());
      mismatch(b.name + " holds " + listed(b.values.size(), "time", first, last) +
               (as_dates.empty() ? "" : " (" + words(as_dates, "date") + ")") + ", the records " +
               words(s.steps, "step") + ": the time axis is written from the steps");
    }
  } else if (s.steps.size() > 1) {
    mismatch(p.name + " has no time dimension, the records " + words(s.steps, "step") +
             ": the time axis is written from the steps");
  }
  return p;
}

bool Template::define(const Borrowed& b, int out, int dimid, int& var, int& bounds_var, std::string& error) const {
  var = bounds_var = -1;
  if (b.var < 0) return true;
  auto failed = [&](int rc, const std::string& what) {
    error = what + ": " + nc_strerror(rc);
    return false;
  };
  nc_type type = NC_DOUBLE;
  nc_inq_vartype(nc_, b.var, &type);
  if (type > NC_STRING || type == NC_CHAR || type == NC_STRING) type = NC_DOUBLE;
  if (int rc = nc_def_var(out, b.name.c_str(), type, 1, &dimid, &var); rc != NC_NOERR)
    return failed(rc, "variable " + b.name);
  int natts = 0;
  nc_inq_varnatts(nc_, b.var, &natts);
  for (int a = 0; a < natts; ++a) {
    char name[NC_MAX_NAME + 1] = {};
    nc_inq_attname(nc_, b.var, a, name);
    bool skipped = name[0] == '_';
    for (const auto& s : b.skip) skipped = skipped || s == name;
    if (skipped) continue;
    if (int rc = nc_copy_att(nc_, b.var, name, out, var); rc != NC_NOERR) return failed(rc, b.name + ":" + name);
  }
  if (b.bounds < 0) return true;
  int vertex = -1;
  if (nc_inq_dimid(out, b.vertex_dim.c_str(), &vertex) != NC_NOERR)
    if (int rc = nc_def_dim(out, b.vertex_dim.c_str(), b.vertices, &vertex); rc != NC_NOERR)
      return failed(rc, "dimension " + b.vertex_dim);
  size_t len = 0;
  nc_inq_dimlen(out, vertex, &len);
  if (len != b.vertices) {
    error = "dimension " + b.vertex_dim + " has two lengths in the template";
    return false;
  }
  const int bdims[2] = {dimid, vertex};
  nc_inq_vartype(nc_, b.bounds, &type);
  if (type > NC_STRING || type == NC_CHAR || type == NC_STRING) type = NC_DOUBLE;
  if (int rc = nc_def_var(out, b.bounds_name.c_str(), type, 2, bdims, &bounds_var); rc != NC_NOERR)
    return failed(rc, "variable " + b.bounds_name);
  return true;
}

bool Template::write(const Borrowed& b, int out, int var, int bounds_var, std::string& error) {
  if (var >= 0 && !b.values.empty()) {
    size_t start = 0, count = b.values.size();
    if (int rc = nc_put_vara_double(out, var, &start, &count, b.values.data()); rc != NC_NOERR) {
      error = "values of " + b.name + ": " + nc_strerror(rc);
      return false;
    }
  }
  if (bounds_var >= 0 && !b.bounds_values.empty()) {
    size_t start[2] = {0, 0}, count[2] = {b.values.size(), b.vertices};
    if (int rc = nc_put_vara_double(out, bounds_var, start, count, b.bounds_values.data()); rc != NC_NOERR) {
      error = "values of " + b.bounds_name + ": " + nc_strerror(rc);
      return false;
    }
  }
  return true;
}

bool Template::copy_variable_attributes(
    int tvar, int out, int var, const std::string& cell_methods, std::string& error) const {
  int natts = 0;
  nc_inq_varnatts(nc_, tvar, &natts);
  for (int a = 0; a < natts; ++a) {
    char name[NC_MAX_NAME + 1] = {};
    nc_inq_attname(nc_, tvar, a, name);
    if (stored_form(name) || (!cell_methods.empty() && std::strcmp(name, "cell_methods") == 0)) continue;
    if (int rc = nc_copy_att(nc_, tvar, name, out, var); rc != NC_NOERR) {
      error = std::string("attribute ") + name + ": " + nc_strerror(rc);
      return false;
    }
  }
  if (cell_methods.empty()) return true;
  std::string methods = text_att(nc_, tvar, "cell_methods");
  methods += (methods.empty() ? "" : " ") + cell_methods;
  if (int rc = nc_put_att_text(out, var, "cell_methods", methods.size(), methods.data()); rc != NC_NOERR) {
    error = std::string("attribute cell_methods: ") + nc_strerror(rc);
    return false;
  }
  return true;
}

bool Template::copy_global_attributes(int out, const std::string& line, std::string& error) const {
  int natts = 0;
  nc_inq_varnatts(nc_, NC_GLOBAL, &natts);
  for (int a = 0; a < natts; ++a) {
    char name[NC_MAX_NAME + 1] = {};
    nc_inq_attname(nc_, NC_GLOBAL, a, name);
    if (name[0] == '_' || std::strcmp(name, "history") == 0) continue;
    if (int rc = nc_copy_att(nc_, NC_GLOBAL, name, out, NC_GLOBAL); rc != NC_NOERR) {
      error = std::string("global attribute ") + name + ": " + nc_strerror(rc);
      return false;
    }
  }
  const std::string old = text_att(nc_, NC_GLOBAL, "history");
  const std::string history = old.empty() ? line : line + "\n" + old;
  if (int rc = nc_put_att_text(out, NC_GLOBAL, "history", history.size(), history.data()); rc != NC_NOERR) {
    error = std::string("global attribute history: ") + nc_strerror(rc);
    return false;
  }
  return true;
}

}  // namespace korvan::inspect
