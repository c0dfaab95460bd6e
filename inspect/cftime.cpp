// CF calendars and time units: day numbers per calendar, the units' parser, and the dates
// YYYYMMDDHH of record steps.
#include "inspect/cftime.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace korvan::inspect {
namespace {

// Dates are handled as whole days and whole seconds in Word. A time axis enters through
// date_steps, which picks a calendar and then goes one of two ways. Relative units are parsed into
// an origin and a unit length, and each value is added to the origin in seconds and turned back
// into a date. Absolute YYYYMMDD.f values are split directly. Both ways end in steps YYYYMMDDHH,
// which step_date takes apart again. Functions report failure by returning false, and the parsing
// and conversion steps also leave a message in error.
constexpr Word DAY = 86400;
// Row 0 is a common year, row 1 a leap year, so a leap flag can serve as the index. Entry m - 1
// holds the days before month m, and entry 12 the length of the year.
constexpr Word CUMULATIVE[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};

// Rounds towards minus infinity, where plain division rounds towards zero. floor_div(-1, 86400) is
// -1, so one second before day 0 falls on day -1 with 86399 seconds left over. b must not be zero.
Word floor_div(Word a, Word b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

bool gregorian_leap(Word y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
bool julian_leap(Word y) { return y % 4 == 0; }

// Julian day numbers (Richards' algorithms), valid from year -4700 on.
Word jdn_gregorian(Word y, Word m, Word d) {
  // January and February count as months 10 and 11 of the year before, which puts the leap day at
  // the end of the shifted year. For 2000-01-01: a = 1, yy = 6799, mm = 10, and the sum gives
  // 2451545.
  const Word a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
  return d + (153 * mm + 2) / 5 + 365 * yy + floor_div(yy, 4) - floor_div(yy, 100) + floor_div(yy, 400) - 32045;
}
Word jdn_julian(Word y, Word m, Word d) {
  // The same shifted year without the century terms. 1582-10-04 gives 2299160, one less than
  // GREGORIAN_START, so "standard" day numbers run on without a gap across the reform.
  const Word a = (14 - m) / 12, yy = y + 4800 - a, mm = m + 12 * a - 3;
  return d + (153 * mm + 2) / 5 + 365 * yy + floor_div(yy, 4) - 32083;
}
CivilTime from_jdn(Word j, bool gregorian) {
  Word f = j + 1401;
  // Adds back the century leap days the Gregorian calendar drops, so that the Julian steps below
  // serve both calendars. For day 2451545 the correction is 51 - 38 = 13.
  if (gregorian) f += floor_div(floor_div(4 * j + 274277, 146097) * 3, 4) - 38;
  const Word e = 4 * f + 3, g = floor_div(e - floor_div(e, 1461) * 1461, 4), h = 5 * g + 2;
  CivilTime t;
  t.day = (h % 153) / 5 + 1;
  t.month = (h / 153 + 2) % 12 + 1;
  t.year = floor_div(e, 1461) - 4716 + (14 - t.month) / 12;
  return t;
}
constexpr Word GREGORIAN_START = 2299161;  // 1582-10-15, the first Gregorian day of "standard"

// Compares the date as written, so the skipped days 5 to 14 October 1582 also count as before the
// reform; valid_date rejects them separately.
bool before_reform(const CivilTime& t) {
  return t.year < 1582 || (t.year == 1582 && (t.month < 10 || (t.month == 10 && t.day < 15)));
}

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for negative char values, which bytes above 127
  // can be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A whole number of at least one digit at `at`, optionally signed.
bool number(std::string_view s, std::size_t& at, Word& value, bool sign = false) {
  bool negative = false;
  if (sign && at < s.size() && (s[at] == '-' || s[at] == '+')) negative = s[at++] == '-';
  const std::size_t begin = at;
  value = 0;
  // Stopping after 12 digits keeps value far from overflow. Further digits stay unread at `at`,
  // where the caller meets them in place of the separator it expects.
  while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])) && at - begin < 12)
    value = value * 10 + (s[at++] - '0');
  if (at == begin) return false;
  if (negative) value = -value;
  return true;
}

