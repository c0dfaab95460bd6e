// The template of rec2nc --like: a netCDF file the series came from or shares a grid with.
// What a record file cannot carry (coordinates, units, calendars, attributes, history) is
// taken from it where it matches the series, and each part that does not match is named.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/word.h"

namespace korvan::inspect {

// A dimension of the output named after the template's, with its coordinate and bounds.
struct Borrowed {
  std::string name;            // of the dimension and of its coordinate variable; empty: none
  int var = -1;                // the coordinate in the template; -1: the dimension's name only
  std::vector<double> values;  // the coordinate's values
  int bounds = -1;             // the template's bounds variable (this dimension, vertices)
  std::string bounds_name, vertex_dim;
  std::size_t vertices = 0;
  std::vector<double> bounds_values;
  std::vector<std::string> skip;  // attributes not copied
  bool used() const { return !name.empty(); }
};

// The series as rec2nc is about to write it.
struct SeriesShape {
  std::string record_name;  // without trailing blanks
  std::vector<Word> steps, levels;
  Word nx = 0, ny = 0;
  bool pairs = false;
};

// How a template's variable is stored: its type, whether it has time and level dimensions,
// its CF packing and its missing-value attributes (in the stored domain, as numbers).
struct VariableForm {
  int type = 0;  // nc_type; 0: no variable matched
  bool time_dim = true, level_dim = true;
  bool packed = false;  // scale_factor or add_offset
  double scale = 1, offset = 0;
  int unpacked_type = 0;  // the type of scale_factor (else add_offset): what the values unpack to
  bool has_fill = false, has_missing = false;
  double fill = 0, missing = 0;  // _FillValue and the first missing_value
};

// What one series takes from the template.
struct LikePlan {
  int var = -1;      // the template's variable; -1: none matched
  std::string name;  // its full name
  Borrowed time, level, y, x;
  std::string calendar;                 // the template's, for dated steps that do not match its times
  std::vector<std::string> mismatches;  // one line each, for standard error
  VariableForm form;                    // the variable as the template stores it
};

// What the template holds, read in a child process under limits (ncchild.h): a damaged
// template ends rec2nc with one line, as a damaged input ends nc2rec.
struct NcAttribute {
  std::string name;
  int type = 0;  // nc_type
  std::uint64_t len = 0;
  std::string bytes;                 // the values of a numeric or text attribute
  std::vector<std::string> strings;  // those of an NC_STRING one
};
struct NcDimension {
  std::string name;
  std::uint64_t len = 0;
  char axis = 0;   // 'T', 'Z', 'Y', 'X' or 0, as nc2rec tells them
  int coord = -1;  // its coordinate variable
};
struct NcVariableImage {
  std::string name;
  int type = 0;
  std::vector<int> dims;
  std::vector<NcAttribute> atts;
  std::vector<double> values;  // of coordinates and their bounds only
};
struct TemplateImage {
  std::vector<NcDimension> dims;
  std::vector<NcVariableImage> vars;
  std::vector<NcAttribute> globals;
};

class Template {
 public:
  // Reads `path` in a child process; false with the reason.
  bool open(const std::string& path, std::string& error);
  const std::string& path() const { return path_; }

  LikePlan plan(const SeriesShape& s) const;

  // Defines a borrowed coordinate variable over `dimid` in the output `out`, with its
  // attributes and bounds; the values follow with write().
  bool define(const Borrowed& b, int out, int dimid, int& var, int& bounds_var, std::string& error) const;
  static bool write(const Borrowed& b, int out, int var, int bounds_var, std::string& error);
  // The variable's attributes but those of packing and missing values; `cell_methods` is
  // appended to the template's.
  bool copy_variable_attributes(int tvar, int out, int var, const std::string& cell_methods, std::string& error) const;
  // A text attribute of template variable `tvar` (empty without one), and the calendar of
  // its time coordinate.
  std::string variable_text(int tvar, const char* name) const;
  std::string time_calendar(int tvar) const;
  // The packing attributes of template variable `tvar` (scale_factor, add_offset), as they
  // stand, on variable `var` of `out`.
  bool copy_packing(int tvar, int out, int var, std::string& error) const;
  // The global attributes, and the history with `line` put first, as cdo and NCO do.
  bool copy_global_attributes(int out, const std::string& line, std::string& error) const;

 private:
  TemplateImage image_;
  std::string path_;
};

}  // namespace korvan::inspect
