// CF time for the netCDF tools: the calendars a time axis names, its units "UNIT since DATE",
// and the dates YYYYMMDDHH that a record step can hold.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/word.h"

namespace korvan::inspect {

enum class Calendar { standard, proleptic_gregorian, julian, noleap, all_leap, day360 };

// The CF names, for messages and help texts.
constexpr const char* CALENDAR_NAMES =
    "standard, gregorian, proleptic_gregorian, julian, noleap, 365_day, all_leap, 366_day, 360_day";

// A CF calendar name (any case) as a Calendar; false for any other text.
bool calendar_named(std::string_view name, Calendar& calendar);

struct CivilTime {
  Word year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

struct TimeUnits {
  Word seconds_per_unit = 0;  // days, hours, minutes or seconds
  CivilTime origin;
};

// "hours since 2000-01-01 00:00:00" and the forms cdo, NCO and xarray write; false with the
// reason. The date is checked against the calendar.
bool parse_time_units(std::string_view text, Calendar calendar, TimeUnits& units, std::string& error);

bool valid_date(Calendar calendar, const CivilTime& t);
// Days from a fixed day of the calendar, and back.
Word day_number(Calendar calendar, const CivilTime& t);
CivilTime civil_from_days(Calendar calendar, Word days);
// Seconds from the calendar's fixed day.
Word seconds_of(Calendar calendar, const CivilTime& t);

// The time `value` in `units` as the step YYYYMMDDHH; false with the reason (a time off the
// whole hour, a year before 0).
bool date_step(double value, const TimeUnits& units, Calendar calendar, Word& step, std::string& error);

// A step YYYYMMDDHH as a date of the calendar; false when it is none.
bool step_date(Word step, Calendar calendar, CivilTime& t);

// Units of an absolute time axis, as cdo writes one: "day as %Y%m%d.%f", the time the
// number YYYYMMDD plus the fraction of its day.
bool absolute_time_units(std::string_view units);

// The times of a time axis as steps YYYYMMDDHH, by its attributes units and calendar (an
// empty calendar is CF's default, standard), an absolute axis among them; false with the
// reason.
bool date_steps(const std::vector<double>& times, const std::string& units, const std::string& calendar,
    std::vector<Word>& steps, std::string& error);

// "2000-01-01 06:00:00".
std::string date_text(const CivilTime& t);

}  // namespace korvan::inspect
