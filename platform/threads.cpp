// The threads the library starts: the mask is set in the creating thread around the
// creation, so the new thread has it from its first instruction.
#include "platform/threads.h"

#include <signal.h>

#include <initializer_list>

namespace korvan {

namespace {

thread_local bool t_library = false;

struct Start {
  void* (*main)(void*);
  void* arg;
};

void* begin(void* start) {
  const Start s = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  t_library = true;
  return s.main(s.arg);
}

}  // namespace

bool on_library_thread() { return t_library; }

void library_thread_mask(sigset_t& mask) {
  sigfillset(&mask);
  for (int s : {SIGFPE, SIGSEGV, SIGBUS, SIGILL}) sigdelset(&mask, s);
}

bool start_thread(pthread_t& thread, void* (*main)(void*), void* arg) {
  sigset_t blocked, previous;
  library_thread_mask(blocked);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  auto* start = new Start{main, arg};
  const bool made = pthread_create(&thread, nullptr, begin, start) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!made) delete start;
  return made;
}

}  // namespace korvan
