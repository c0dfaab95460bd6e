// The ends of a run: the abnormal end, the exit, the end by a signal or a trap.
#include "termination/ending.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process.h"
#include "platform/replace.h"
#include "platform/units.h"

namespace korvan {

namespace {

TerminationHook g_hook = nullptr;
const char* g_program = "korvan";  // the name the signal lines begin with
bool g_close_failed = false;
bool g_file_cut = false;  // a failed close left a file cut, not as it was       // a record file failed to close:
                          // status 0 is no success

// Writes the NUL-terminated `text` on standard error with write alone (async-signal-safe).
void write_stderr_raw(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  while (n > 0) {
    const ssize_t w = ::write(2, text, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text += w;
    n -= static_cast<std::size_t>(w);
  }
}

void write_stderr(const std::string& text) { write_stderr_raw(text.c_str()); }

// Ends the process by the abort signal with its default action and no core file.
[[noreturn]] void die_by_abort() {
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  signal(SIGABRT, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGABRT);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGABRT);
  _exit(134);
}

// Ends the process by `sig` with its default action, also from inside a handler (where `sig`
// is blocked until the unblock): async-signal-safe.
[[noreturn]] void die_by_signal(int sig) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  raise(sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  _exit(128 + sig);
}

// Tells each failure of `failures` (one per line) on standard error and, when `listing`,
// on the listing too (without stopping when that write fails in its turn).
void report_failures(const std::string& failures, bool listing) {
  std::size_t start = 0;
  while (start <= failures.size()) {
    std::size_t end = failures.find('\n', start);
    if (end == std::string::npos) end = failures.size();
    const std::string_view failure = std::string_view(failures).substr(start, end - start);
    write_stderr("korvan: " + printable(failure) + "\n");
    if (listing) unit_write_line(6, "0** " + listing_printable(failure));
    start = end + 1;
  }
}

// Flushes and closes every unit, the record files before the listing.
bool close_everything() {
  settle_pending_work();
  set_settle_hook(nullptr);
  stop_pending_work();
  bool ok = close_record_files();
  std::string failures;
  if (!units_close_all(&failures)) {
    report_failures(failures, false);
    ok = false;
  }
  return ok;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGXCPU: return "SIGXCPU";
    case SIGXFSZ: return "SIGXFSZ";
    case SIGPIPE: return "SIGPIPE";
    case SIGQUIT: return "SIGQUIT";
    case SIGALRM: return "SIGALRM";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGVTALRM: return "SIGVTALRM";
    case SIGPROF: return "SIGPROF";
    case SIGTRAP: return "SIGTRAP";
    case SIGSYS: return "SIGSYS";
    case SIGIO: return "SIGIO";
    case SIGPWR: return "SIGPWR";
    case SIGSTKFLT: return "SIGSTKFLT";
    default: return sig >= SIGRTMIN && sig <= SIGRTMAX ? "a real-time signal" : "a signal";
  }
}

void on_termination_signal(int sig) { end_by_signal(sig); }

const char* fault_name(int code) {
  switch (code) {
    case FPE_FLTOVF: return "overflow";
    case FPE_FLTDIV: return "division by zero";
    case FPE_FLTINV: return "invalid operation";
    case FPE_INTDIV: return "integer division by zero";
    case FPE_INTOVF: return "integer overflow";
    case FPE_FLTUND: return "underflow";
    case FPE_FLTRES: return "inexact result";
    default: return "arithmetic fault";
  }
}

// The trap comes from the arithmetic of the run itself, never from inside the unit layer
// (which does no floating-point work), so the units are in a state that can be written out.
// Only system calls from here on: this also runs in a signal handler.
[[noreturn]] void trap_end(int code, bool in_trap) {
  set_settle_hook(nullptr);
  units_finish_in_trap();
  write_stderr_raw("korvan: floating-point trap: ");
  write_stderr_raw(fault_name(code));
  write_stderr_raw("\n");
  if (g_hook) g_hook(134, in_trap);
  die_by_signal(SIGABRT);
}

// A trap inside run_trapping leaves the job for its landing; any other ends the run.
void on_fp_trap(int, siginfo_t* info, void*) {
  const int code = info ? info->si_code : 0;
  land_fp_trap(code);
  trap_end(code, true);
}

}  // namespace

