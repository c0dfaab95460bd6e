// The korvan_run entry: korvan's run, in-process, on arbitrary input bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/run.h"
#include "fuzz/entries.h"
#include "fuzz/harness.h"

namespace korvan::fuzz {

namespace {

void run_whole(const void* context) {
  auto* argv = static_cast<char* const*>(context);
  run_korvan(4, const_cast<char**>(argv));
}

}  // namespace

// korvan IN OUT LST in the scratch directory, every file fresh but the input.
int korvan_run(const std::uint8_t* data, std::size_t size) {
  static std::string args[4];
  args[0] = "korvan";
  args[1] = scratch_file("in");
  args[2] = scratch_file("out");
  args[3] = scratch_file("lst");
  write_bytes(args[1], data, size);
  ::unlink(args[2].c_str());
  ::unlink(args[3].c_str());
  static char* argv[5];
  for (int i = 0; i < 4; ++i) argv[i] = args[i].data();
  argv[4] = nullptr;
  return guarded(run_whole, argv);
}

}  // namespace korvan::fuzz
