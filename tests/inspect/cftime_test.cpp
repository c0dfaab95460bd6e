// The CF calendars and time units of the netCDF tools: times to dates YYYYMMDDHH around the
// days where the calendars differ, the units' forms the peers write, and what is refused.
#include "inspect/cftime.h"

#include <gtest/gtest.h>

namespace korvan::inspect {
namespace {

// An unknown name is recorded as a failure and the value-initialised c still goes back, because
// ASSERT_TRUE cannot be used in a function that returns a value.
Calendar named(const char* name) {
  Calendar c{};
  EXPECT_TRUE(calendar_named(name, c)) << name;
  return c;
}

// Each case goes from units text to origin and unit length, then to a step, then back to a date,
// so an error in one direction cannot hide in the other.
TEST(CfTime, TimesBecomeTheDatesOfTheirCalendar) {
  struct Case {
    const char* calendar;
    const char* units;
    double value;
    // YYYYMMDDHH as one integer, without leading zeros: 59.25 days after 2000-01-01 is 29 February
    // at 06 h, 2000022906, and year 1 gives 1010206.
    Word step;
  };
  // The expected dates are counted by hand from the calendars' month lengths.
  const Case cases[] = {
      {"proleptic_gregorian", "days since 2000-01-01", 59.25, 2000022906},
      {"standard", "days since 2000-01-01 00:00:00", 60, 2000030100},
      {"gregorian", "hours since 1900-01-01 00:00:00", 24 * 59, 1900030100},  // 1900 is no leap year
      {"julian", "hours since 1900-01-01", 24 * 59, 1900022900},              // but is one in Julian
      {"standard", "days since 1582-10-04", 1, 1582101500},                   // the reform's skipped days
      {"proleptic_gregorian", "days since 1582-10-04", 1, 1582100500},
      {"noleap", "days since 2000-01-01", 59.25, 2000030106},
      {"365_day", "days since 2001-1-1", -365, 2000010100},
      {"all_leap", "days since 2001-01-01", 59, 2001022900},
      {"366_day", "days since 2001-01-01", 366, 2002010100},
      {"360_day", "days since 2000-01-01", 59, 2000023000},
      {"360_day", "days since 2000-01-01", 360 * 3 + 30 * 11 + 29, 2003123000},
      {"standard", "minutes since 2020-02-28T18:00:00Z", 6 * 60, 2020022900},
      {"standard", "seconds since 1970-01-01 00:00:00.0 UTC", 86400.0 * 365, 1971010100},
      {"proleptic_gregorian", "hours since 0001-01-01", 30, 1010206},
      {"360_day", "months since 2001-1-16 00:00:00", 13, 2002021600},
      {"360_day", "years since 2001-1-16", 2, 2003011600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.calendar) + " " + c.units + " " + std::to_string(c.value));
    const Calendar cal = named(c.calendar);
    TimeUnits u;
    std::string error;
    ASSERT_TRUE(parse_time_units(c.units, cal, u, error)) << error;
    Word step = 0;
    ASSERT_TRUE(date_step(c.value, u, cal, step, error)) << error;
    EXPECT_EQ(step, c.step);
    CivilTime t;
    ASSERT_TRUE(step_date(step, cal, t));
    // The distance from the origin is recomputed from the date alone: 59.25 days must give 59.25 *
    // 86400 = 5119200 seconds. Across the reform, 1582-10-04 to 1582-10-15 must count as 86400
    // seconds, one day. The values in the table are exact in binary, so the cast to Word loses
    // nothing.
    EXPECT_EQ(seconds_of(cal, t) - seconds_of(cal, u.origin), static_cast<Word>(c.value * double(u.seconds_per_unit)));
  }
}

// Walks day numbers one by one through a thousand years. In the standard calendar this crosses
// October 1582, where the 4th is followed by the 15th and the numbers must still run on without a
// gap.
TEST(CfTime, EveryDayComesBackFromItsNumber) {
  for (const char* name : {"standard", "proleptic_gregorian", "julian", "noleap", "all_leap", "360_day"}) {
    SCOPED_TRACE(name);
    const Calendar cal = named(name);
    CivilTime t;
    t.year = 1500;
    Word days = day_number(cal, t), seen = 0;
    for (; t.year < 2500; ++days, ++seen) {
      const CivilTime back = civil_from_days(cal, days);
      // ASSERT ends the test at the first bad day; otherwise a broken conversion could report
      // hundreds of thousands of failures, or never reach the year that stops the loop.
      ASSERT_TRUE(valid_date(cal, back)) << days;
      ASSERT_EQ(day_number(cal, back), days);
      t = back;
    }
    // Guards against a walk that stops early. The shortest calendar has 360 * 1000 = 360000 days
    // from 1500 through 2499, and the pass that reaches 2500 is counted too, hence the strict
    // comparison.
    EXPECT_GT(seen, 360 * 1000);
  }
}

TEST(CfTime, WhatIsRefused) {
  Calendar cal{};
  // The trailing blank matters in a calendar name, while case does not, as NOLEAP shows.
  for (const char* bad : {"bogus", "", "none", "Gregorian "}) EXPECT_FALSE(calendar_named(bad, cal)) << bad;
  EXPECT_TRUE(calendar_named("NOLEAP", cal));
  TimeUnits u;
  std::string error;
  // In the standard calendar a month has no fixed length, so months are refused here though the
  // 360_day cases above accept them. A zone offset is refused, while Z and UTC are accepted there.
  for (const char* bad : {"hours", "months since 2000-01-01", "hours since", "hours since 2000-13-01",
           "hours since 2000-01-01 00:00:00 +01:00", "months since 2000-01-16", "fortnights since 2000-01-01",
           "hours since yesterday"})
    EXPECT_FALSE(parse_time_units(bad, Calendar::standard, u, error)) << bad;
  // The origin must exist in the calendar passed in: 29 February 2001 is no noleap day, yet 30
  // February is a valid 360-day one.
  EXPECT_FALSE(parse_time_units("days since 2001-02-29", Calendar::noleap, u, error));
  EXPECT_TRUE(parse_time_units("days since 2001-02-30", Calendar::day360, u, error)) << error;

  // Fills u afresh after the refused parses; the date_step calls below depend on this origin and
  // unit.
  ASSERT_TRUE(parse_time_units("days since 2000-01-01", Calendar::standard, u, error));
  Word step = 0;
  // 0.01 day is 864 seconds, 14 minutes 24 seconds, which is the time of day the message must
  // show.
  EXPECT_FALSE(date_step(0.01, u, Calendar::standard, step, error));
  EXPECT_EQ(error, "time 0.01 (2000-01-01 00:14:24) is not a whole hour");
  // 800000 days are about 2190 years, so this lands before year 1.
  EXPECT_FALSE(date_step(-800000, u, Calendar::standard, step, error));
  CivilTime t;
  // In turn: a leap day in noleap, day 30 with hour 24, month 13, and a negative step.
  for (Word bad : {2001022900, 2001023024, 2001130100, -2001010100}) EXPECT_FALSE(step_date(bad, Calendar::noleap, t));
}

// cdo's absolute time axis, "day as %Y%m%d.%f": the date and the fraction of its day, a whole
// hour to the second (a third of a day as the nearest double), in the file's calendar.
TEST(CfTime, AnAbsoluteAxisGivesItsDates) {
  struct Case {
    const char* calendar;
    double value;
    Word step;  // 0: refused
  };
  // Near 20000101 doubles lie 2^-28 of a day apart, about 0.3 milliseconds, so a third of a day
  // still reads as 08 h. A fraction of .01 is 00:14:24 and is refused, as is month 13.
  const Case cases[] = {
      {"proleptic_gregorian", 20000101.25, 2000010106},
      {"standard", 20000229.0, 2000022900},
      {"standard", 19991231.0 + 23.0 / 24.0, 1999123123},
      {"proleptic_gregorian", 20000101.0 + 1.0 / 3.0, 2000010108},
      {"360_day", 20010230.5, 2001023012},
      {"noleap", 20000229.0, 0},
      {"standard", 20000101.01, 0},
      {"standard", 20001301.0, 0},
      {"standard", -1.0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.calendar) + " " + std::to_string(c.value));
    std::vector<Word> steps;
    std::string error;
    // The return value must match whether the case expects a step; the contents of steps are
    // compared only for accepted values.
    EXPECT_EQ(date_steps({c.value}, "day as %Y%m%d.%f", c.calendar, steps, error), c.step != 0) << error;
    if (c.step) {
      EXPECT_EQ(steps, std::vector<Word>{c.step});
    }
  }
  // Unlike a calendar name, these units may end in a blank.
  EXPECT_TRUE(absolute_time_units("Day as %Y%m%d.%f "));
  EXPECT_FALSE(absolute_time_units("days since 2000-01-01"));
}

}  // namespace
}  // namespace korvan::inspect
