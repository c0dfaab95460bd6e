// The error value of the record-file API: the record layers' one Status (format/status.h).
// Every call returns a Status (or a Result holding a value or a Status); nothing throws,
// nothing ends the process.
#pragma once
#include "format/status.h"

namespace korvan::recfile {

using korvan::ErrorKind;
using korvan::NO_PAIR;
using korvan::Result;
using korvan::Status;

}  // namespace korvan::recfile
