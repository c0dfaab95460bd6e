// korvan's added lines on standard error (driver/notices.h).
#include "driver/notices.h"

#include <unistd.h>

#include "format/filekind.h"
#include "records/format.h"

namespace korvan {

namespace {

constexpr const char* NO_CAPACITY = "recinfo, rec2nc and the Python package take any size";

}  // namespace

void say(const std::string& line) {
  // Text and line end are joined first so that one write call carries both.
  const std::string out = line + "\n";
  // The result is tested only to be consumed: a notice that cannot be written is dropped, and the
  // run goes on to its own status.
  if (::write(2, out.data(), out.size()) < 0) {
  }
}

void say_usage_hint() {
  const std::string hint = USAGE_HINT;
  // USAGE_HINT carries its own line end, because usage.cpp prints it as it stands; say adds
  // another, so the last character is cut here.
  say(hint.substr(0, hint.size() - 1));
}

void say_what_input_is(const std::string& path) {
  const std::optional<FileKind> kind = file_kind_of(path);
  if (!kind) return;
  const std::string line = wrong_file_line("korvan", path, *kind, FileKind::record);
  if (!line.empty()) say(line);
}

std::string values_over_capacity_line(Word NWDS) {
  // NWDS appears twice, as the count found and as the setting to build with, so the suggested
  // capacity just fits this record. scan_levels asks for the line only when NWDS is above MAXX.
  return "korvan: the first record holds " + std::to_string(NWDS) + " values, more than korvan's capacity of " +
         std::to_string(MAXX) + " values a field; korvan built with cmake -DKORVAN_MAXX=" + std::to_string(NWDS) +
         " sums it, and " + NO_CAPACITY;
}

std::string levels_over_capacity_line(Word NLEV) {
  return "korvan: the first set holds " + std::to_string(NLEV) + " levels, more than korvan's capacity of " +
         std::to_string(MAXLEV) + " levels a set; korvan built with cmake -DKORVAN_MAXLEV=" + std::to_string(NLEV) +
         " sums it, and " + NO_CAPACITY;
}

}  // namespace korvan
