// The message of a failed file operation.
#include "platform/file_status.h"

#include <cstring>

#include "platform/listing.h"

namespace korvan {

std::string FileStatus::reason() const {
  if (error == 0) return what;
  return what + ": " + std::strerror(error);
}

std::string FileStatus::message() const { return printable(path) + ": " + reason(); }

}  // namespace korvan
