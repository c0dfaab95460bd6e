// The process: its argument list, its floating-point environment and the ways it ends.
#pragma once
#include <string_view>

namespace korvan {

// Keeps the argument list for job control; argument 0 is the command name as received.
void set_arguments(int argc, char** argv);
int argument_count();  // not counting the command name
std::string_view argument(int index);

// Overflow, division by zero and invalid operations trap; underflow and inexact do not;
// subnormals are kept (no flush to zero). A trap flushes and closes every unit, prints one
// line naming the fault on standard error and ends by the abort signal, without a banner.
void set_fp_environment();

// Flushes and closes every unit, writes "abort: " and `notice` on standard error and ends
// the process by the abort signal (exit status 134 as a shell reports it).
[[noreturn]] void abort_run(std::string_view notice);

// Flushes and closes every unit and exits with `status`. When a file cannot be flushed or
// closed and `status` is 0, the run is not a success: a notice naming the file goes to
// standard error and the process aborts instead.
[[noreturn]] void stop_run(int status);

// A harness that runs korvan in-process (the fuzz targets and their regression replay) sets
// this hook. Every end of the run (stop_run, abort_run, a floating-point trap) then calls it,
// after the units are closed and the notice written, with the exit status the process would
// have had (0 to 255, 134 for the abort signal); `in_trap` tells that it is called from the
// signal handler of a trap. The hook must not return. No hook is set in korvan itself.
using TerminationHook = void (*)(int exit_status, bool in_trap);
void set_termination_hook(TerminationHook hook);

}  // namespace korvan
