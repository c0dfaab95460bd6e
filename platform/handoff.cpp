// Waiting for another thread's progress: the watch before sleeping.
#include "platform/handoff.h"

#include <time.h>

namespace korvan {

namespace {

constexpr long WATCH_NS = 50000;  // about one record's work at the densest packing
std::atomic<bool> g_watch{false};

long long now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

void set_handoff_watch(bool on) { g_watch.store(on, std::memory_order_relaxed); }
bool handoff_watch() { return g_watch.load(std::memory_order_relaxed); }

bool watch_for_change(const Handoff& h, unsigned seen) {
  const long long until = now_ns() + WATCH_NS;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (h.changes.load(std::memory_order_acquire) != seen) return true;
      pause_briefly();
    }
    if (now_ns() >= until) return false;
  }
}

}  // namespace korvan