// The shortest text that reads back as v.
std::string number_text(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

bool calendar_named(std::string_view name, Calendar& calendar) {
  const std::string n = lower(name);
  if (n == "standard" || n == "gregorian")
    calendar = Calendar::standard;
  else if (n == "proleptic_gregorian")
    calendar = Calendar::proleptic_gregorian;
  else if (n == "julian")
    calendar = Calendar::julian;
  else if (n == "noleap" || n == "365_day")
    calendar = Calendar::noleap;
  else if (n == "all_leap" || n == "366_day")
    calendar = Calendar::all_leap;
  else if (n == "360_day")
    calendar = Calendar::day360;
  else
    return false;
  // An unknown name has returned false above with calendar left as it was.
  return true;
}

bool valid_date(Calendar calendar, const CivilTime& t) {
  // The month must be checked before the switch, because it indexes CUMULATIVE. The lower year
  // limit stays inside the range where the Julian day formulas hold.
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
      t.second < 0 || t.second > 59 || t.year < -4000 || t.year > 999999)
    return false;
  Word days = 30;
  switch (calendar) {
    case Calendar::day360: break;
    case Calendar::noleap: days = CUMULATIVE[0][t.month] - CUMULATIVE[0][t.month - 1]; break;
    case Calendar::all_leap: days = CUMULATIVE[1][t.month] - CUMULATIVE[1][t.month - 1]; break;
    case Calendar::proleptic_gregorian:
      days = CUMULATIVE[gregorian_leap(t.year)][t.month] - CUMULATIVE[gregorian_leap(t.year)][t.month - 1];
      break;
    case Calendar::julian:
      days = CUMULATIVE[julian_leap(t.year)][t.month] - CUMULATIVE[julian_leap(t.year)][t.month - 1];
      break;
    case Calendar::standard: {
      // The leap rule follows the date, not the calendar alone: 1500-02-29 exists in "standard" by
      // the Julian rule, 1900-02-29 does not by the Gregorian one.
      const bool leap = before_reform(t) ? julian_leap(t.year) : gregorian_leap(t.year);
      days = CUMULATIVE[leap][t.month] - CUMULATIVE[leap][t.month - 1];
      if (t.year == 1582 && t.month == 10 && t.day > 4 && t.day < 15) return false;  // the days the reform skipped
      break;
    }
  }
  return t.day <= days;
}

// Day 0 depends on the calendar: 0000-01-01 for the three with years of fixed length, the Julian
// day origin for the others. Numbers are therefore comparable only within one calendar. The month
// has to be 1 to 12 already, since it indexes the table unchecked.
Word day_number(Calendar calendar, const CivilTime& t) {
  switch (calendar) {
    case Calendar::day360: return 360 * t.year + 30 * (t.month - 1) + t.day - 1;
    case Calendar::noleap: return 365 * t.year + CUMULATIVE[0][t.month - 1] + t.day - 1;
    case Calendar::all_leap: return 366 * t.year + CUMULATIVE[1][t.month - 1] + t.day - 1;
    case Calendar::proleptic_gregorian: return jdn_gregorian(t.year, t.month, t.day);
    case Calendar::julian: return jdn_julian(t.year, t.month, t.day);
    case Calendar::standard:
      return before_reform(t) ? jdn_julian(t.year, t.month, t.day) : jdn_gregorian(t.year, t.month, t.day);
  }
  return 0;
}

// Inverse of day_number for the same calendar. It works out only year, month and day; date_step
// fills in the time of day.
CivilTime civil_from_days(Calendar calendar, Word days) {
  CivilTime t;
  auto fixed_year = [&](Word length, const Word* cumulative) {
    t.year = floor_div(days, length);
    // Zero-based day of the year, never negative thanks to floor_div. In noleap, day 730424 gives
    // year 2001 and doy 59, the loop stops at month 3, and the day is 59 - 59 + 1 = 1: 1 March.
    Word doy = days - t.year * length;
    t.month = 1;
    while (t.month < 12 && doy >= cumulative[t.month]) ++t.month;
    t.day = doy - cumulative[t.month - 1] + 1;
  };
  switch (calendar) {
    case Calendar::day360:
      t.year = floor_div(days, 360);
      t.month = (days - t.year * 360) / 30 + 1;
      t.day = (days - t.year * 360) % 30 + 1;
      break;
    case Calendar::noleap: fixed_year(365, CUMULATIVE[0]); break;
    case Calendar::all_leap: fixed_year(366, CUMULATIVE[1]); break;
    case Calendar::proleptic_gregorian: t = from_jdn(days, true); break;
    case Calendar::julian: t = from_jdn(days, false); break;
    case Calendar::standard: t = from_jdn(days, days >= GREGORIAN_START); break;
  }
  return t;
}

Word seconds_of(Calendar calendar, const CivilTime& t) {
  return day_number(calendar, t) * DAY + t.hour * 3600 + t.minute * 60 + t.second;
}

