// The korvan driver compiled as the function korvan_main, so that a harness can make a whole
// run in-process. The standard headers come first, so the renaming only touches the driver's
// own entry point.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#define main korvan_main
#include "driver/korvan.cpp"  // NOLINT: the driver's translation unit, entry point renamed
#undef main
