// The nc_reader entry: nc2rec's netCDF reader (the layout of a variable, then its fields). The
// bytes describe a netCDF file of the 64-bit-offset classic form, which is built here and
// opened in memory: dimensions of any length (unlimited and record counts included), a
// variable of any numeric type over them with packing, fill and range attributes of any
// value, coordinates with CF axis attributes, and data that may stop anywhere. So the file
// is always well formed and what is fuzzed is the reader's handling of what it declares.
// With KORVAN_FUZZ_RAW set the bytes are opened as they are instead, which fuzzes the
// library's own parsers (they crash on such input: tests/fuzz/library_crashes).
#include <fuzzer/FuzzedDataProvider.h>
#include <netcdf.h>
#include <netcdf_mem.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/entries.h"
#include "inspect/ncread.h"
#include "inspect/recfile.h"
#include "records/format.h"

namespace {

// Fields read per variable: enough to reach every path, few enough to keep executions fast.
constexpr std::size_t MAX_FIELDS = 64;

class Header {
 public:
  void u32(std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<char>(v >> s));
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    u32(static_cast<std::uint32_t>(v));
  }
  void pad() {
    while (bytes.size() % 4) bytes.push_back(0);
  }
  void name(const std::string& s) {
    u32(static_cast<std::uint32_t>(s.size()));
    bytes += s;
    pad();
  }
  std::string bytes;
};

constexpr const char* DIM_NAMES[] = {"time", "level", "lat", "lon", "y", "x", "pair", "n"};
constexpr const char* TEXTS[] = {"T", "Z", "Y", "X", "time", "latitude", "longitude", "air_pressure",
    "hours since 2000-01-01", "degrees_north", "degrees_east", "up", "down", "true", "GRID", "SPEC", "FOUR", "LABL",
    "CHAR", "TOOLONG", ""};
constexpr const char* TEXT_ATTS[] = {
    "axis", "standard_name", "units", "positive", "_Unsigned", "record_kind", "record_name"};
constexpr const char* NUM_ATTS[] = {"scale_factor", "add_offset", "_FillValue", "missing_value", "valid_min",
    "valid_max", "valid_range", "record_density", "record_word7"};
constexpr int TYPES[] = {NC_BYTE, NC_SHORT, NC_INT, NC_FLOAT, NC_DOUBLE, NC_CHAR};
constexpr int TYPE_SIZE[] = {0, 1, 1, 2, 4, 4, 8};

struct Var {
  std::string name;
  std::vector<std::uint32_t> dims;
  int type;
  Header atts;  // the attribute list, already encoded
};

// One attribute list chosen by the bytes.
Header attributes(FuzzedDataProvider& in, int var_type) {
  Header h;
  const int n = in.ConsumeIntegralInRange(0, 5);
  if (n == 0) {
    h.u64(0);
    return h;
  }
  h.u32(0x0C);
  h.u32(static_cast<std::uint32_t>(n));
  for (int k = 0; k < n; ++k) {
    if (in.ConsumeBool()) {
      h.name(TEXT_ATTS[in.ConsumeIntegralInRange<std::size_t>(0, std::size(TEXT_ATTS) - 1)]);
      const std::string text = in.ConsumeBool() ? TEXTS[in.ConsumeIntegralInRange<std::size_t>(0, std::size(TEXTS) - 1)]
                                                : in.ConsumeRandomLengthString(8);
      h.u32(NC_CHAR);
      h.u32(static_cast<std::uint32_t>(text.size()));
      h.bytes += text;
      h.pad();
      continue;
    }
    h.name(NUM_ATTS[in.ConsumeIntegralInRange<std::size_t>(0, std::size(NUM_ATTS) - 1)]);
    const int type = in.ConsumeBool() ? var_type : TYPES[in.ConsumeIntegralInRange(0, 4)];
    const std::uint32_t count = in.ConsumeIntegralInRange<std::uint32_t>(1, 3);
    h.u32(static_cast<std::uint32_t>(type));
    h.u32(count);
    const std::string v = in.ConsumeBytesAsString(count * TYPE_SIZE[type]);
    h.bytes += v;
    h.bytes.resize(h.bytes.size() + count * TYPE_SIZE[type] - v.size(), 0);
    h.pad();
  }
  return h;
}

