// korvan's settings from the environment, read by the driver alone and handed to the layers
// below through their setters: KORVAN_THREADS, KORVAN_SYNC and KORVAN_PROGRESS.
#pragma once
#include <string>

#include "platform/progress.h"

namespace korvan {

// The valid values: KORVAN_THREADS a whole number from 1 to MAX_THREADS (platform/workers.h),
// unset for the default; KORVAN_SYNC "0" (no sync) or "1", unset for the sync.
struct Settings {
  int threads = 0;  // 0: unset, the default of platform/workers.h
  bool sync = true;
  ProgressMode progress = ProgressMode::off;  // KORVAN_PROGRESS: unset, "0" or "1" (progress.h)
};

// Reads the variables into `settings`. False, with `refusal` holding the one line to print
// (without its line end), when either holds anything else: a value is never guessed.
bool read_settings(Settings& settings, std::string& refusal);

}  // namespace korvan
