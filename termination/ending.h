// The ends of a run other than its banner: the abnormal end, the normal exit, the end by a
// caught signal or a floating-point trap, and the listing line whose failure ends the run.
// Every function that ends the process lives in this layer, above the platform.
#pragma once
#include <string_view>

#include "platform/listing.h"

namespace korvan {

// Writes one line on a text unit, the listing (unit 6) unless said otherwise. An empty
// `line` prints an empty line. The listing reaches its file or standard output at once. A
// listing whose reader has gone ends the run as SIGPIPE does; any other failure to write it
// ends the run abnormally, naming the file.
void emit_line(std::string_view line, int unit = 6);
inline void emit_line(const ListingLine& line, int unit = 6) { emit_line(line.str(), unit); }

// Overflow, division by zero and invalid operations trap (set_thread_fp_environment); a trap
// outside run_trapping writes out every unit (a record file being replaced is moved into
// place with what it holds), prints one line naming the fault on standard error and ends by
// the abort signal, without a banner.
void set_fp_environment();

// The end of a run by a floating-point trap, as a trap on the main thread ends it, for a
// trap caught by run_trapping: the units written out, one line naming the fault, the abort.
[[noreturn]] void end_on_fp_trap(int fault);

// The ending signals (platform/process.h) end a run cleanly: the new files of files being
// replaced are removed (every older file stays as it was; an output written in place is said
// to be cut, one already moved into place to be complete), one line on standard error,
// beginning with `program`, names the signal, and the process ends by that signal. A signal
// that the process was started with ignored stays ignored.
void catch_termination_signals(const char* program = "korvan");

// The end for a signal, also used when a write to the listing finds its reader gone
// (EPIPE with SIGPIPE ignored): async-signal-safe.
[[noreturn]] void end_by_signal(int sig);

// Flushes and closes every unit but the listing. Each failure is printed on standard error
// and on the listing, and makes a later stop_run(0) an abnormal end. True when all went well.
bool close_record_files();

// Flushes and closes every unit, writes "abort: " and `notice` on standard error and ends
// the process by the abort signal (exit status 134 as a shell reports it).
[[noreturn]] void abort_run(std::string_view notice);

// Flushes and closes every unit and exits with `status`. When a file cannot be flushed or
// closed and `status` is 0, the run is not a success: a notice naming the file goes to
// standard error and the process aborts instead.
[[noreturn]] void stop_run(int status);

// The I/O diagnostic for a file that cannot be used where no status is asked for: one line on
// standard error naming the file (escaped) and the reason, then the abnormal end.
[[noreturn]] void io_failure(int unit, std::string_view path, std::string_view what, int error);

// A harness that runs korvan in-process (the fuzz targets and their regression replay) sets
// this hook. Every end of the run (stop_run, abort_run, a floating-point trap) then calls it,
// after the units are closed and the notice written, with the exit status the process would
// have had (0 to 255, 134 for the abort signal); `in_trap` tells that it is called from the
// signal handler of a trap. The hook must not return. No hook is set in korvan itself.
using TerminationHook = void (*)(int exit_status, bool in_trap);
void set_termination_hook(TerminationHook hook);

}  // namespace korvan
