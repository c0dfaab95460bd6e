// xit: the one way a run ends. Prints the status banner on the listing and stops.
#pragma once
#include <string>
#include <string_view>

#include "platform/word.h"

namespace korvan {

// Status 0 or more and below -100: exit status 0; -1 to -100: the abnormal end (134).
[[noreturn]] void xit(std::string_view NAME, Word N);

// The 104-character banner line for NAME and N.
std::string status_banner(std::string_view NAME, Word N);

}  // namespace korvan
