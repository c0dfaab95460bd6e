// The environment settings of the netCDF tools.
#include "inspect/toolsetup.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/listing.h"

#include "platform/units.h"

namespace korvan::inspect {

void take_sync_setting() {
  const char* text = std::getenv("KORVAN_SYNC");
  // An empty value or "00" keeps the sync on, as an unset variable does. The null test must come
  // first, because a string_view cannot be built from a null pointer.
  set_sync_before_move(text == nullptr || std::string_view(text) != "0");
}

ProgressMode take_progress_setting(const char* tool) {
  const char* text = std::getenv("KORVAN_PROGRESS");
  ProgressMode mode = ProgressMode::off;
  // An accepted setting returns here; the lines below run for a refused one.
  if (progress_mode(text, mode)) return mode;
  std::fprintf(stderr, "%s: KORVAN_PROGRESS is \"%s\": %s, or leave it unset; nothing was run\n", tool,
      printable(text ? text : "").c_str(), PROGRESS_SETTING_ADVICE);
  std::exit(2);
}

}  // namespace korvan::inspect