void emit_line(std::string_view line, int unit) {
  settle_pending_work();
  if (!unit_write_line(unit, line)) {
    if (unit == 6 && unit_last_error(unit) == EPIPE) end_by_signal(SIGPIPE);
    std::string path = unit_path(unit);
    if (path.empty()) path = unit == 6 ? "standard output" : "unit " + std::to_string(unit);
    io_failure(unit, path, "cannot write", unit_last_error(unit));
  }
}

void set_fp_environment() {
  set_thread_fp_environment();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_sigaction = on_fp_trap;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
}

void end_on_fp_trap(int fault) { trap_end(fault, false); }

void catch_termination_signals(const char* program) {
  g_program = program;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_termination_signal;
  // One handler at a time: a second signal waits until the first has ended the process.
  sigemptyset(&action.sa_mask);
  each_ending_signal([&](int sig) { sigaddset(&action.sa_mask, sig); });
  each_ending_signal([&](int sig) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    sigaction(sig, &action, nullptr);
  });
}

void end_by_signal(int sig) {
  const bool removed = units_drop_unfinished();
  write_stderr_raw(g_program);
  write_stderr_raw(": ended by ");
  write_stderr_raw(signal_name(sig));
  write_stderr_raw(sig == SIGPIPE ? " (the reader of a pipe it writes has gone)" : "");
  // An output written in place holds part of the run's result: it is not as it was. One
  // already moved into place is the whole result.
  const char* done = output_in_place();
  if (const char* cut = output_written_in_place()) {
    write_stderr_raw(": unfinished output removed; ");
    write_stderr_raw(cut);
    write_stderr_raw(" was being written in place and is cut\n");
  } else if (done && !removed) {
    write_stderr_raw(" after its output was complete: ");
    write_stderr_raw(done);
    write_stderr_raw(" is whole and in place\n");
  } else {
    write_stderr_raw(": unfinished output removed, older files left as they were\n");
  }
  die_by_signal(sig);
}

bool close_record_files() {
  settle_pending_work();
  std::string failures;
  if (units_close_all(&failures, true)) return true;
  g_close_failed = true;
  // A replacement refused at its move leaves the file as it was: nothing on disk is cut.
  constexpr std::string_view LEFT = "the file is left as it was";
  for (std::size_t start = 0; start < failures.size();) {
    std::size_t end = failures.find('\n', start);
    if (end == std::string::npos) end = failures.size();
    const std::string_view line = std::string_view(failures).substr(start, end - start);
    if (!line.ends_with(LEFT)) g_file_cut = true;
    start = end + 1;
  }
  report_failures(failures, true);
  return false;
}

void set_termination_hook(TerminationHook hook) { g_hook = hook; }

void abort_run(std::string_view notice) {
  close_everything();
  write_stderr("abort: " + std::string(notice) + "\n");
  if (g_hook) g_hook(134, false);
  die_by_abort();
}

void stop_run(int status) {
  if ((!close_everything() || g_close_failed) && status == 0) {
    write_stderr(g_file_cut || !g_close_failed
                     ? "abort: the run did not end normally: a file above is not complete on disk\n"
                     : "abort: the run did not end normally\n");
    if (g_hook) g_hook(134, false);
    die_by_abort();
  }
  if (g_hook) g_hook(status & 0xFF, false);
  std::exit(status);
}

void io_failure(int unit, std::string_view path, std::string_view what, int error) {
  abort_run(
      std::string(what) + " " + printable(path) + " (unit " + std::to_string(unit) + "): " + std::strerror(error));
}

}  // namespace korvan
