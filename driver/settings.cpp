// korvan's settings from the environment: each variable is unset or holds a value korvan
// takes as it stands; anything else is refused before a unit is bound.
#include "driver/settings.h"

#include <cstdlib>
#include <string_view>

#include "platform/listing.h"
#include "platform/workers.h"

namespace korvan {

namespace {

// A whole number from 1 to MAX_THREADS in decimal digits alone: no sign, blank or suffix.
bool parse_threads(std::string_view text, int& threads) {
  if (text.empty()) return false;
  int n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
    if (n > MAX_THREADS) return false;
  }
  if (n < 1) return false;
  threads = n;
  return true;
}

std::string refusal_line(std::string_view name, std::string_view value, std::string_view wanted) {
  return "korvan: " + std::string(name) + " is \"" + printable(value) + "\": " + std::string(wanted) +
         ", or leave it unset; nothing was run";
}

}  // namespace

bool read_settings(Settings& settings, std::string& refusal) {
  settings = Settings();
  if (const char* t = std::getenv("KORVAN_THREADS")) {
    if (!parse_threads(t, settings.threads)) {
      refusal = refusal_line("KORVAN_THREADS", t, "give a whole number from 1 to " + std::to_string(MAX_THREADS));
      return false;
    }
  }
  if (const char* s = std::getenv("KORVAN_SYNC")) {
    const std::string_view v = s;
    if (v != "0" && v != "1") {
      refusal = refusal_line("KORVAN_SYNC", v, "give 0 (no sync before the move) or 1");
      return false;
    }
    settings.sync = v == "1";
  }
  const char* p = std::getenv("KORVAN_PROGRESS");
  if (!progress_mode(p, settings.progress)) {
    refusal = refusal_line("KORVAN_PROGRESS", p ? p : "", PROGRESS_SETTING_ADVICE);
    return false;
  }
  return true;
}

}  // namespace korvan
