// Waiting for another thread's progress: a short watch before sleeping. Records are handed
// from thread to thread every few microseconds; a thread that slept on each one would pay
// a wake-up (tens of microseconds on a virtual machine) for every hand-over.
#pragma once
#include <pthread.h>

#include <atomic>

#include "platform/thread_safety.h"

namespace korvan {

// A lock with its change counter: every change of the state the lock guards is made with
// the lock held and followed by changed(), so that a waiter can watch for it without the
// lock. Owned by the structure that owns the lock.
struct Handoff {
  Mutex lock;
  std::atomic<unsigned> changes{0};
  void changed() REQUIRES(lock) { changes.fetch_add(1, std::memory_order_release); }
};

// Whether a waiter watches before it sleeps: only while every thread of the run has a
// processor of its own, since a watching thread would otherwise take the one a working
// thread needs. Off until set.
void set_handoff_watch(bool on);
bool handoff_watch();

// Watches `h.changes` for a change, without the lock, for up to about 50 microseconds.
// True when it changed.
bool watch_for_change(const Handoff& h, unsigned seen);

// Waits, with h.lock held on entry and on return, until done() holds: while watching is
// on, first by watching for a change, then by sleeping on `wake`, which every change that
// can make done() true signals. done() starts with h.lock.held(), for the analysis.
template <typename Done>
void wait_until(Handoff& h, pthread_cond_t& wake, Done done) REQUIRES(h.lock) {
  while (!done()) {
    if (handoff_watch()) {
      const unsigned seen = h.changes.load(std::memory_order_acquire);
      h.lock.unlock();
      const bool moved = watch_for_change(h, seen);
      h.lock.lock();
      if (moved || done()) continue;
    }
    pthread_cond_wait(&wake, h.lock.native());
  }
}

}  // namespace korvan
