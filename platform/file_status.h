// The result of a file operation that can fail: which file, what failed, and the system's
// reason. The platform layer returns these instead of ending the process.
#pragma once
#include <string>
#include <utility>

namespace korvan {

struct FileStatus {
  std::string path;  // the file concerned, as the caller named it
  std::string what;  // what failed ("cannot move the new file over it"); empty on success
  int error = 0;     // the errno value behind it; 0 when the failure has no system reason

  bool ok() const { return what.empty(); }
  explicit operator bool() const { return ok(); }
  // "PATH: WHAT: REASON", the path escaped as the listing escapes names.
  std::string message() const;
  // "WHAT: REASON", for a caller that names the file itself.
  std::string reason() const;

  static FileStatus failure(std::string path, std::string what, int error) {
    return FileStatus{std::move(path), std::move(what), error};
  }
};

}  // namespace korvan
