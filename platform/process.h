// The process: its argument list, its floating-point environment and the ways it ends.
#pragma once
#include <signal.h>

#include <string_view>

namespace korvan {

// Keeps the argument list for job control; argument 0 is the command name as received.
void set_arguments(int argc, char** argv);
int argument_count();  // not counting the command name
std::string_view argument(int index);

// Overflow, division by zero and invalid operations trap; underflow and inexact do not;
// subnormals are kept (no flush to zero). A trap writes out every unit (a record file being
// replaced is moved into place with what it holds), prints one line naming the fault on
// standard error and ends by the abort signal, without a banner.
void set_fp_environment();
// The per-thread half of set_fp_environment (traps and no flush to zero): every thread the
// run starts calls it first, since a thread does not inherit the environment of its maker.
void set_thread_fp_environment();

// Runs fn(arg) on the calling thread; when a floating-point trap fires inside it, the trap
// does not end the process there: fn is left, `fault` receives the trap's code and the
// result is false. The caller then ends the run with end_on_fp_trap at the point where the
// serial run would have trapped.
bool run_trapping(void (*fn)(void*), void* arg, int& fault);

// The end of a run by a floating-point trap, as a trap on the main thread ends it, for a
// trap caught by run_trapping: the units written out, one line naming the fault, the abort.
[[noreturn]] void end_on_fp_trap(int fault);

// Work still in flight whose results must reach the files before the run goes on to print a
// line or end: the hook is called before every listing line and at the start of every end
// of the run (not from inside a trap). Set by whoever keeps such work; null when none.
void set_settle_hook(void (*hook)());
void settle_pending_work();

// The threads of that work, ended and joined at every end of the run after the settle
// hook (not from inside a trap or a signal handler): set with it, cleared once called. A
// harness that takes the run's end back (set_termination_hook) calls stop_pending_work
// itself after a run, so that no thread of the run outlives it.
void set_stop_hook(void (*hook)());
void stop_pending_work();

// The signals that end a run cleanly: a batch scheduler's (SIGTERM, SIGINT, SIGHUP), the
// resource limits (SIGXCPU, SIGXFSZ) and a reader gone (SIGPIPE).
inline constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGXCPU, SIGXFSZ, SIGPIPE};

// ENDING_SIGNALS end a run cleanly: the new files of record
// files being replaced are removed (every older file stays as it was), one line on standard
// error names the signal, and the process ends by that signal. A signal that the process
// was started with ignored stays ignored.
void catch_termination_signals();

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

// A harness that runs korvan in-process (the fuzz targets and their regression replay) sets
// this hook. Every end of the run (stop_run, abort_run, a floating-point trap) then calls it,
// after the units are closed and the notice written, with the exit status the process would
// have had (0 to 255, 134 for the abort signal); `in_trap` tells that it is called from the
// signal handler of a trap. The hook must not return. No hook is set in korvan itself.
using TerminationHook = void (*)(int exit_status, bool in_trap);
void set_termination_hook(TerminationHook hook);

}  // namespace korvan
