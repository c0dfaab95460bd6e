// The dimensions and coordinates of the netCDF file rec2nc writes. Dimensions are shared by
// every variable that agrees on them: a step or level dimension by its coordinate values (and
// the time axis's units and calendar), y and x by their length; later different ones get
// "_2", "_3", ... A part the template gives (nctemplate.h) is named and valued after it.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "inspect/nctemplate.h"
#include "platform/word.h"

namespace korvan::inspect {

class NcWriter;

// A time axis as written: the steps as they stand, or dated steps as time since a date.
struct TimeAxis {
  std::vector<Word> values;
  std::string units, calendar;
  bool as_they_stand = true;
  std::string notice;  // for standard error: steps as they stand that land past the year 9999
};

// How the steps become times: as they stand, or (`dated`) as dates YYYYMMDDHH; the units and
// calendar asked for (empty: the defaults). Without --steps (`given` false) and --time-units,
// steps that are all dates YYYYMMDDHH of the calendar are written as dates.
struct TimeChoice {
  bool dated = false, given = false;
  std::string units, calendar;
};

// The time axis of `steps`: as they stand, or dated steps as time since the first date (or
// the units asked for) in the calendar asked for, else the template's, else the default.
bool time_axis(TimeChoice choice, const std::vector<Word>& steps, const std::string& template_calendar, TimeAxis& axis,
    std::string& error);

class Dims {
 public:
  Dims(NcWriter& nc, const Template* like) : nc_(nc), like_(like) {}
  // A time (with `axis`) or level coordinate; `b` names it after the template's and gives its values.
  bool coord(const char* base, const std::vector<Word>& values, bool unlimited, int& dimid,
      const TimeAxis* axis = nullptr, const Borrowed* b = nullptr);
  // A dimension of `length` without a coordinate of its own (unless the template gives one).
  bool sized(const char* base, Word length, int& dimid, const Borrowed* b = nullptr);
  // Whether a dimension or coordinate of this name was defined.
  bool taken(const std::string& name) const;
  // The coordinate values, once the definitions are complete.
  bool write_coords();

 private:
  using Known = std::vector<std::tuple<std::vector<Word>, std::string, int>>;  // values, key, dimension
  bool borrowed(const Borrowed& b, size_t length, int& dimid, Known& known, const std::vector<Word>& values,
      const std::string& key);

  NcWriter& nc_;
  const Template* like_;
  std::map<std::string, Known> coords_;
  std::map<std::string, std::vector<std::tuple<Word, std::string, int>>> sizes_;
  std::vector<std::pair<int, std::vector<Word>>> pending_;  // coordinate variables and their values
  std::vector<std::unique_ptr<Borrowed>> copies_;
  std::vector<std::tuple<const Borrowed*, int, int>> borrowed_;  // with their variable and bounds
  std::vector<std::string> names_;
};

}  // namespace korvan::inspect
