// xit: the one way a run ends. Prints the status banner on the listing and stops.
#pragma once
#include <string>
#include <string_view>

#include "platform/word.h"

namespace korvan {

// Closes the record files first (each new one moved over its target; a failure printed
// on the listing and on standard error), prints the banner, then ends the process.
// Status 0 or more and below -100: exit status 0; -1 to -100: the abnormal end (134). A
// record file that could not be completed makes status 0 an abnormal end as well, and its
// banner is printed with asterisks.
[[noreturn]] void xit(std::string_view NAME, Word N);

// The 104-character banner line for NAME and N: dashes for a normal end, asterisks for an
// abnormal one (N below 0, or `failed`: a record file of a would-be normal end not complete).
std::string status_banner(std::string_view NAME, Word N, bool failed = false);

}  // namespace korvan
