// What the entry functions of the fuzz targets share: running a piece of korvan with the
// ends of the run intercepted, and the scratch files the runs read and write.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvan::fuzz {

// Runs body(context) with the termination hook set: an end of the run (xit, abort_run, a
// floating-point trap) comes back here. Returns the exit status the process would have had,
// or NOT_ENDED. The floating-point environment and the SIGFPE action are put back (once no
// job of the run is left on the workers), and every unit is closed, whatever happened.
int guarded(void (*body)(const void*), const void* context);

// A file in the process's scratch directory (made on first use, removed at exit).
std::string scratch_file(const char* name);
void write_bytes(const std::string& path, const std::uint8_t* data, std::size_t size);

}  // namespace korvan::fuzz