bool parse_time_units(std::string_view text, Calendar calendar, TimeUnits& units, std::string& error) {
  // Everything below compares against lower case, which is why the date separator "T" appears as
  // 't' and "UTC" as "utc".
  const std::string s = lower(text);
  const auto since = s.find(" since ");
  // Set in advance so that each plain `return false` below already carries a message; success
  // clears it at the end. units may be partly overwritten on failure, so use it only after true.
  error = "\"" + std::string(text) + "\" is not CF time units \"UNIT since YYYY-MM-DD[ hh:mm:ss]\"";
  if (since == std::string::npos) return false;
  std::string unit = s.substr(0, since);
  while (!unit.empty() && unit.front() == ' ') unit.erase(unit.begin());
  if (unit == "days" || unit == "day" || unit == "d")
    units.seconds_per_unit = DAY;
  else if (unit == "hours" || unit == "hour" || unit == "hr" || unit == "hrs" || unit == "h")
    units.seconds_per_unit = 3600;
  else if (unit == "minutes" || unit == "minute" || unit == "min" || unit == "mins")
    units.seconds_per_unit = 60;
  else if (unit == "seconds" || unit == "second" || unit == "sec" || unit == "secs" || unit == "s")
    units.seconds_per_unit = 1;
  else if ((unit == "months" || unit == "month") && calendar == Calendar::day360)
    units.seconds_per_unit = 30 * DAY;  // the one calendar whose months are all alike, as cdo writes them
  else if ((unit == "years" || unit == "year") && calendar == Calendar::day360)
    units.seconds_per_unit = 360 * DAY;
  else {
    error += " (the unit is one of days, hours, minutes, seconds; months and years only in the 360_day calendar)";
    return false;
  }
  // 7 is the length of " since ".
  const std::string_view d = std::string_view(s).substr(since + 7);
  std::size_t at = 0;
  while (at < d.size() && d[at] == ' ') ++at;
  CivilTime& t = units.origin;
  t = CivilTime();
  // Depends on left-to-right short-circuit evaluation: each d[at++] consumes a separator only
  // after the bounds check before it. Only the year may carry a sign, and leading zeros are not
  // required.
  if (!number(d, at, t.year, true) || at >= d.size() || d[at++] != '-' || !number(d, at, t.month) || at >= d.size() ||
      d[at++] != '-' || !number(d, at, t.day))
    return false;
  if (at < d.size() && (d[at] == ' ' || d[at] == 't')) {
    std::size_t p = at + 1;
    while (p < d.size() && d[p] == ' ') ++p;
    // `at` moves on only if a digit follows. In "2000-01-01 UTC" it stays behind the date, and the
    // suffix check below gets to see "utc".
    if (p < d.size() && std::isdigit(static_cast<unsigned char>(d[p]))) {
      at = p;
      if (!number(d, at, t.hour) || at >= d.size() || d[at++] != ':' || !number(d, at, t.minute)) return false;
      if (at < d.size() && d[at] == ':') {
        ++at;
        if (!number(d, at, t.second)) return false;
        if (at < d.size() && d[at] == '.') {  // a fraction of a second, zero only
          ++at;
          while (at < d.size() && d[at] == '0') ++at;
        }
      }
    }
  }
  // What may follow: nothing, "Z", "UTC" or a zero offset.
  std::string rest(d.substr(at));
  while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
  while (!rest.empty() && rest.back() == ' ') rest.pop_back();
  // A non-zero offset such as "+01:00" is refused, not converted. Leftover digits of a fraction,
  // as in "00:00:00.5", also end up here and fail.
  if (!(rest.empty() || rest == "z" || rest == "utc" || rest == "+00:00" || rest == "+0000" || rest == "00:00" ||
          rest == "0" || rest == "+0" || rest == "-00:00"))
    return false;
  if (!valid_date(calendar, t)) {
    error = "\"" + std::string(text) + "\" names a date the calendar does not have";
    return false;
  }
  error.clear();
  return true;
}

bool date_step(double value, const TimeUnits& units, Calendar calendar, Word& step, std::string& error) {
  const double seconds = value * static_cast<double>(units.seconds_per_unit);
  // Refuses NaN and infinity and bounds the size, so the cast to Word below is defined and the sum
  // with the origin cannot overflow.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) {
    error = "time " + number_text(value) + " is out of range";
    return false;
  }
  // Times stored as fractions of a day (0.25 for 6 hours) are taken to the nearest second.
  const double whole = std::nearbyint(seconds);
  // The tolerance absorbs rounding in the stored value, not coarse input: 0.333333 days is
  // 28799.9712 s, 0.0288 s off a whole second, and is rejected.
  if (std::fabs(seconds - whole) > 1e-3) {
    error = "time " + number_text(value) + " is not a whole second";
    return false;
  }
  const Word total = seconds_of(calendar, units.origin) + static_cast<Word>(whole);
  // Flooring keeps rest within 0 to 86399 even for negative totals. With "hours since 2000-01-01",
  // value 30 gives one day and 21600 s, hence hour 6 and step 2000010206.
  const Word days = floor_div(total, DAY);
  Word rest = total - days * DAY;
  CivilTime t = civil_from_days(calendar, days);
  t.hour = rest / 3600;
  t.minute = rest % 3600 / 60;
  t.second = rest % 60;
  if (t.minute != 0 || t.second != 0) {
    error = "time " + number_text(value) + " (" + date_text(t) + ") is not a whole hour";
    return false;
  }
  // A negative year would make the step negative, which step_date does not accept.
  if (t.year < 0) {
    error = "time " + number_text(value) + " (" + date_text(t) + ") is before the year 0";
    return false;
  }
  step = t.year * 1000000 + t.month * 10000 + t.day * 100 + t.hour;
  return true;
}

