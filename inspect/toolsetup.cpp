// The environment settings of the netCDF tools.
#include "inspect/toolsetup.h"

#include <cstdlib>
#include <string_view>

#include "platform/units.h"

namespace korvan::inspect {

void take_sync_setting() {
  const char* text = std::getenv("KORVAN_SYNC");
  set_sync_before_move(text == nullptr || std::string_view(text) != "0");
}

}  // namespace korvan::inspect
