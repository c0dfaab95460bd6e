// xit: the status banner and the end of a run.
#include "termination/xit.h"

#include <string>

#include "platform/listing.h"
#include "platform/process.h"
#include "termination/ending.h"

namespace korvan {

namespace {
constexpr std::string_view DASH = "--------";
constexpr std::string_view STAR = "********";
}  // namespace

std::string status_banner(std::string_view NAME, Word N, bool failed) {
  std::string_view fill = N >= 0 && !failed ? DASH : STAR;
  ListingLine line;
  line.text("0").text(fill).text("  END  ").chars(NAME, 8);
  for (int i = 0; i < 9; ++i) line.text(fill);
  line.integer(N, 8);
  return line.str();
}

void xit(std::string_view NAME, Word N) {
  // The record files first: a failure to complete one is printed before the banner, which
  // then carries the failure (stop_run makes that run an abnormal end).
  const bool closed = close_record_files();
  const bool success = N >= 0 || N < -100;
  emit_line(status_banner(NAME, N, success && !closed));
  if (N >= 0 || N < -100) stop_run(0);
  std::string name(NAME.substr(0, 8));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  abort_run(name + " ended the run with status " + std::to_string(N));
}

}  // namespace korvan
