// The lines korvan adds on standard error to a status that alone would not tell a user what
// to do: the usage hint, what a wrong input file is, and the capacity a field or set exceeds.
// Each is printed before the run ends with its status and banner, which stay as they are.
#pragma once
#include <string>

#include "platform/word.h"

namespace korvan {

constexpr const char* USAGE_HINT = "usage: korvan input output [listing]    (korvan --help tells more)\n";

// The usage hint, when fewer than two files are named.
void say_usage_hint();

// When the input at `path` is a file of another kind (netCDF, GRIB, text), one line naming
// it and what converts it.
void say_what_input_is(const std::string& path);

// A first record of NWDS values past MAXX, or a first set of NLEV levels past
// MAXLEV: the count, the capacity, the build setting that raises it, the tools that need none.
std::string values_over_capacity_line(Word NWDS);
std::string levels_over_capacity_line(Word NLEV);
void say(const std::string& line);

}  // namespace korvan
