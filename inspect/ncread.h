// One netCDF variable read as a record series: which of its dimensions are time, level, y
// and x (from the CF attributes of their coordinates, position only as the last resort), the
// steps and levels, and its fields with CF packing applied and missing values found. Every
// count is checked against the record limits and against what the file can hold first.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "platform/word.h"

namespace korvan::inspect {

// A compressed variable is taken to hold at most this many bytes per byte of the file
// (zlib cannot expand beyond about 1032).
constexpr double COMPRESSION_BOUND = 1100;
// The record file is at most this many bytes per byte of the file, plus 1 MiB, compressed
// or not (a field of zeros deflates to almost nothing): --max-output says otherwise.
constexpr double OUTPUT_BOUND = 128;
// The most values of a field: a data record's length marker counts at most 2^32 - 1 bytes.
constexpr std::size_t MAX_RECORD_VALUES = 0xFFFFFFFFu / 8;

struct NcLimits {
  std::size_t file_bytes = 0;  // size of the netCDF file (or of its image in memory)
  double max_output = -1;      // bytes of record file allowed; below 0: derived from file_bytes
};

struct NcVariable {
  int nc = -1, var = -1;
  std::string name;  // the netCDF name
  int type = 0;      // nc_type of the stored values
  int ndims = 0;
  int time_dim = -1, level_dim = -1;       // positions among the variable's dimensions, or -1
  bool pair = false;                       // "SPEC" or "FOUR": two values per point
  bool pair_dim = false;                   // the pairs in a last dimension "pair" of 2 (else x holds 2 nx)
  std::size_t nx = 0, ny = 0, values = 0;  // values per field, a pair counting twice
  std::vector<Word> steps{0}, levels{0};
  std::string kind = "GRID", record_name;  // 4 characters each
  Word word7 = 0, density = 1;
  bool density_att = false;
  std::vector<std::string> notes;  // remarks for standard error (a dimension taken by position)
  // The time coordinate as stored (empty without one), its units and calendar, and why its
  // values are no steps as they stand (then `steps` is not to be used).
  std::vector<double> times;
  std::string time_units, calendar, step_error;
  bool dated_steps = false;  // the variable's record_steps is "date": rec2nc wrote the steps as dates
  bool north_first = false;  // y is a latitude running from north to south

  // CF packing: value * scale + offset, in float arithmetic when scale_factor is a float.
  bool scaled = false, scale_float = false, unsigned_ints = false;
  double scale = 1, offset = 0;
  // Missing values, in the stored domain (valid_min/max in the unpacked one when range_unpacked).
  bool has_fill = false, has_min = false, has_max = false, range_unpacked = false;
  double fill = 0, vmin = 0, vmax = 0;
  std::vector<double> missing;
};

// What a dimension of the open file `nc` is by the CF attributes of its coordinate: 'T', 'Z',
// 'Y', 'X', or 0; and that coordinate variable (-1 without one).
char dimension_axis(int nc, int dim);
int coordinate_variable(int nc, int dim);

// Finds `name` in the open file `nc` and works out its layout. False with the reason.
bool open_variable(int nc, const std::string& name, const NcLimits& limits, NcVariable& v, std::string& error);

// The field of step k, level i into `field` (v.values doubles), unpacked. A missing value is
// replaced by *fill when fill is given, by a quiet NaN otherwise, and added to `missing`.
bool read_field(const NcVariable& v, std::size_t k, std::size_t i, double* field, const double* fill,
    std::size_t& missing, std::string& error);

}  // namespace korvan::inspect
