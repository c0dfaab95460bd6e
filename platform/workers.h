// Worker threads: jobs handed out by slot number, run in any order on the workers with the
// run's floating-point traps set, and waited for by the one thread that submits them. The
// workers belong to a pool object and live from its start to its stop, one run; they never
// print a line nor end the run (the driver's thread does both).
#pragma once
#include <pthread.h>

#include "platform/handoff.h"
#include "platform/thread_safety.h"

namespace korvan {

// The threads a run uses: the number given to set_threads_wanted (1 to MAX_THREADS; korvan's
// driver takes it from KORVAN_THREADS), otherwise default_threads().
constexpr int MAX_THREADS = 64;
constexpr int DEFAULT_CAP = 4;       // more threads stopped helping: the reader and the writer bound the run
void set_threads_wanted(int count);  // 0: no choice, the default
int threads_wanted();
int cores_available();  // the processors this process may run on
// The default: the processors free now (cores_free), at most DEFAULT_CAP. On a machine whose
// every processor is busy that is 1: threads that share processors with other work only
// cost hand-overs.
int default_threads();
// The processors this process may run on that no other runnable task holds now (at least
// 1). When the process may run on only some of the machine's processors (taskset), the
// tasks elsewhere say nothing of those, and all of them count as free.
int cores_free();
// The tasks of the machine runnable now, the caller included (-1 when unknown).
int tasks_runnable();
// True when this process may run on every processor online.
bool cores_are_the_machines();

// Slots numbered 0 to MAX_SLOTS - 1; a slot holds one job at a time.
constexpr int MAX_SLOTS = 64;

// A pool of worker threads owned by whoever holds it: started for one run, stopped (and its
// threads joined) by stop() or at the latest by its destruction, so that no worker outlives
// its owner. Every call but the job itself comes from the one thread that owns the pool.
// The lock rules are checked by clang (platform/thread_safety.h).
class WorkerPool {
 public:
  // The work of one slot, called on a worker with the context given to start().
  using Job = void (*)(void* context, int slot);

  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts `count` workers that call job(context, slot) for every submitted slot. Returns
  // the number running, 0 when no thread could be made (or the workers of an earlier start
  // still run: every start is ended by stop() before the next).
  int start(int count, Job job, void* context);

  // Hands slot's job to the workers. False, queueing nothing, when the slot is out of range
  // or already queued (its job not yet waited for), or no worker runs.
  bool submit(int slot);

  // True when slot's job has finished (without waiting).
  bool done(int slot);

  // Waits for slot's job and frees the slot. False when a floating-point trap ended the job;
  // `fault` then holds the trap's code, for end_on_fp_trap.
  bool wait(int slot, int& fault);

  // Waits until no submitted job is still queued or running, leaving their results to wait().
  void quiesce();

  // Waits for every job still queued or running, then ends the workers and joins them: after
  // it no worker thread of this pool is alive and every slot is free. Does nothing when none
  // runs.
  void stop();

  // The workers running now (0 outside a run).
  int workers();

 private:
  enum class SlotState { idle, queued, done };
  static void* worker_main(void* pool);
  void work();

  // The queue of submitted slots, every slot's state and trap code, the job of this start
  // and the workers' count, guarded by `h_.lock`. The thread handles are the owner's alone.
  Handoff h_;
  pthread_cond_t work_ = PTHREAD_COND_INITIALIZER;  // a slot was queued, or the workers end
  pthread_cond_t done_ = PTHREAD_COND_INITIALIZER;  // a job finished
  int queue_[MAX_SLOTS] GUARDED_BY(h_.lock) = {};
  int head_ GUARDED_BY(h_.lock) = 0;
  int count_ GUARDED_BY(h_.lock) = 0;
  int running_ GUARDED_BY(h_.lock) = 0;  // jobs taken from the queue, not yet done
  SlotState state_[MAX_SLOTS] GUARDED_BY(h_.lock) = {};
  bool trapped_[MAX_SLOTS] GUARDED_BY(h_.lock) = {};
  int fault_[MAX_SLOTS] GUARDED_BY(h_.lock) = {};
  Job job_ GUARDED_BY(h_.lock) = nullptr;
  void* context_ GUARDED_BY(h_.lock) = nullptr;
  int workers_ GUARDED_BY(h_.lock) = 0;
  bool ending_ GUARDED_BY(h_.lock) = false;  // stop(): leave once the queue is empty
  pthread_t thread_[MAX_THREADS] = {};
};

}  // namespace korvan
