// rec2nc --like: the template read in a child process into an image, the template's variable
// of a series, its axes matched against the steps, levels and dimensions, and coordinates and
// attributes copied from the image into the output.
#include "inspect/nctemplate.h"

#include <netcdf.h>

#include <cmath>
#include <cstring>

#include "inspect/cftime.h"
#include "inspect/ncchild.h"
#include "inspect/ncnames.h"
#include "inspect/ncread.h"

namespace korvan::inspect {
namespace {

// Attributes that describe the stored form of the template's values, not the quantity: the
// output holds complete unpacked doubles, and its own record attributes.
bool stored_form(const std::string& att) {
  static const char* const names[] = {"scale_factor", "add_offset", "missing_value", "valid_min", "valid_max",
      "valid_range", "coordinates", "grid_mapping", ATT_KIND, ATT_NAME, ATT_WORD7, ATT_DENSITY};
  // An empty name counts as stored form too, so copy_variable_attributes() skips it instead of
  // handing the library a nameless attribute.
  if (att.empty() || att[0] == '_') return true;  // _FillValue, _Unsigned, _ChunkSizes...
  for (const char* n : names)
    if (att == n) return true;
  return false;
}

// Bounds on what the image holds: an attribute's bytes, a coordinate's values.
constexpr std::uint64_t MOST_ATT_BYTES = 1 << 20;
// 1 << 24 is 16,777,216 values, 128 MiB as doubles. A coordinate's bounds may hold up to 16 values
// for each of its own, which is why unpack_image() allows 16 times this number.
constexpr std::uint64_t MOST_VALUES = 1 << 24;

// --- The child's half: the image read through the netCDF library ---------------------------

bool read_atts(int nc, int var, std::vector<NcAttribute>& atts) {
  // Serves a variable or, with NC_GLOBAL, the file. Only a failure to count the attributes fails
  // the call; a single attribute that cannot be read is left out and the rest are kept.
  int natts = 0;
  if (nc_inq_varnatts(nc, var, &natts) != NC_NOERR) return false;
  for (int a = 0; a < natts; ++a) {
    char name[NC_MAX_NAME + 1] = {};
    nc_type type = NC_NAT;
    size_t len = 0, size = 0;
    if (nc_inq_attname(nc, var, a, name) != NC_NOERR || nc_inq_att(nc, var, name, &type, &len) != NC_NOERR) continue;
    // Dividing the bound by the element size avoids a product len * size that could overflow. For
    // doubles of 8 bytes the most is 1,048,576 / 8 = 131,072 values.
    if (type < NC_BYTE || type > NC_STRING || nc_inq_type(nc, type, nullptr, &size) != NC_NOERR ||
        len > MOST_ATT_BYTES / std::max<size_t>(size, 1))
      continue;  // user-defined types and huge attributes are not carried
    NcAttribute att{name, type, len, {}, {}};
    if (type == NC_STRING) {
      // The library allocates each string, so they are copied first and then given back with
      // nc_free_string(). A null pointer becomes an empty string: the list must keep exactly len
      // entries, which unpack_atts() checks.
      std::vector<char*> p(len);
      if (nc_get_att_string(nc, var, name, p.data()) != NC_NOERR) continue;
      for (char* q : p) att.strings.emplace_back(q ? q : "");
      nc_free_string(len, p.data());
    } else {
      // The values stay as raw bytes in the type they were stored with, so put_att() can write
      // them again without any conversion.
      att.bytes.resize(len * size);
      if (len && nc_get_att(nc, var, name, att.bytes.data()) != NC_NOERR) continue;
    }
    atts.push_back(std::move(att));
  }
  return true;
}

// Only NC_CHAR counts as text here: an absent attribute, an empty one and one of type NC_STRING
// all come back as an empty string. Bytes padded as "days" and two NULs give "days".
std::string image_text(const std::vector<NcAttribute>& atts, const char* name) {
  for (const auto& a : atts)
    if (a.name == name && a.type == NC_CHAR) return a.bytes.substr(0, a.bytes.find('\0'));  // up to a NUL
  return {};
}

// The first value of a numeric attribute, and its type; false without one.
bool image_number(const std::vector<NcAttribute>& atts, const char* name, double& value, int* type = nullptr) {
  for (const auto& a : atts) {
    if (a.name != name || a.len == 0) continue;
    const char* b = a.bytes.data();
    // The type of the sample argument selects how many bytes are read and how they are understood.
    // They are copied with memcpy because a string's buffer promises no alignment for a double.
    // 64-bit integers beyond 2^53 may be rounded in the conversion.
    auto first = [&](auto sample) {
      if (a.bytes.size() < sizeof sample) return false;
      std::memcpy(&sample, b, sizeof sample);
      value = static_cast<double>(sample);
      return true;
    };
    bool ok = false;
    switch (a.type) {
      case NC_BYTE: ok = first(std::int8_t{}); break;
      case NC_UBYTE: ok = first(std::uint8_t{}); break;
      case NC_SHORT: ok = first(std::int16_t{}); break;
      case NC_USHORT: ok = first(std::uint16_t{}); break;
      case NC_INT: ok = first(std::int32_t{}); break;
      case NC_UINT: ok = first(std::uint32_t{}); break;
      case NC_INT64: ok = first(std::int64_t{}); break;
      case NC_UINT64: ok = first(std::uint64_t{}); break;
      case NC_FLOAT: ok = first(float{}); break;
      case NC_DOUBLE: ok = first(double{}); break;
      default: break;
    }
    // The type is stored only with a value, so a caller's initial 0 keeps meaning "no such
    // number". The first non-empty attribute of that name decides; a text one ends in false.
    if (ok && type) *type = a.type;
    return ok;
  }
  return false;
}

VariableForm variable_form(const NcVariableImage& var, int time_dim, int level_dim) {
  VariableForm f;
  f.type = var.type;
  f.time_dim = time_dim >= 0;
  f.level_dim = level_dim >= 0;
  int scale_type = 0, offset_type = 0;
  // A missing attribute leaves the default in place, scale 1 or offset 0, so one of the two is
  // enough to make the form packed. A short variable with a float scale_factor gets type NC_SHORT
  // and unpacked_type NC_FLOAT; add_offset gives the type only when there is no scale_factor.
  const bool scale = image_number(var.atts, "scale_factor", f.scale, &scale_type);
  const bool offset = image_number(var.atts, "add_offset", f.offset, &offset_type);
  f.packed = scale || offset;
  f.unpacked_type = scale ? scale_type : offset ? offset_type : 0;
  f.has_fill = image_number(var.atts, "_FillValue", f.fill);
  f.has_missing = image_number(var.atts, "missing_value", f.missing);
  return f;
}

bool read_image(int nc, TemplateImage& im, std::string& error) {
  int ndims = 0, nvars = 0;
  if (nc_inq_ndims(nc, &ndims) != NC_NOERR || nc_inq_nvars(nc, &nvars) != NC_NOERR) {
    error = "cannot be read";
    return false;
  }
  // Dimension ids of a netCDF-4 file need not run 0, 1, ...: the image keeps its own numbers.
  std::vector<int> ids(static_cast<size_t>(std::max(ndims, 0)));
  if (ndims > 0 && nc_inq_dimids(nc, &ndims, ids.data(), 1) != NC_NOERR) {
    error = "cannot be read";
    return false;
  }
  // Turns a library id into a position in im.dims. With ids 0, 2, 3 the id 3 becomes 2. An id not
  // in the list becomes -1, which plan() later reports as a dimension the template does not list.
  auto index_of = [&](int id) {
    for (size_t k = 0; k < ids.size(); ++k)
      if (ids[k] == id) return static_cast<int>(k);
    return -1;
  };
  for (int id : ids) {
    char name[NC_MAX_NAME + 1] = {};
    size_t len = 0;
    nc_inq_dim(nc, id, name, &len);
    im.dims.push_back({name, len, dimension_axis(nc, id), coordinate_variable(nc, id)});
  }
  for (int v = 0; v < nvars; ++v) {
    NcVariableImage var;
    char name[NC_MAX_NAME + 1] = {};
    nc_type type = NC_NAT;
    int nd = 0, dimids[NC_MAX_VAR_DIMS];
    // A variable that cannot be inquired ends the reading instead of being skipped: im.vars is
    // indexed by the library's variable id below and in plan(), so a gap would shift every later
    // one.
    if (nc_inq_var(nc, v, name, &type, &nd, dimids, nullptr) != NC_NOERR) {
      error = "cannot be read";
      return false;
    }
    var.name = name;
    var.type = type;
    for (int d = 0; d < nd; ++d) var.dims.push_back(index_of(dimids[d]));
    if (!read_atts(nc, v, var.atts)) {
      error = "cannot be read";
      return false;
    }
    im.vars.push_back(std::move(var));
  }
  // Values of the coordinates and of the bounds they name.
  for (auto& d : im.dims) {
    // A coordinate over the bound keeps no values. The parent then sees a count different from the
    // dimension's length and borrows only the name.
    if (d.coord < 0 || d.len > MOST_VALUES) continue;
    auto& c = im.vars[static_cast<size_t>(d.coord)];
    c.values.assign(d.len, 0);
    // The library converts any numeric type to double but does not apply scale_factor or
    // add_offset, so these are the stored numbers.
    if (d.len && nc_get_var_double(nc, d.coord, c.values.data()) != NC_NOERR) {
      error = "cannot read the coordinate " + d.name;
      return false;
    }
    // Bounds are optional: when they are absent, not two-dimensional or have more than 16
    // vertices, the coordinate is still kept, whereas a coordinate that cannot be read fails the
    // whole image.
    int b = -1;
    const std::string bounds = image_text(c.atts, "bounds");
    if (bounds.empty() || nc_inq_varid(nc, bounds.c_str(), &b) != NC_NOERR) continue;
    auto& bv = im.vars[static_cast<size_t>(b)];
    if (bv.dims.size() != 2 || bv.dims[1] < 0 || im.dims[static_cast<size_t>(bv.dims[1])].len > 16) continue;
    bv.values.assign(d.len * im.dims[static_cast<size_t>(bv.dims[1])].len, 0);
    // Cleared values mark bounds that could not be read; borrow() in plan() passes over a bounds
    // variable without values.
    if (!bv.values.empty() && nc_get_var_double(nc, b, bv.values.data()) != NC_NOERR) bv.values.clear();
  }
  if (nc_inq_varnatts(nc, NC_GLOBAL, &nvars) != NC_NOERR || !read_atts(nc, NC_GLOBAL, im.globals)) {
    error = "cannot be read";
    return false;
  }
  return true;
}

// The image in a frame and back (same host, so native byte order).
void pack_atts(Packer& p, const std::vector<NcAttribute>& atts) {
  // The order of fields here is the format: unpack_atts() reads the same sequence, so a change in
  // one needs the same change in the other. Both bytes and strings are sent for every attribute,
  // though one of them is empty.
  p.u64(atts.size());
  for (const auto& a : atts) {
    p.text(a.name).i64(a.type).u64(a.len).text(a.bytes).u64(a.strings.size());
    for (const auto& s : a.strings) p.text(s);
  }
}

// Dimensions go first because unpack_image() checks the variables' dimension numbers against how
// many there are. Each list is preceded by its count, and the coordinate values travel as raw
// doubles.
std::string pack_image(const TemplateImage& im) {
  Packer p;
  p.u64(im.dims.size());
  for (const auto& d : im.dims) p.text(d.name).u64(d.len).i64(d.axis).i64(d.coord);
  p.u64(im.vars.size());
  for (const auto& v : im.vars) {
    p.text(v.name).i64(v.type).u64(v.dims.size());
    for (int d : v.dims) p.i64(d);
    pack_atts(p, v.atts);
    p.u64(v.values.size());
    if (!v.values.empty()) p.raw(v.values.data(), v.values.size() * sizeof(double));
  }
  pack_atts(p, im.globals);
  return p.bytes();
}

// Checked before a list is resized, so that a damaged count fails the unpacking instead of asking
// for a huge allocation.
bool count(Unpacker& in, std::uint64_t& n, std::uint64_t most) { return in.u64(n) && n <= most; }

bool unpack_atts(Unpacker& in, std::vector<NcAttribute>& atts) {
  std::uint64_t n = 0, m = 0;
  if (!count(in, n, 1 << 20)) return false;
  atts.resize(static_cast<size_t>(n));
  for (auto& a : atts) {
    std::int64_t type = 0;
    if (!in.text(a.name) || !in.i64(type) || !in.u64(a.len) || !in.text(a.bytes) || !count(in, m, 1 << 20))
      return false;
    a.type = static_cast<int>(type);
    a.strings.resize(static_cast<size_t>(m));
    for (auto& s : a.strings)
      if (!in.text(s)) return false;
    size_t size = 0;
    // put_att() hands the library a type, a length and a bare pointer, so the three have to agree:
    // three NC_DOUBLE values need 24 bytes, three NC_STRING ones three strings. NC_GLOBAL stands
    // in for a file id, since the library ignores the id for its built-in types.
    if (a.type < NC_BYTE || a.type > NC_STRING || nc_inq_type(NC_GLOBAL, a.type, nullptr, &size) != NC_NOERR ||
        (a.type == NC_STRING ? a.strings.size() != a.len : a.bytes.size() != a.len * size))
      return false;
  }
  return true;
}

bool unpack_image(const std::string& bytes, TemplateImage& im) {
  Unpacker in(bytes);
  std::uint64_t n = 0, m = 0;
  if (!count(in, n, 1 << 20)) return false;
  im.dims.resize(static_cast<size_t>(n));
  for (auto& d : im.dims) {
    std::int64_t axis = 0, coord = 0;
    if (!in.text(d.name) || !in.u64(d.len) || !in.i64(axis) || !in.i64(coord)) return false;
    d.axis = static_cast<char>(axis);
    d.coord = static_cast<int>(coord);
  }
  if (!count(in, n, 1 << 20)) return false;
  im.vars.resize(static_cast<size_t>(n));
  for (auto& v : im.vars) {
    std::int64_t type = 0;
    if (!in.text(v.name) || !in.i64(type) || !count(in, m, NC_MAX_VAR_DIMS)) return false;
    v.type = static_cast<int>(type);
    v.dims.resize(static_cast<size_t>(m));
    for (int& d : v.dims) {
      std::int64_t x = 0;
      // -1 is a legitimate value, the mark of an unlisted dimension from index_of(). Anything else
      // is used as an index into im.dims and must lie within it.
      if (!in.i64(x) || x < -1 || x >= static_cast<std::int64_t>(im.dims.size())) return false;
      d = static_cast<int>(x);
    }
    if (!unpack_atts(in, v.atts) || !count(in, m, MOST_VALUES * 16)) return false;
    v.values.resize(static_cast<size_t>(m));
    if (!v.values.empty() && !in.raw(v.values.data(), v.values.size() * sizeof(double))) return false;
  }
  // A coordinate number points into the variables, whose count is known only now, so it cannot be
  // checked while the dimensions are read.
  for (const auto& d : im.dims)
    if (d.coord < -1 || d.coord >= static_cast<int>(im.vars.size())) return false;
  return unpack_atts(in, im.globals) && in.done();
}

bool put_att(int out, int var, const NcAttribute& a) {
  if (a.type == NC_STRING) {
    // The pointers are borrowed from the attribute's own strings, which outlive the call.
    std::vector<const char*> p;
    for (const auto& s : a.strings) p.push_back(s.c_str());
    return nc_put_att_string(out, var, a.name.c_str(), p.size(), p.data()) == NC_NOERR;
  }
  return nc_put_att(out, var, a.name.c_str(), a.type, a.len, a.bytes.data()) == NC_NOERR;
}

// "3 values 1 to 3" or "1 value 5".
std::string listed(std::size_t n, const std::string& what, const std::string& first, const std::string& last) {
  // Zero is plural and names no range: no times give "0 times", and first and last are then not
  // used.
  std::string s = std::to_string(n) + " " + what + (n == 1 ? "" : "s");
  if (n == 1) return s + " " + first;
  if (n > 1) s += " " + first + " to " + last;
  return s;
}

std::string number(double v) {
  // The magnitude test keeps the cast within long long. 850.0 prints as "850" and 0.5 as
  // "0.500000".
  if (std::trunc(v) == v && std::fabs(v) < 1e15) return std::to_string(static_cast<long long>(v));
  return std::to_string(v);
}

std::string words(const std::vector<Word>& v, const char* what) {
  // The empty list is answered first because front() and back() need an element: "no levels"
  // rather than a range.
  return v.empty() ? std::string("no ") + what + "s"
                   : listed(v.size(), what, std::to_string(v.front()), std::to_string(v.back()));
}

bool whole_and_equal(const std::vector<double>& values, const std::vector<Word>& w) {
  if (values.size() != w.size()) return false;
  // The comparison goes by position, so 1000, 850 does not equal 850, 1000; two empty lists are
  // equal. The range is tested before the cast, as casting a double that does not fit an integer
  // is undefined. The negated condition also turns away NaN, which does not equal itself.
  for (std::size_t k = 0; k < values.size(); ++k)
    if (!(std::trunc(values[k]) == values[k] && std::fabs(values[k]) < 9e18 && static_cast<Word>(values[k]) == w[k]))
      return false;
  return true;
}

}  // namespace

bool Template::open(const std::string& path, std::string& error) {
  path_ = path;
  constexpr char FRAME_IMAGE = 'I', FRAME_ERROR = 'E';
  // Runs in the child, so the image can reach the parent only as bytes. One frame is sent, either
  // the packed image or the text of the error, and its tag tells which.
  auto job = [&](FrameWriter& frames) {
    int nc = -1;
    if (int rc = nc_open(path.c_str(), NC_NOWRITE, &nc); rc != NC_NOERR) {
      frames.put(FRAME_ERROR, nc_strerror(rc));
      return 1;
    }
    TemplateImage im;
    std::string why;
    const bool ok = read_image(nc, im, why);
    // Closed before the result is looked at, so that both outcomes release the file.
    nc_close(nc);
    if (!ok) return frames.put(FRAME_ERROR, why), 1;
    return frames.put(FRAME_IMAGE, pack_image(im)) ? 0 : 1;
  };
  // The parent's half: it accepts one frame and fills image_ from it. When no frame arrives it
  // returns false and leaves `why` untouched.
  auto take = [&](FrameReader& frames, std::string& why) {
    char tag = 0;
    std::string bytes;
    if (!frames.get(tag, bytes)) return false;
    if (tag == FRAME_ERROR) {
      why = bytes.empty() ? "cannot be read" : bytes;
      return false;
    }
    if (tag != FRAME_IMAGE || !unpack_image(bytes, image_)) {
      why = "the reading process sent what it cannot have read";
      return false;
    }
    return true;
  };
  return run_reading_job(ChildLimits(), "the netCDF library", job, take, error);
}

// Works on the image alone and opens no file. The variable is chosen first, then the horizontal,
// vertical and time axes are matched independently, so a mismatch on one costs only that axis. A
// plan with var set but form.type 0 lends nothing but attributes.
LikePlan Template::plan(const SeriesShape& s) const {
  LikePlan p;
  const TemplateImage& im = image_;
  auto mismatch = [&](const std::string& line) { p.mismatches.push_back(line); };
  auto var_name = [&](int v) { return im.vars[static_cast<size_t>(v)].name; };
  // The variable: named as the records are, else the one whose record_name or whose first
  // four characters are that name (nc2rec keeps four).
  std::vector<int> exact, by_att, by_prefix;
  for (int v = 0; v < static_cast<int>(im.vars.size()); ++v) {
    const auto& var = im.vars[static_cast<size_t>(v)];
    // Leaves out one-dimensional variables such as coordinates, and guarantees the y and x taken
    // from the end of the list below.
    if (var.dims.size() < 2) continue;
    std::string att = image_text(var.atts, ATT_NAME);
    while (!att.empty() && att.back() == ' ') att.pop_back();
    if (var.name == s.record_name)
      exact.push_back(v);
    else if (att == s.record_name)
      by_att.push_back(v);
    else if (var.name.size() > 4 && s.record_name.size() == 4 && var.name.compare(0, 4, s.record_name) == 0)
      by_prefix.push_back(v);
  }
  // The strongest kind of match that found anything decides alone. For records named "temp", a
  // variable "temp" wins over "temperature"; with only "temperature" and "tempsoil" the choice is
  // ambiguous and neither is used.
  const std::vector<int>& found = !exact.empty() ? exact : !by_att.empty() ? by_att : by_prefix;
  if (found.size() != 1) {
    mismatch(found.empty() ? "no variable of two or more dimensions is named " + s.record_name +
                                 " or begins with it: " + s.record_name + " takes nothing from it"
                           : var_name(found[0]) + " and " + var_name(found[1]) + " both begin with " + s.record_name +
                                 ": " + s.record_name + " takes nothing from the template");
    return p;
  }
  // Set before the dimensions are examined, so the early returns below still let the caller copy
  // the variable's attributes.
  p.var = found[0];
  p.name = var_name(p.var);
  const std::vector<int>& dims = im.vars[static_cast<size_t>(p.var)].dims;
  const int nd = static_cast<int>(dims.size());
  for (int d : dims)
    if (d < 0) {
      mismatch(p.name + " has a dimension the template does not list: only its attributes are taken");
      return p;
    }
  if (nd > 4) {
    mismatch(p.name + " has " + std::to_string(nd) + " dimensions: only its attributes are taken");
    return p;
  }
  auto dim = [&](int d) -> const NcDimension& { return im.dims[static_cast<size_t>(d)]; };
  int t = -1, z = -1;
  // The last two dimensions are y and x by position, whatever axis they claim.
  const int y = dims[static_cast<size_t>(nd - 2)], x = dims[static_cast<size_t>(nd - 1)];
  if (nd == 4) t = dims[0], z = dims[1];
  // A lone leading dimension is the level only if its axis is 'Z'; one with an unknown axis is
  // taken as time. With four dimensions the order time, level is assumed without a look at the
  // axes.
  if (nd == 3) (dim(dims[0]).axis == 'Z' ? z : t) = dims[0];
  p.form = variable_form(im.vars[static_cast<size_t>(p.var)], t, z);

  auto borrow = [&](int d, Borrowed& b) {
    // The name is set before anything can fail: a dimension without a usable coordinate keeps its
    // name with var -1, and define() then creates no variable for it.
    b.name = dim(d).name;
    b.var = dim(d).coord;
    if (b.var < 0) return;
    const auto& c = im.vars[static_cast<size_t>(b.var)];
    if (c.values.size() != dim(d).len) {
      b.var = -1;
      return;
    }
    b.values = c.values;
    const std::string bounds = image_text(c.atts, "bounds");
    // The variable named by the bounds attribute is accepted only if it runs over this same
    // dimension first, then over the vertices, and its values were read.
    for (int v = 0; v < static_cast<int>(im.vars.size()) && !bounds.empty(); ++v) {
      const auto& bv = im.vars[static_cast<size_t>(v)];
      if (bv.name != bounds || bv.dims.size() != 2 || bv.dims[0] != d || bv.dims[1] < 0 || bv.values.empty()) continue;
      b.bounds = v;
      b.bounds_name = bounds;
      b.vertex_dim = dim(bv.dims[1]).name;
      b.vertices = dim(bv.dims[1]).len;
      b.bounds_values = bv.values;
    }
    // Without usable bounds the output must not carry an attribute naming a variable it lacks, so
    // define() is told to skip it.
    if (b.bounds < 0) b.skip.push_back("bounds");
  };

  // Horizontal: both lengths as the labels give them.
  const std::uint64_t ny = dim(y).len, nx = dim(x).len;
  const std::string yx = dim(y).name + " x " + dim(x).name;
  if (s.pairs)
    mismatch(s.record_name + " holds value pairs along x: " + yx + " is not taken");
  else if (ny != static_cast<std::uint64_t>(s.ny) || nx != static_cast<std::uint64_t>(s.nx))
    mismatch(yx + " is " + std::to_string(ny) + " x " + std::to_string(nx) + ", the records " + std::to_string(s.ny) +
             " x " + std::to_string(s.nx) + ": y and x are written without coordinates");
  else
    borrow(y, p.y), borrow(x, p.x);

  // Vertical: the same whole-number levels in the same order.
  if (z >= 0) {
    // Filled aside and copied into the plan only on a match, so after a mismatch p.level stays
    // unused while the message can still quote the template's levels.
    Borrowed b;
    borrow(z, b);
    if (b.var >= 0 && whole_and_equal(b.values, s.levels))
      p.level = b;
    else if (b.var >= 0 && !b.values.empty())
      mismatch(b.name + " holds " +
               listed(b.values.size(), "level", number(b.values.front()), number(b.values.back())) + ", the records " +
               words(s.levels, "level") + ": the level is written as it stands");
    else
      mismatch(b.name + " has no coordinate values: the level is written as it stands");
  } else if (s.levels.size() > 1) {
    mismatch(p.name + " has no level dimension, the records " + words(s.levels, "level") +
             ": the level is written as it stands");
  }

  // Time: the steps one to one as dates, numbers or values of the template's times.
  if (t >= 0) {
    Borrowed b;
    borrow(t, b);
    const auto* atts = b.var >= 0 ? &im.vars[static_cast<size_t>(b.var)].atts : nullptr;
    // Kept whether or not the times match below.
    p.calendar = atts ? image_text(*atts, "calendar") : "";
    std::vector<Word> as_dates, numbers;
    std::string ignored;
    // When the times cannot be turned into dates the list is emptied, so that it can neither match
    // the steps nor appear in the message.
    if (atts && !b.values.empty() && !date_steps(b.values, image_text(*atts, "units"), p.calendar, as_dates, ignored))
      as_dates.clear();
    // The second reading of the steps: positions counted from 1. For times 0, 31, 59 the steps 1,
    // 2, 3 match by position, 0, 31, 59 match by value, and dates match through as_dates.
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

namespace {
// The values are written as doubles, which the library converts to any numeric type but not to
// text or strings. A coordinate of such a type is therefore defined as double.
int stored_type(int type) { return type < NC_BYTE || type > NC_UINT64 || type == NC_CHAR ? NC_DOUBLE : type; }
}  // namespace

bool Template::define(const Borrowed& b, int out, int dimid, int& var, int& bounds_var, std::string& error) const {
  // Both ids start at -1, the value write() takes as "nothing to write", so a plan without
  // coordinate or bounds passes through both calls as a success.
  var = bounds_var = -1;
  if (b.var < 0) return true;
  auto failed = [&](int rc, const std::string& what) {
    error = what + ": " + nc_strerror(rc);
    return false;
  };
  const auto& c = image_.vars[static_cast<size_t>(b.var)];
  if (int rc = nc_def_var(out, b.name.c_str(), stored_type(c.type), 1, &dimid, &var); rc != NC_NOERR)
    return failed(rc, "variable " + b.name);
  for (const auto& a : c.atts) {
    // Names with a leading underscore, such as _FillValue, are left behind. scale_factor and
    // add_offset are copied, unlike for the data variable: the coordinate's values were read
    // without unpacking and still need them.
    bool skipped = a.name.empty() || a.name[0] == '_';
    for (const auto& name : b.skip) skipped = skipped || name == a.name;
    if (!skipped && !put_att(out, var, a)) return failed(NC_EINVAL, b.name + ":" + a.name);
  }
  if (b.bounds < 0) return true;
  int vertex = -1;
  // Several coordinates may share one vertex dimension, as latitude and longitude often do, so it
  // is defined by the first and found by the next.
  if (nc_inq_dimid(out, b.vertex_dim.c_str(), &vertex) != NC_NOERR)
    if (int rc = nc_def_dim(out, b.vertex_dim.c_str(), b.vertices, &vertex); rc != NC_NOERR)
      return failed(rc, "dimension " + b.vertex_dim);
  size_t len = 0;
  nc_inq_dimlen(out, vertex, &len);
  // A dimension found by name may have been defined with another length; the bounds values would
  // not fit it.
  if (len != b.vertices) {
    error = "dimension " + b.vertex_dim + " has two lengths in the template";
    return false;
  }
  // The bounds variable gets no attributes of its own; under the CF conventions it takes units and
  // the like from its coordinate.
  const int bdims[2] = {dimid, vertex};
  const int type = stored_type(image_.vars[static_cast<size_t>(b.bounds)].type);
  if (int rc = nc_def_var(out, b.bounds_name.c_str(), type, 2, bdims, &bounds_var); rc != NC_NOERR)
    return failed(rc, "variable " + b.bounds_name);
  return true;
}

bool Template::write(const Borrowed& b, int out, int var, int bounds_var, std::string& error) {
  if (var >= 0 && !b.values.empty()) {
    // The count is given explicitly because an unlimited dimension has length 0 until something is
    // written along it.
    size_t start = 0, count = b.values.size();
    if (int rc = nc_put_vara_double(out, var, &start, &count, b.values.data()); rc != NC_NOERR) {
      error = "values of " + b.name + ": " + nc_strerror(rc);
      return false;
    }
  }
  if (bounds_var >= 0 && !b.bounds_values.empty()) {
    // One row of vertices for each coordinate value: 12 times with 2 vertices take 24 values, row
    // by row.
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
  const auto& atts = image_.vars[static_cast<size_t>(tvar)].atts;
  for (const auto& a : atts) {
    // When a method is to be appended, the template's cell_methods is held back here and written
    // once, joined, after the loop.
    if (stored_form(a.name) || (!cell_methods.empty() && a.name == "cell_methods")) continue;
    if (!put_att(out, var, a)) {
      error = "attribute " + a.name + " cannot be written";
      return false;
    }
  }
  if (cell_methods.empty()) return true;
  std::string methods = image_text(atts, "cell_methods");
  // "area: mean" in the template and "time: mean" from the caller give "area: mean time: mean";
  // without a template text no blank is put in front.
  methods += (methods.empty() ? "" : " ") + cell_methods;
  if (int rc = nc_put_att_text(out, var, "cell_methods", methods.size(), methods.data()); rc != NC_NOERR) {
    error = std::string("attribute cell_methods: ") + nc_strerror(rc);
    return false;
  }
  return true;
}

// tvar indexes the image unchecked, here and in the other methods that take it: a plan whose var
// is -1 must not be passed on.
std::string Template::variable_text(int tvar, const char* name) const {
  return image_text(image_.vars[static_cast<size_t>(tvar)].atts, name);
}

std::string Template::time_calendar(int tvar) const {
  // Goes by the axis mark, not by position as plan() does, and stops at the first time dimension
  // that has a coordinate, even if that has no calendar.
  for (int d : image_.vars[static_cast<size_t>(tvar)].dims) {
    if (d < 0) continue;
    const NcDimension& dim = image_.dims[static_cast<size_t>(d)];
    if (dim.axis == 'T' && dim.coord >= 0)
      return image_text(image_.vars[static_cast<size_t>(dim.coord)].atts, "calendar");
  }
  return {};
}

bool Template::copy_packing(int tvar, int out, int var, std::string& error) const {
  // Supplies what copy_variable_attributes() leaves out through stored_form(), for output that is
  // stored packed. The attributes keep their own type, which is the type the values unpack to.
  for (const auto& a : image_.vars[static_cast<size_t>(tvar)].atts) {
    if (a.name != "scale_factor" && a.name != "add_offset") continue;
    if (!put_att(out, var, a)) {
      error = "attribute " + a.name + " cannot be written";
      return false;
    }
  }
  return true;
}

bool Template::copy_global_attributes(int out, const std::string& line, std::string& error) const {
  for (const auto& a : image_.globals) {
    // Names with a leading underscore belong to the library, and history is composed separately
    // below.
    if (a.name.empty() || a.name[0] == '_' || a.name == "history") continue;
    if (!put_att(out, NC_GLOBAL, a)) {
      error = "global attribute " + a.name + " cannot be written";
      return false;
    }
  }
  const std::string old = image_text(image_.globals, "history");
  // The newest line stands first and the template's history follows on the next lines.
  const std::string history = old.empty() ? line : line + "\n" + old;
  if (int rc = nc_put_att_text(out, NC_GLOBAL, "history", history.size(), history.data()); rc != NC_NOERR) {
    error = std::string("global attribute history: ") + nc_strerror(rc);
    return false;
  }
  return true;
}

}  // namespace korvan::inspect
