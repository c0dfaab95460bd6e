// The process: its argument list, its floating-point environment and the landing of a trap.
#include "platform/process.h"

#include <fenv.h>
#include <setjmp.h>
#include <signal.h>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace korvan {

namespace {

int g_argc = 0;
char** g_argv = nullptr;
// The hooks of the work in flight, each with the context it was set with.
void (*g_settle)(void*) = nullptr;
void* g_settle_context = nullptr;
void (*g_stop)(void*) = nullptr;
void* g_stop_context = nullptr;

// Where a trap on this thread lands when run_trapping is running a job on it; null when a
// trap ends the process at once. Read by the trap handler of this thread only.
thread_local sigjmp_buf* t_landing = nullptr;
thread_local int t_fault = 0;

}  // namespace

void set_arguments(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
}

int argument_count() { return g_argc > 0 ? g_argc - 1 : 0; }

std::string_view argument(int index) {
  if (index < 0 || index >= g_argc || !g_argv || !g_argv[index]) return {};
  return g_argv[index];
}

void set_thread_fp_environment() {
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID);
#if defined(__x86_64__) || defined(__i386__)
  // Keep subnormals: clear denormals-are-zero (bit 6) and flush-to-zero (bit 15).
  _mm_setcsr(_mm_getcsr() & ~((1u << 6) | (1u << 15)));
#endif
}

bool run_trapping(void (*fn)(void*), void* arg, int& fault) {
  sigjmp_buf landing;
  // The signal mask is not saved with the landing (that is a system call per job); the one
  // thing a trap changes in it, SIGFPE held while its handler runs, is undone on landing.
  if (sigsetjmp(landing, 0) != 0) {
    t_landing = nullptr;
    fault = t_fault;
    sigset_t fpe;
    sigemptyset(&fpe);
    sigaddset(&fpe, SIGFPE);
    pthread_sigmask(SIG_UNBLOCK, &fpe, nullptr);
    // The handler ran with the environment the kernel gives it: set the run's again.
    set_thread_fp_environment();
    return false;
  }
  t_landing = &landing;
  fn(arg);
  t_landing = nullptr;
  return true;
}

// The trap is synchronous, in the job's own arithmetic, so no lock or unit is held there.
void land_fp_trap(int code) {
  if (!t_landing) return;
  t_fault = code;
  siglongjmp(*t_landing, 1);
}

void set_settle_hook(void (*hook)(void*), void* context) {
  g_settle = hook;
  g_settle_context = context;
}

void set_stop_hook(void (*hook)(void*), void* context) {
  g_stop = hook;
  g_stop_context = context;
}

void stop_pending_work() {
  void (*hook)(void*) = g_stop;
  void* context = g_stop_context;
  g_stop = nullptr;
  g_stop_context = nullptr;
  if (hook) hook(context);
}

void settle_pending_work() {
  if (g_settle) g_settle(g_settle_context);
}

}  // namespace korvan
