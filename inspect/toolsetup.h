// What rec2nc and nc2rec take from the environment as korvan does.
#pragma once

namespace korvan::inspect {

// KORVAN_SYNC: "0" turns the sync before the move off.
void take_sync_setting();

}  // namespace korvan::inspect
