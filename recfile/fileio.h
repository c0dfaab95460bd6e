// The file form of the record-file API beyond the framing (platform/framing.h): density-1
// words read straight into a caller's values. Private to recfile/; its system calls are
// the platform's (platform/positioned.h).
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/framing.h"
#include "platform/positioned.h"
#include "platform/word.h"

namespace korvan::recfile {

// Doubles whose storage holds density-1 file words, turned into their values in place as
// ieeeup takes them (a negative zero read as 0).
void interchange_from_file(std::span<double> values);

}  // namespace korvan::recfile
