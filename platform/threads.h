// The threads the library starts: each is born with the asynchronous signals blocked, so
// that a signal sent to the process (ENDING_SIGNALS above all) is always handled on the
// thread that runs the driver, and each is joined before its run ends.
#pragma once
#include <pthread.h>
#include <signal.h>

namespace korvan {

// Starts main(arg) on a new thread whose signal mask blocks every signal but the faults of
// its own instructions (SIGFPE, SIGSEGV, SIGBUS, SIGILL). False when no thread could be made.
bool start_thread(pthread_t& thread, void* (*main)(void*), void* arg);

// The mask start_thread gives its threads.
void library_thread_mask(sigset_t& mask);

// True on a thread start_thread made: such a thread never prints a line nor ends the run.
bool on_library_thread();

// The threads start_thread made whose main has not returned yet (0 outside a run).
int library_threads_alive();

}  // namespace korvan
