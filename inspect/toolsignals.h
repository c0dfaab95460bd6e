// rec2nc's and nc2rec's ending signals, caught as korvan catches them (platform/process.h):
// the new files of platform/replace.h and of the units removed, and the empty output file a
// record file's open creates as well. And their KORVAN_SYNC setting.
#pragma once
#include <string>

namespace korvan::inspect {

void catch_tool_signals();

// The tools take KORVAN_SYNC as korvan does: "0" turns the sync before the move off.
void take_sync_setting();

// A file the run creates under the output's own name (the unit layer's record files do, at
// their open), removed should an ending signal come before keep().
class RemovedOnSignal {
 public:
  explicit RemovedOnSignal(const std::string& path);
  ~RemovedOnSignal() { keep(); }
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;
  void keep();

 private:
  int slot_ = -1;
};

}  // namespace korvan::inspect