bool step_date(Word step, Calendar calendar, CivilTime& t) {
  if (step < 0) return false;
  t = CivilTime();
  // Peels off two decimal digits per field from the right: 2000010206 becomes year 2000, month 1,
  // day 2, hour 6. Impossible fields are left for valid_date to refuse.
  t.year = step / 1000000;
  t.month = step / 10000 % 100;
  t.day = step / 100 % 100;
  t.hour = step % 100;
  return valid_date(calendar, t);
}

bool absolute_time_units(std::string_view units) {
  std::string s = lower(units);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s == "day as %y%m%d.%f";
}

namespace {

// An absolute time YYYYMMDD.f as the step YYYYMMDDHH: a date of the calendar, and the
// fraction of its day a whole hour to the nearest second.
bool absolute_step(double value, Calendar calendar, Word& step, std::string& error) {
  // The upper limit holds the year to four digits, and the finite check must precede the cast to
  // Word.
  if (!std::isfinite(value) || value < 0 || value >= 1e8) {
    error = "time " + number_text(value) + " is no date YYYYMMDD.f";
    return false;
  }
  const double day = std::floor(value);
  const auto ymd = static_cast<Word>(day);
  CivilTime t;
  t.year = ymd / 10000, t.month = ymd / 100 % 100, t.day = ymd % 100;
  // For 20000102.25 the fraction gives 21600 s, so hour 6 and step 2000010206.
  const double seconds = std::nearbyint((value - day) * DAY);
  if (!valid_date(calendar, t)) {
    error = "time " + number_text(value) + " is no date YYYYMMDD.f of the calendar";
    return false;
  }
  const auto rest = static_cast<Word>(seconds);
  // Beside a day's number the fraction holds about 1e-9 of a day: a whole hour to a second.
  const Word hour = (rest + 1800) / 3600;
  // A fraction that rounds up to midnight is refused, not carried into the next day: .99999 gives
  // 86399 s, within a second of hour 24, and fails on hour > 23.
  if (rest - hour * 3600 > 1 || hour * 3600 - rest > 1 || hour > 23) {
    error = "time " + number_text(value) + " is not a whole hour";
    return false;
  }
  step = ymd * 100 + hour;
  return true;
}

}  // namespace

bool date_steps(const std::vector<double>& times, const std::string& units, const std::string& calendar,
    std::vector<Word>& steps, std::string& error) {
  Calendar cal = Calendar::standard;
  // An empty calendar name means "standard".
  if (!calendar.empty() && !calendar_named(calendar, cal)) {
    error = "calendar \"" + calendar + "\" is none of " + CALENDAR_NAMES;
    return false;
  }
  // Has to come before parse_time_units, which would reject this form for lacking " since ".
  if (absolute_time_units(units)) {
    steps.assign(times.size(), 0);
    for (std::size_t k = 0; k < times.size(); ++k)
      if (!absolute_step(times[k], cal, steps[k], error)) return false;
    return true;
  }
  TimeUnits u;
  if (!parse_time_units(units, cal, u, error)) return false;
  steps.assign(times.size(), 0);
  // Stops at the first bad time. steps then holds the results so far followed by zeros, so it is
  // meaningful only when true is returned.
  for (std::size_t k = 0; k < times.size(); ++k)
    if (!date_step(times[k], u, cal, steps[k], error)) return false;
  return true;
}

std::string date_text(const CivilTime& t) {
  char buf[64];
  // The casts match the %lld conversions whatever integer type Word is.
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", static_cast<long long>(t.year),
      static_cast<long long>(t.month), static_cast<long long>(t.day), static_cast<long long>(t.hour),
      static_cast<long long>(t.minute), static_cast<long long>(t.second));
  return buf;
}

}  // namespace korvan::inspect
