// What rec2nc and nc2rec take from the environment as korvan does.
#pragma once
#include "platform/progress.h"

namespace korvan::inspect {

// KORVAN_SYNC: "0" turns the sync before the move off.
void take_sync_setting();

// KORVAN_PROGRESS as korvan takes it (platform/progress.h); any other value ends `tool` with
// one line and exit status 2, before anything is opened.
ProgressMode take_progress_setting(const char* tool);

}  // namespace korvan::inspect
