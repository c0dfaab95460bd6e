// The process: its argument list, its floating-point environment and the landing of a trap.
// The ways it ends are in termination/ending.h.
#pragma once
#include <signal.h>

#include <string_view>

namespace korvan {

// Keeps the argument list for job control; argument 0 is the command name as received.
void set_arguments(int argc, char** argv);
int argument_count();  // not counting the command name
std::string_view argument(int index);

// Overflow, division by zero and invalid operations trap; underflow and inexact do not;
// subnormals are kept (no flush to zero). Per thread: every thread the run starts calls it
// first, since a thread does not inherit the environment of its maker. The trap handler is
// installed by set_fp_environment (termination/ending.h).
void set_thread_fp_environment();

// Runs fn(arg) on the calling thread; when a floating-point trap fires inside it, the trap
// does not end the process there: fn is left, `fault` receives the trap's code and the
// result is false. The caller then ends the run with end_on_fp_trap at the point where the
// serial run would have trapped.
bool run_trapping(void (*fn)(void*), void* arg, int& fault);

// For the trap handler: when run_trapping is running a job on this thread, leaves it for its
// landing with `code` (does not return); returns when the trap must end the run.
void land_fp_trap(int code);

// Work still in flight whose results must reach the files before the run goes on to print a
// line or end: hook(context) is called before every listing line and at the start of every
// end of the run (not from inside a trap). Set by whoever keeps such work; null when none.
void set_settle_hook(void (*hook)(void*), void* context = nullptr);
void settle_pending_work();

// The end of that work, called at every end of the run after the settle hook (not from
// inside a trap or a signal handler): it joins the work's threads and may free what the
// work owns. Set with it, cleared once called. A harness that takes the run's end back
// (set_termination_hook) calls stop_pending_work itself after a run, so that no thread of
// the run outlives it.
void set_stop_hook(void (*hook)(void*), void* context = nullptr);
void stop_pending_work();

// The signals that end a run cleanly: a batch scheduler's (SIGTERM, SIGINT, SIGHUP), the
// resource limits (SIGXCPU, SIGXFSZ), a reader gone (SIGPIPE), and every other signal sent
// to a process whose default is to end it (the real-time ones too, see each_ending_signal);
// not SIGKILL and SIGSTOP, which cannot be caught, nor the faults of the process itself
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT).
inline constexpr int ENDING_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP, SIGXCPU, SIGXFSZ, SIGPIPE, SIGQUIT, SIGALRM, SIGUSR1,
    SIGUSR2, SIGVTALRM, SIGPROF, SIGTRAP, SIGSYS, SIGIO, SIGPWR, SIGSTKFLT};

// Calls f(sig) for each ending signal: ENDING_SIGNALS and the real-time signals.
template <typename F>
void each_ending_signal(F f) {
  for (int sig : ENDING_SIGNALS) f(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) f(sig);
}

}  // namespace korvan
