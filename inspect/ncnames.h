// Names shared by rec2nc and nc2rec: the netCDF form of a record series.
//
// A series becomes one double variable NAME(time, level, y, x); x is label word 5 (varying
// fastest), y word 6, and for the kinds "SPEC" and "FOUR" the dimension x_pair of 2 x word 5
// holds the value pairs in their record order. The coordinate variables time and level hold
// label words 2 and 4 as they stand. The label words that have no dimension travel as
// attributes of the variable. (Files of earlier versions had a last dimension "pair" of 2.)
#pragma once

namespace korvan::inspect {

constexpr const char* DIM_STEP = "time";
constexpr const char* DIM_LEVEL = "level";
constexpr const char* DIM_Y = "y";
constexpr const char* DIM_X = "x";
constexpr const char* DIM_PAIR = "pair";
constexpr const char* DIM_X_PAIR = "x_pair";

constexpr const char* ATT_KIND = "record_kind";        // word 1, 4 characters
constexpr const char* ATT_NAME = "record_name";        // word 3, 4 characters
constexpr const char* ATT_WORD7 = "record_word7";      // word 7, integer
constexpr const char* ATT_DENSITY = "record_density";  // word 8, integer, sign kept
// "date" where the steps were dates YYYYMMDDHH written as times: nc2rec dates them again.
constexpr const char* ATT_STEPS = "record_steps";

}  // namespace korvan::inspect