// The netCDF file the bytes describe: dimensions, coordinates, the variable "v", then data.
std::string build_file(FuzzedDataProvider& in) {
  Header h;
  h.bytes = std::string("CDF\x02", 4);
  const int ndims = in.ConsumeIntegralInRange(1, 5);
  std::vector<std::uint32_t> lengths;
  const bool unlimited = in.ConsumeBool();
  h.u32(unlimited ? (in.ConsumeBool() ? in.ConsumeIntegral<std::uint32_t>() : in.ConsumeIntegralInRange(0u, 4u)) : 0);
  h.u32(0x0A);
  h.u32(static_cast<std::uint32_t>(ndims));
  for (int d = 0; d < ndims; ++d) {
    h.name(std::string(DIM_NAMES[in.ConsumeIntegralInRange<std::size_t>(0, std::size(DIM_NAMES) - 1)]) +
           (d ? std::to_string(d) : ""));
    std::uint32_t len = in.ConsumeBool() ? in.ConsumeIntegral<std::uint32_t>() : in.ConsumeIntegralInRange(1u, 4u);
    if (d == 0 && unlimited) len = 0;
    if (len == 0 && d > 0) len = 1;
    lengths.push_back(len);
    h.u32(len);
  }
  h.u64(0);  // no global attributes
  std::vector<Var> vars;
  for (int d = 0; d < ndims; ++d)
    if (in.ConsumeBool()) {
      Var c{"", {static_cast<std::uint32_t>(d)}, in.ConsumeBool() ? NC_DOUBLE : NC_INT, {}};
      c.atts = attributes(in, c.type);
      vars.push_back(c);
    }
  Var v{"v", {}, TYPES[in.ConsumeIntegralInRange(0, 4)], {}};
  for (int d = 0; d < ndims; ++d) v.dims.push_back(static_cast<std::uint32_t>(d));
  v.atts = attributes(in, v.type);
  vars.push_back(v);
  // Coordinate variables take their dimension's name: the header is read again for it.
  std::vector<std::string> names;
  {
    std::size_t at = 4 + 4 + 8;
    for (int d = 0; d < ndims; ++d) {
      std::uint32_t n = 0;
      for (int k = 0; k < 4; ++k) n = (n << 8) | static_cast<unsigned char>(h.bytes[at + k]);
      names.push_back(h.bytes.substr(at + 4, n));
      at += 4 + (n + 3) / 4 * 4 + 4;
    }
  }
  for (auto& c : vars)
    if (c.name.empty()) c.name = names[c.dims[0]];

  // The variable list, with sizes and offsets laid out after the header (saturated).
  Header list;
  list.u32(0x0B);
  list.u32(static_cast<std::uint32_t>(vars.size()));
  std::size_t header_size = h.bytes.size() + 8;
  for (const auto& c : vars)
    header_size += 4 + (c.name.size() + 3) / 4 * 4 + 4 + 4 * c.dims.size() + c.atts.bytes.size() + 16;
  std::uint64_t begin = header_size;
  for (const auto& c : vars) {
    list.name(c.name);
    list.u32(static_cast<std::uint32_t>(c.dims.size()));
    std::uint64_t size = TYPE_SIZE[c.type];
    for (auto d : c.dims) {
      list.u32(d);
      if (lengths[d]) size = size > (1ull << 40) ? size : size * lengths[d];
    }
    list.bytes += c.atts.bytes;
    list.u32(static_cast<std::uint32_t>(c.type));
    list.u32(static_cast<std::uint32_t>(std::min<std::uint64_t>((size + 3) / 4 * 4, 0xFFFFFFFFu)));
    list.u64(begin);
    begin += (size + 3) / 4 * 4;
  }
  h.bytes += list.bytes;
  h.bytes += in.ConsumeRemainingBytesAsString();
  return h.bytes;
}

}  // namespace

int korvan::fuzz::nc_reader(const std::uint8_t* data, std::size_t size) {
  using namespace korvan::inspect;
  static const bool raw = std::getenv("KORVAN_FUZZ_RAW") != nullptr;
  FuzzedDataProvider in(data, size);
  std::string image = raw ? std::string(reinterpret_cast<const char*>(data), size) : build_file(in);
  int nc = -1;
  if (nc_open_mem("input.nc", NC_NOWRITE, image.size(), image.data(), &nc) != NC_NOERR) return 0;
  int nvars = 0;
  nc_inq_nvars(nc, &nvars);
  for (int var = 0; var < nvars && var < 8; ++var) {
    char name[NC_MAX_NAME + 1] = {};
    if (nc_inq_varname(nc, var, name) != NC_NOERR) continue;
    NcVariable v;
    NcLimits limits;
    limits.file_bytes = image.size();
    std::string error;
    if (!open_variable(nc, name, limits, v, error)) continue;
    std::size_t fields = 0;
    const double fill = -1;
    std::size_t missing = 0;
    std::vector<double> field(v.values);
    for (std::size_t k = 0; k < v.steps.size() && fields < MAX_FIELDS; ++k)
      for (std::size_t i = 0; i < v.levels.size() && fields < MAX_FIELDS; ++i, ++fields)
        read_field(v, k, i, field.data(), fields % 2 ? &fill : nullptr, missing, error);
  }
  nc_close(nc);
  return 0;
}
