// Worker threads: jobs handed out by slot number, run in any order on the workers with the
// run's floating-point traps set, and waited for by the one thread that submits them. The
// workers live from workers_start to workers_stop, one run; they never print a line nor end
// the run (the driver's thread does both).
#pragma once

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

// Starts `count` workers for one run that call job(slot) for every submitted slot. Returns
// the number running, 0 when no thread could be made (or the workers of an earlier start
// still run: every start is ended by workers_stop before the next).
int workers_start(int count, void (*job)(int slot));

// Hands slot's job to the workers. False, queueing nothing, when the slot is out of range
// or already queued (its job not yet waited for), or no worker runs.
bool workers_submit(int slot);

// True when slot's job has finished (without waiting).
bool workers_done(int slot);

// Waits for slot's job and frees the slot. False when a floating-point trap ended the job;
// `fault` then holds the trap's code, for end_on_fp_trap.
bool workers_wait(int slot, int& fault);

// Waits until no submitted job is still queued or running, leaving their results to
// workers_wait.
void workers_quiesce();

// Waits for every job still queued or running, then ends the workers and joins them: after
// it no worker thread is alive and every slot is free. Does nothing when none runs.
void workers_stop();

// The workers running now (0 outside a run).
int workers_running();

}  // namespace korvan
