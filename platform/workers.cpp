// Worker threads: a queue of slot numbers, a state per slot, one lock over both. The lock
// rules are checked by clang (platform/thread_safety.h).
#include "platform/workers.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cstring>

#include "platform/handoff.h"
#include "platform/process.h"
#include "platform/threads.h"

namespace korvan {

namespace {

enum class SlotState { idle, queued, done };

// The pool's shared state, guarded by `h.lock`: the queue of submitted slots, every slot's
// state and trap code, the job of this start and the workers' count. The thread handles are
// the starting thread's alone. Allocated once and never destroyed.
struct Pool {
  Handoff h;
  pthread_cond_t work = PTHREAD_COND_INITIALIZER;  // a slot was queued, or the workers end
  pthread_cond_t done = PTHREAD_COND_INITIALIZER;  // a job finished
  int queue[MAX_SLOTS] GUARDED_BY(h.lock) = {};
  int head GUARDED_BY(h.lock) = 0;
  int count GUARDED_BY(h.lock) = 0;
  int running GUARDED_BY(h.lock) = 0;  // jobs taken from the queue, not yet done
  SlotState state[MAX_SLOTS] GUARDED_BY(h.lock) = {};
  bool trapped[MAX_SLOTS] GUARDED_BY(h.lock) = {};
  int fault[MAX_SLOTS] GUARDED_BY(h.lock) = {};
  void (*job)(int) GUARDED_BY(h.lock) = nullptr;
  int workers GUARDED_BY(h.lock) = 0;
  bool ending GUARDED_BY(h.lock) = false;  // workers_stop: leave once the queue is empty
  pthread_t thread[MAX_THREADS] = {};
};

Pool* pool() {
  static Pool* p = new Pool;
  return p;
}

struct Job {
  void (*job)(int);
  int slot;
};

void run_job(void* job) {
  const Job& j = *static_cast<Job*>(job);
  j.job(j.slot);
}

void* worker_main(void*) {
  set_thread_fp_environment();
  Pool& p = *pool();
  p.h.lock.lock();
  for (;;) {
    wait_until(p.h, p.work, [&p] {
      p.h.lock.held();
      return p.count != 0 || p.ending;
    });
    if (p.count == 0) break;
    Job job{p.job, p.queue[p.head]};
    p.head = (p.head + 1) % MAX_SLOTS;
    --p.count;
    ++p.running;
    p.h.changed();
    p.h.lock.unlock();
    int fault = 0;
    const bool finished = run_trapping(run_job, &job, fault);
    p.h.lock.lock();
    --p.running;
    p.state[job.slot] = SlotState::done;
    p.trapped[job.slot] = !finished;
    p.fault[job.slot] = fault;
    p.h.changed();
    pthread_cond_broadcast(&p.done);
  }
  p.h.lock.unlock();
  return nullptr;
}

int g_threads_wanted = 0;

}  // namespace

int cores_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return cores < 1 ? 1 : cores;
}

bool cores_are_the_machines() { return sysconf(_SC_NPROCESSORS_ONLN) == cores_available(); }

int tasks_runnable() {
  // The fourth field of /proc/loadavg: "runnable/total".
  const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* c = text;
  for (int field = 0; field < 3 && *c; ++field) {
    while (*c && *c != ' ') ++c;
    while (*c == ' ') ++c;
  }
  int running = 0;
  bool digits = false;
  for (; *c >= '0' && *c <= '9'; ++c, digits = true) running = running * 10 + (*c - '0');
  return digits && *c == '/' ? running : -1;
}

int cores_free() {
  const int cores = cores_available();
  if (!cores_are_the_machines()) return cores;
  const int running = tasks_runnable();
  if (running < 1) return cores;
  const int others = running - 1;  // the caller is one of them
  return others >= cores ? 1 : cores - others;
}

int default_threads() {
  const int cores = cores_free();
  return cores < DEFAULT_CAP ? cores : DEFAULT_CAP;
}

void set_threads_wanted(int count) { g_threads_wanted = count >= 1 && count <= MAX_THREADS ? count : 0; }

int threads_wanted() {
  if (g_threads_wanted > 0) return g_threads_wanted;
  return default_threads();
}

int workers_start(int count, void (*job)(int slot)) {
  Pool& p = *pool();
  if (count > MAX_THREADS) count = MAX_THREADS;
  {
    Hold hold(p.h.lock);
    if (p.workers > 0 || count <= 0 || job == nullptr) return 0;
    p.job = job;
    p.ending = false;
    p.head = p.count = 0;
    for (SlotState& s : p.state) s = SlotState::idle;
    p.h.changed();
  }
  // Workers take no asynchronous signal: those are the driver's thread's. The faults of
  // their own instructions (a floating-point trap above all) still reach them.
  int made = 0;
  while (made < count && start_thread(p.thread[made], worker_main, nullptr)) ++made;
  Hold hold(p.h.lock);
  p.workers = made;
  return made;
}

bool workers_submit(int slot) {
  Pool& p = *pool();
  Hold hold(p.h.lock);
  if (slot < 0 || slot >= MAX_SLOTS || p.workers == 0 || p.ending) return false;
  // A slot is queued at most once, so the queue of MAX_SLOTS entries cannot overflow.
  if (p.state[slot] == SlotState::queued || p.count >= MAX_SLOTS) return false;
  p.state[slot] = SlotState::queued;
  p.queue[(p.head + p.count) % MAX_SLOTS] = slot;
  ++p.count;
  p.h.changed();
  pthread_cond_signal(&p.work);
  return true;
}

bool workers_done(int slot) {
  Pool& p = *pool();
  Hold hold(p.h.lock);
  return p.state[slot] == SlotState::done;
}

bool workers_wait(int slot, int& fault) {
  Pool& p = *pool();
  Hold hold(p.h.lock);
  wait_until(p.h, p.done, [&p, slot] {
    p.h.lock.held();
    return p.state[slot] != SlotState::queued;
  });
  const bool finished = !p.trapped[slot];
  fault = p.fault[slot];
  p.state[slot] = SlotState::idle;
  p.h.changed();
  return finished;
}

void workers_quiesce() {
  Pool& p = *pool();
  Hold hold(p.h.lock);
  wait_until(p.h, p.done, [&p] {
    p.h.lock.held();
    return p.count == 0 && p.running == 0;
  });
}

void workers_stop() {
  Pool& p = *pool();
  int workers = 0;
  {
    Hold hold(p.h.lock);
    workers = p.workers;
    if (workers == 0) return;
    p.ending = true;
    p.h.changed();
    pthread_cond_broadcast(&p.work);
  }
  for (int i = 0; i < workers; ++i) pthread_join(p.thread[i], nullptr);
  Hold hold(p.h.lock);
  p.workers = 0;
  p.ending = false;
  p.job = nullptr;
  for (SlotState& s : p.state) s = SlotState::idle;
  p.h.changed();
}

int workers_running() {
  Pool& p = *pool();
  Hold hold(p.h.lock);
  return p.workers;
}

}  // namespace korvan
