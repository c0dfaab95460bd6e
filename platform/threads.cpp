// The threads the library starts: the mask is set in the creating thread around the
// creation, so the new thread has it from its first instruction.
#include "platform/threads.h"

#include <signal.h>

#include <atomic>
#include <initializer_list>

namespace korvan {

namespace {

thread_local bool t_library = false;
std::atomic<int> g_alive{0};

struct Start {
  void* (*main)(void*);
  void* arg;
};

void* begin(void* start) {
  const Start s = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  t_library = true;
  void* result = s.main(s.arg);
  g_alive.fetch_sub(1);
  return result;
}

}  // namespace

bool on_library_thread() { return t_library; }

int library_threads_alive() { return g_alive.load(); }

void library_thread_mask(sigset_t& mask) {
  sigfillset(&mask);
  for (int s : {SIGFPE, SIGSEGV, SIGBUS, SIGILL}) sigdelset(&mask, s);
}

bool start_thread(pthread_t& thread, void* (*main)(void*), void* arg) {
  sigset_t blocked, previous;
  library_thread_mask(blocked);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  auto* start = new Start{main, arg};
  g_alive.fetch_add(1);
  const bool made = pthread_create(&thread, nullptr, begin, start) == 0;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!made) {
    g_alive.fetch_sub(1);
    delete start;
  }
  return made;
}

}  // namespace korvan
