// The dimensions and coordinates of rec2nc's netCDF file (ncdims.h).
#include "inspect/ncdims.h"

#include <netcdf.h>

#include <limits>

#include "inspect/cftime.h"
#include "inspect/ncwriter.h"

namespace korvan::inspect {
namespace {

// Used when the caller names no units. For dated steps this origin serves only when there are no
// steps, since otherwise the first date becomes the origin.
constexpr const char* DEFAULT_TIME_UNITS = "hours since 1900-01-01 00:00:00";
constexpr const char* DEFAULT_CALENDAR = "proleptic_gregorian";

// An empty list fits, so an axis without steps is defined as NC_INT.
bool fits_int(const std::vector<Word>& v) {
  for (Word x : v)
    if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max()) return false;
  return true;
}

// `k` is how many were defined before under this base: 0 gives "time", 1 gives "time_2".
std::string numbered(const char* base, std::size_t k) {
  return k == 0 ? std::string(base) : std::string(base) + "_" + std::to_string(k + 1);
}

}  // namespace

namespace {

// Whether every step is a date YYYYMMDDHH of the calendar the axis would be dated in.
bool all_dates(const TimeChoice& choice, const std::vector<Word>& steps, const std::string& template_calendar) {
  Calendar cal = Calendar::proleptic_gregorian;
  if (!choice.calendar.empty())
    calendar_named(choice.calendar, cal);
  else
    calendar_named(template_calendar, cal);
  CivilTime t;
  for (Word s : steps)
    if (!step_date(s, cal, t)) return false;
  // An empty list does not count as dates, so time_axis leaves it undated unless dates were asked
  // for.
  return !steps.empty();
}

// The first step that, as hours since 1900-01-01, lands past the year 9999 (or before the
// year 1); nothing when none does.
const Word* past_the_calendar(const std::vector<Word>& steps) {
  constexpr Word LAST_HOUR = 71003135;    // 9999-12-31 23:00 as hours since 1900-01-01 00:00
  constexpr Word FIRST_HOUR = -16646280;  // 0001-01-01 00:00
  for (const Word& s : steps)
    if (s > LAST_HOUR || s < FIRST_HOUR) return &s;
  return nullptr;
}

}  // namespace

bool time_axis(TimeChoice choice, const std::vector<Word>& steps, const std::string& template_calendar, TimeAxis& axis,
    std::string& error) {
  // `choice` is a copy, so turning on `dated` here stays within this call. Steps 2024010100 and
  // 2024010106 pass and are written as 0 and 6 hours since the first.
  if (!choice.given && choice.units.empty() && all_dates(choice, steps, template_calendar)) choice.dated = true;
  if (!choice.dated && choice.units.empty())
    if (const Word* s = past_the_calendar(steps))
      axis.notice = "step " + std::to_string(*s) + " as hours since 1900-01-01 lands outside the years 1 to 9999; " +
                    "--steps=date writes steps YYYYMMDDHH as dates, --time-units names another unit or origin";
  Calendar cal = Calendar::proleptic_gregorian;
  // The template's calendar counts only for dated steps and only if calendar_named knows it;
  // undated steps fall back to the default whatever the template says.
  axis.calendar = !choice.calendar.empty()                                 ? choice.calendar
                  : choice.dated && calendar_named(template_calendar, cal) ? template_calendar
                                                                           : DEFAULT_CALENDAR;
  axis.as_they_stand = !choice.dated;
  axis.units = choice.units.empty() ? DEFAULT_TIME_UNITS : choice.units;
  // Undated steps never reach parse_time_units: units asked for go into the axis as given.
  if (!choice.dated) {
    axis.values = steps;
    return true;
  }
  calendar_named(axis.calendar, cal);
  std::vector<CivilTime> dates(steps.size());
  // All dates are converted before any value is computed, because the first may become the origin.
  for (std::size_t k = 0; k < steps.size(); ++k)
    if (!step_date(steps[k], cal, dates[k])) {
      error = "step " + std::to_string(steps[k]) + " is not a date YYYYMMDDHH of the " + axis.calendar +
              " calendar (--steps=value writes the steps as they stand)";
      return false;
    }
  TimeUnits u;
  if (choice.units.empty() && !dates.empty()) {
    axis.units = "hours since " + date_text(dates[0]);
    u.seconds_per_unit = 3600, u.origin = dates[0];
  } else if (!parse_time_units(axis.units, cal, u, error)) {
    return false;
  }
  axis.values.clear();
  for (std::size_t k = 0; k < steps.size(); ++k) {
    // Both terms use the same calendar, so the difference is the elapsed time in it; it is
    // negative for a step before the origin. With a unit of 86400 seconds, a step 6 hours after
    // the origin leaves a remainder of 21600 and is refused rather than rounded.
    const Word seconds = seconds_of(cal, dates[k]) - seconds_of(cal, u.origin);
    if (seconds % u.seconds_per_unit != 0) {
      error = "step " + std::to_string(steps[k]) + " is not a whole number of " + axis.units;
      return false;
    }
    axis.values.push_back(seconds / u.seconds_per_unit);
  }
  return true;
}

