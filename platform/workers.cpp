// Worker threads: a queue of slot numbers, a state per slot, one lock over both; and how
// many threads a run takes.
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

// Decides how many threads a run takes and runs jobs on a pool of workers. submit queues a slot
// number in a ring, a worker takes it and runs the shared job for that slot without the lock, and
// wait collects the result and frees the slot. Queue, slot states and counters change under one
// lock; work_ wakes workers, done_ wakes waiters. start must succeed before submit accepts a slot,
// and stop lets the workers empty the queue before joining them.
int g_threads_wanted = 0;

}  // namespace

int cores_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return cores < 1 ? 1 : cores;
}

// The load figure counts tasks of the whole machine, so cores_free subtracts it only when the
// process may use all online cores.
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
  // Skips the three load averages: in "0.20 0.18 0.12 3/412 9876" c ends at "3/412" and the result
  // is 3. Without digits followed by a slash the result is -1.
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
  // With 8 cores and 3 runnable tasks, 2 are others and 6 cores are free; with 12 runnable the
  // answer is still 1, never 0.
  return others >= cores ? 1 : cores - others;
}

int default_threads() {
  const int cores = cores_free();
  return cores < DEFAULT_CAP ? cores : DEFAULT_CAP;
}

// A count outside 1 to MAX_THREADS becomes 0, which makes threads_wanted fall back to
// default_threads.
void set_threads_wanted(int count) { g_threads_wanted = count >= 1 && count <= MAX_THREADS ? count : 0; }

int threads_wanted() {
  if (g_threads_wanted > 0) return g_threads_wanted;
  return default_threads();
}

WorkerPool::~WorkerPool() {
  stop();
  pthread_cond_destroy(&work_);
  pthread_cond_destroy(&done_);
}

void* WorkerPool::worker_main(void* pool) {
  set_thread_fp_environment();
  static_cast<WorkerPool*>(pool)->work();
  return nullptr;
}

namespace {

struct SlotJob {
  WorkerPool::Job job;
  void* context;
  int slot;
};

void run_job(void* job) {
  const SlotJob& j = *static_cast<SlotJob*>(job);
  j.job(j.context, j.slot);
}

}  // namespace

void WorkerPool::work() {
  h_.lock.lock();
  for (;;) {
    wait_until(h_, work_, [this] {
      h_.lock.held();
      return count_ != 0 || ending_;
    });
    // Reached with an empty queue only when ending_ is set, so slots queued before stop are still
    // run.
    if (count_ == 0) break;
    SlotJob job{job_, context_, queue_[head_]};
    head_ = (head_ + 1) % MAX_SLOTS;
    --count_;
    // Counted in the same locked step that takes the slot off the queue, so quiesce cannot see
    // both counts at zero in between. The slot's state stays queued while its job runs.
    ++running_;
    h_.changed();
    h_.lock.unlock();
    int fault = 0;
    const bool finished = run_trapping(run_job, &job, fault);
    h_.lock.lock();
    --running_;
    state_[job.slot] = SlotState::done;
    trapped_[job.slot] = !finished;
    fault_[job.slot] = fault;
    h_.changed();
    pthread_cond_broadcast(&done_);
  }
  h_.lock.unlock();
}

int WorkerPool::start(int count, Job job, void* context) {
  if (count > MAX_THREADS) count = MAX_THREADS;
  {
    Hold hold(h_.lock);
    if (workers_ > 0 || count <= 0 || job == nullptr) return 0;
    job_ = job;
    context_ = context;
    ending_ = false;
    head_ = count_ = 0;
    for (SlotState& s : state_) s = SlotState::idle;
    h_.changed();
  }
  // Workers take no asynchronous signal: those are the owner's thread's. The faults of their
  // own instructions (a floating-point trap above all) still reach them.
  int made = 0;
  while (made < count && start_thread(thread_[made], worker_main, this)) ++made;
  // Until workers_ is set here submit refuses slots. The result may be less than count when a
  // thread could not be started.
  Hold hold(h_.lock);
  workers_ = made;
  return made;
}

bool WorkerPool::submit(int slot) {
  Hold hold(h_.lock);
  if (slot < 0 || slot >= MAX_SLOTS || workers_ == 0 || ending_) return false;
  // A slot is queued at most once, so the queue of MAX_SLOTS entries cannot overflow.
  if (state_[slot] == SlotState::queued || count_ >= MAX_SLOTS) return false;
  state_[slot] = SlotState::queued;
  queue_[(head_ + count_) % MAX_SLOTS] = slot;
  ++count_;
  h_.changed();
  pthread_cond_signal(&work_);
  return true;
}

bool WorkerPool::done(int slot) {
  Hold hold(h_.lock);
  return state_[slot] == SlotState::done;
}

bool WorkerPool::wait(int slot, int& fault) {
  Hold hold(h_.lock);
  wait_until(h_, done_, [this, slot] {
    h_.lock.held();
    // Queued also covers running; an idle slot returns at once with its previous result. The slot
    // must be within range, as it is not checked here.
    return state_[slot] != SlotState::queued;
  });
  const bool finished = !trapped_[slot];
  fault = fault_[slot];
  state_[slot] = SlotState::idle;
  h_.changed();
  return finished;
}

void WorkerPool::quiesce() {
  Hold hold(h_.lock);
  wait_until(h_, done_, [this] {
    h_.lock.held();
    return count_ == 0 && running_ == 0;
  });
}

void WorkerPool::stop() {
  int workers = 0;
  {
    Hold hold(h_.lock);
    workers = workers_;
    if (workers == 0) return;
    ending_ = true;
    h_.changed();
    pthread_cond_broadcast(&work_);
  }
  // Joined without the lock, which the workers need to finish; workers_ stays nonzero meanwhile,
  // so start refuses.
  for (int i = 0; i < workers; ++i) pthread_join(thread_[i], nullptr);
  Hold hold(h_.lock);
  workers_ = 0;
  ending_ = false;
  job_ = nullptr;
  context_ = nullptr;
  for (SlotState& s : state_) s = SlotState::idle;
  h_.changed();
}

int WorkerPool::workers() {
  Hold hold(h_.lock);
  return workers_;
}

}  // namespace korvan
