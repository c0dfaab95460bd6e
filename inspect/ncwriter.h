// The netCDF file rec2nc writes: a new file beside the output that replaces it only once it is
// complete, so that a failed or killed run leaves the old output as it was. The library opens
// the new file by name, so it is made in a private directory (platform/replace.h). Every
// failure is one line "rec2nc: OUT: WHAT: REASON" on standard error.
#pragma once
#include <string>

#include "platform/replace.h"
#include "platform/word.h"

namespace korvan::inspect {

class NcWriter {
 public:
  explicit NcWriter(std::string path) : path_(std::move(path)) {}
  ~NcWriter();
  NcWriter(const NcWriter&) = delete;
  NcWriter& operator=(const NcWriter&) = delete;

  // The new file, created by the library in netCDF-4 form; false once said why.
  bool create();
  // Closes the file and moves it over the output; false once said why.
  bool close();
  int id() const { return id_; }
  // After a close that failed, HDF5's own handler at exit crashes on what the file left
  // behind: the run must then end without the exit handlers.
  bool unsound() const { return unsound_; }

  // True for NC_NOERR; else says "WHAT: the library's reason" (and the system's) and is false.
  bool ok(int status, const std::string& what);
  // Says `why` about the output; false.
  bool failed(const std::string& why);
  bool text_att(int var, const char* name, const std::string& value);
  // A 32-bit integer attribute where the value fits one, else a 64-bit one.
  bool int_att(int var, const char* name, Word value);

 private:
  bool said(const FileStatus& s);

  std::string path_;
  Replacement file_;
  int id_ = -1;
  bool open_ = false;
  bool unsound_ = false;
};

}  // namespace korvan::inspect