bool Dims::coord(const char* base, const std::vector<Word>& values, bool unlimited, int& dimid, const TimeAxis* axis,
    const Borrowed* b) {
  // Equal steps under different units or calendars, or under another template name, must not share
  // a dimension, so these go into the key.
  const std::string key = (b && b->used() ? b->name : "") + "|" + (axis ? axis->units + "|" + axis->calendar : "");
  // The reference stays valid while other bases are added, as a std::map does not move its
  // elements.
  auto& known = coords_[base];
  for (auto& [vals, k, id] : known)
    if (vals == values && k == key) {
      dimid = id;
      return true;
    }
  // Borrowed coordinates are recorded in the same list, so they also count towards the number of a
  // later plain one.
  if (b && b->used()) return borrowed(*b, unlimited ? NC_UNLIMITED : values.size(), dimid, known, values, key);
  std::string name = numbered(base, known.size());
  int var = -1;
  // The lookup compares the steps as passed, but the type is chosen from what is written:
  // 2024010100 fits NC_INT, 2200010100 needs NC_INT64.
  const std::vector<Word>& written = axis ? axis->values : values;
  if (!nc_.ok(
          nc_def_dim(nc_.id(), name.c_str(), unlimited ? NC_UNLIMITED : values.size(), &dimid), "dimension " + name) ||
      !nc_.ok(nc_def_var(nc_.id(), name.c_str(), fits_int(written) ? NC_INT : NC_INT64, 1, &dimid, &var),
          "variable " + name))
    return false;
  if (axis ? !nc_.text_att(var, "standard_name", "time") ||
                 !nc_.text_att(var, "long_name", axis->as_they_stand ? "time step" : "time") ||
                 !nc_.text_att(var, "units", axis->units) || !nc_.text_att(var, "calendar", axis->calendar) ||
                 !nc_.text_att(var, "axis", "T")
           : !nc_.text_att(var, "long_name", "level") || !nc_.text_att(var, "axis", "Z"))
    return false;
  // Recorded only after every definition succeeded, so a failed one is never handed out as a
  // match.
  known.emplace_back(values, key, dimid);
  pending_.push_back({var, written});
  names_.push_back(name);
  return true;
}

bool Dims::sized(const char* base, Word length, int& dimid, const Borrowed* b) {
  const std::string key = b && b->used() ? b->name : "";
  auto& known = sizes_[base];
  for (auto& [len, k, id] : known)
    if (len == length && k == key) {
      dimid = id;
      return true;
    }
  if (b && b->used()) {
    // borrowed() records its dimension by coordinate values, but here the lookup goes by length:
    // its entry is dropped and one with the length is added to sizes_ instead.
    Known unused;
    if (!borrowed(*b, static_cast<size_t>(length), dimid, unused, {}, key)) return false;
    known.emplace_back(length, key, dimid);
    return true;
  }
  std::string name = numbered(base, known.size());
  if (!nc_.ok(nc_def_dim(nc_.id(), name.c_str(), static_cast<size_t>(length), &dimid), "dimension " + name))
    return false;
  known.emplace_back(length, key, dimid);
  names_.push_back(name);
  return true;
}

bool Dims::taken(const std::string& name) const {
  for (const auto& n : names_)
    if (n == name) return true;
  return false;
}

bool Dims::write_coords() {
  for (auto& [var, values] : pending_) {
    std::vector<long long> v(values.begin(), values.end());
    // The count is passed explicitly because an unlimited dimension has length 0 until something
    // is written along it.
    size_t start = 0, count = v.size();
    if (!nc_.ok(nc_put_vara_longlong(nc_.id(), var, &start, &count, v.data()), "coordinates")) return false;
  }
  std::string error;
  for (auto& [b, var, bounds] : borrowed_)
    if (!Template::write(*b, nc_.id(), var, bounds, error)) return nc_.failed(error);
  return true;
}

// A dimension and coordinate of the template's name (numbered when a second one differs).
bool Dims::borrowed(const Borrowed& b, size_t length, int& dimid, Known& known, const std::vector<Word>& values,
    const std::string& key) {
  // Tries the template's name, then "_2", "_3" and so on, against every name recorded so far,
  // bounds variables included.
  std::string name = b.name;
  for (int k = 2; taken(name); ++k) name = b.name + "_" + std::to_string(k);
  // The renamed copy leaves the caller's object unchanged. It sits on the heap so that the pointer
  // kept in borrowed_ for write_coords() survives growth of copies_.
  auto& copy = *copies_.emplace_back(std::make_unique<Borrowed>(b));
  copy.name = name;
  int var = -1, bounds = -1;
  std::string error;
  if (!nc_.ok(nc_def_dim(nc_.id(), name.c_str(), length, &dimid), "dimension " + name)) return false;
  // `like_` must not be null once a used Borrowed is passed in.
  if (!like_->define(copy, nc_.id(), dimid, var, bounds, error)) return nc_.failed(error);
  known.emplace_back(values, key, dimid);
  borrowed_.push_back({&copy, var, bounds});
  names_.push_back(name);
  // A negative `bounds` means that no bounds variable was defined, so there is no name to reserve.
  if (bounds >= 0) names_.push_back(copy.bounds_name);
  return true;
}

}  // namespace korvan::inspect
