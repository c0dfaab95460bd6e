// A whole new output file for a library that writes files by name (netCDF): it is written
// under "NAME.korvan-unfinished-HOST-PID-N" beside the output and moved over it only once it
// is complete, so the output name holds the old file or the whole new one at every moment.
#pragma once
#include <string>

namespace korvan::inspect {

// The ending signals of the run (platform/process.h) caught as korvan catches them, the
// unfinished files of NewFile removed as well as those of the units.
void catch_tool_signals();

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

class NewFile {
 public:
  NewFile() = default;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();  // an uncommitted file is removed; the output stays as it was

  // Resolves `output` (a symbolic link to the file it names, once) and creates the empty
  // unfinished file beside it, with the old output's permission bits when there is one. It is
  // registered for removal on the ending signals before it exists. False with the reason.
  bool begin(const std::string& output, std::string& error);
  // The unfinished file, for the library to write (it keeps its permission bits when the
  // library truncates it).
  const std::string& path() const { return path_; }
  // Syncs the written file (unless KORVAN_SYNC=0) and moves it over the output, then syncs
  // the directory. False with the reason; the file is then removed.
  bool commit(std::string& error);
  // Removes the unfinished file now.
  void drop();

 private:
  std::string target_, path_;
  int slot_ = -1;
};

}  // namespace korvan::inspect
