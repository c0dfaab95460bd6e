// Worker threads: a queue of slot numbers, a state per slot, one lock over both.
#include "platform/workers.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <cstring>

#include "platform/handoff.h"
#include "platform/process.h"

namespace korvan {

namespace {

enum class SlotState { idle, queued, done };

// The pool's shared state, owned by the pool and guarded by `h.lock`: the queue of
// submitted slots and every slot's state and trap code. Allocated once and never destroyed,
// since workers may still wait on it while the process ends.
struct Pool {
  Handoff h;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // a slot was queued
  pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // a job finished
  int queue[MAX_SLOTS] = {};
  int head = 0;
  int count = 0;
  SlotState state[MAX_SLOTS] = {};
  bool trapped[MAX_SLOTS] = {};
  int fault[MAX_SLOTS] = {};
  void (*job)(int) = nullptr;
  int workers = 0;
};

Pool* pool() {
  static Pool* p = new Pool;
  return p;
}

void run_job(void* slot) {
  if (auto* job = pool()->job) job(*static_cast<int*>(slot));
}

void* worker_main(void*) {
  set_thread_fp_environment();
  Pool& p = *pool();
  pthread_mutex_lock(&p.h.lock);
  for (;;) {
    wait_until(p.h, p.work, [&p] { return p.count != 0; });
    int slot = p.queue[p.head];
    p.head = (p.head + 1) % MAX_SLOTS;
    --p.count;
    p.h.changed();
    pthread_mutex_unlock(&p.h.lock);
    int fault = 0;
    const bool finished = run_trapping(run_job, &slot, fault);
    pthread_mutex_lock(&p.h.lock);
    p.state[slot] = SlotState::done;
    p.trapped[slot] = !finished;
    p.fault[slot] = fault;
    p.h.changed();
    pthread_cond_broadcast(&p.done);
  }
}

int g_threads_wanted = 0;

}  // namespace

int cores_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return cores < 1 ? 1 : cores;
}

void set_threads_wanted(int count) { g_threads_wanted = count >= 1 && count <= MAX_THREADS ? count : 0; }

int threads_wanted() {
  if (g_threads_wanted > 0) return g_threads_wanted;
  const int cores = cores_available();
  return cores < DEFAULT_CAP ? cores : DEFAULT_CAP;
}

int workers_start(int count, void (*job)(int slot)) {
  Pool& p = *pool();
  if (p.workers > 0 || count <= 0) return p.workers;
  p.job = job;
  // Workers take no asynchronous signal: those are the main thread's. The faults of their
  // own instructions (a floating-point trap above all) still reach them.
  sigset_t all, previous;
  sigfillset(&all);
  for (int s : {SIGFPE, SIGSEGV, SIGBUS, SIGILL}) sigdelset(&all, s);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  for (int i = 0; i < count; ++i) {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, worker_main, nullptr) != 0) break;
    pthread_detach(thread);
    ++p.workers;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return p.workers;
}

void workers_submit(int slot) {
  Pool& p = *pool();
  pthread_mutex_lock(&p.h.lock);
  p.state[slot] = SlotState::queued;
  p.queue[(p.head + p.count) % MAX_SLOTS] = slot;
  ++p.count;
  p.h.changed();
  pthread_cond_signal(&p.work);
  pthread_mutex_unlock(&p.h.lock);
}

bool workers_done(int slot) {
  Pool& p = *pool();
  pthread_mutex_lock(&p.h.lock);
  const bool done = p.state[slot] == SlotState::done;
  pthread_mutex_unlock(&p.h.lock);
  return done;
}

bool workers_wait(int slot, int& fault) {
  Pool& p = *pool();
  pthread_mutex_lock(&p.h.lock);
  wait_until(p.h, p.done, [&p, slot] { return p.state[slot] != SlotState::queued; });
  const bool finished = !p.trapped[slot];
  fault = p.fault[slot];
  p.state[slot] = SlotState::idle;
  p.h.changed();
  pthread_mutex_unlock(&p.h.lock);
  return finished;
}

void workers_quiesce() {
  Pool& p = *pool();
  pthread_mutex_lock(&p.h.lock);
  wait_until(p.h, p.done, [&p] {
    for (SlotState s : p.state)
      if (s == SlotState::queued) return false;
    return true;
  });
  pthread_mutex_unlock(&p.h.lock);
}

}  // namespace korvan
