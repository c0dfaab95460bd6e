// The levels of a set on worker threads: a ring of record slots, filled by the driver's
// thread in input order, worked on by the workers, and written in the same order by a
// writer thread, so that reading, arithmetic and writing overlap. The lock rules are
// checked by clang (platform/thread_safety.h).
#include "driver/level_pipeline.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "packing/field.h"
#include "platform/handoff.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "platform/units.h"
#include "platform/vectorise.h"
#include "platform/workers.h"
#include "records/format.h"
#include "records/label.h"
#include "records/output.h"
#include "termination/ending.h"
#include "termination/xit.h"

namespace korvan {

namespace {

constexpr int SLOTS = PIPELINE_SLOTS;  // 9.5 MB of buffers; a field is touched only where the unpack is not fused
static_assert(SLOTS <= MAX_SLOTS);

// One record in flight: its buffer (label and data words), the field it is unpacked into
// when it is added, and the level's sum. Written by the driver's thread before the job is
// submitted, by one worker while it runs, read by the writer after it: each hand-over goes
// through a lock (the pool's, then the ring's), which orders these plain accesses.
struct alignas(64) Slot {
  Word IBUF[LABEL_WORDS + MAXX];
  double F[MAXX];
  double* sum;
  Word values;
  bool add;
};

Slot SLOT[SLOTS];

// The ring, shared by the driver's thread and the writer and guarded by `h.lock`. Records
// are numbered in input order: `submitted` have been handed to the workers, `written`
// reached the output. The writer stops at the first record it cannot write (`status`,
// RECPUT's status) or whose job trapped (`trapped`, with the trap's code); nothing after it
// is written. `quit` ends the writer.
struct Ring {
  Handoff h;
  pthread_cond_t more = PTHREAD_COND_INITIALIZER;         // a record was submitted, or quit
  pthread_cond_t written_one = PTHREAD_COND_INITIALIZER;  // the writer moved on or stopped
  long long submitted GUARDED_BY(h.lock) = 0;
  long long written GUARDED_BY(h.lock) = 0;
  Word status GUARDED_BY(h.lock) = 0;
  int error GUARDED_BY(h.lock) = 0;  // the errno of the write that failed
  bool trapped GUARDED_BY(h.lock) = false;
  int fault GUARDED_BY(h.lock) = 0;
  bool quit GUARDED_BY(h.lock) = false;
  // Set before the writer starts, read-only while it runs: the slots in use (2 or more)
  // and the output unit.
  Word window = 1;
  Word OUT = 0;
  // The driver's thread only: the writer's handle while it runs, and whether the run is
  // ending through this pipeline already.
  pthread_t writer{};
  bool running = false;
  bool ending = false;
  // Whether the threads may watch before they sleep: only while each has a processor of
  // its own, looked at again every WATCH_CHECK records.
  bool may_watch = false;
  bool whole_machine = false;
  long long until_check = 0;
};

constexpr long long WATCH_CHECK = 256;

// Each thread of the run has a processor of its own: there are enough of them, and (when
// the process may run on every processor) no more tasks are runnable than processors.
bool watch_now(const Ring& r) {
  if (!r.may_watch) return false;
  if (!r.whole_machine) return true;
  const int running = tasks_runnable();
  return running >= 0 && running <= cores_available();
}

Ring* ring() {
  static Ring* r = new Ring;
  return r;
}

std::span<Word> slot_buffer(Slot& s) { return {s.IBUF, LABEL_WORDS + MAXX}; }
int slot_of(long long record) { return static_cast<int>(record % ring()->window); }

void level_job(int index) {
  Slot& s = SLOT[index];
  const std::span<double> sum(s.sum, static_cast<std::size_t>(s.values));
  // Density 1: the unpack, the sum and the pack in one pass; densities 2 to 4: the unpack
  // and the sum in one.
  if (s.add && add_record_into(sum, slot_buffer(s))) return;
  if (!s.add) {
    recup2(sum, slot_buffer(s));
  } else if (!recup2_add(sum, slot_buffer(s))) {
    recup2(std::span<double>(s.F, MAXX), slot_buffer(s));
    add_into(s.sum, s.F, s.values);
  }
  recpk2(slot_buffer(s), MAXX, sum);
}

bool stopped(const Ring& r) REQUIRES(r.h.lock) { return r.status != 0 || r.trapped; }

// The writer: each record's job waited for, then its pair written, in input order.
void* writer_main(void*) {
  Ring& r = *ring();
  const Word OUT = r.OUT;
  r.h.lock.lock();
  for (;;) {
    wait_until(r.h, r.more, [&r] {
      r.h.lock.held();
      return (r.written != r.submitted && !stopped(r)) || r.quit;
    });
    if (r.quit) break;
    const int index = slot_of(r.written);
    r.h.lock.unlock();
    int fault = 0;
    const bool finished = workers_wait(index, fault);
    const Word status = finished ? write_pair(OUT, slot_buffer(SLOT[index])) : 0;
    r.h.lock.lock();
    if (!finished) {
      r.trapped = true;
      r.fault = fault;
    } else if (status != 0) {
      r.status = status;
      r.error = unit_last_error(static_cast<int>(OUT));
    } else {
      ++r.written;
    }
    r.h.changed();
    pthread_cond_broadcast(&r.written_one);
  }
  r.h.lock.unlock();
  return nullptr;
}

// Ends the run where the writer stopped, as the serial run ends at that record: a trap, or
// RECPUT with the status of the write that failed. A write into a pipe whose reader has
// gone, or past the file size limit, raises SIGPIPE or SIGXFSZ in the thread that writes;
// the writer holds them blocked, so they are raised here, where the serial run's write
// would have met them (nothing happens when the run was started with them ignored).
[[noreturn]] void end_at_stop(Word status, int error, bool trapped, int fault) {
  ring()->ending = true;
  if (trapped) end_on_fp_trap(fault);
  if (error == EPIPE) raise(SIGPIPE);
  if (error == EFBIG) raise(SIGXFSZ);
  xit("RECPUT", status);
}

// Waits until fewer than `in_flight` records are unwritten; ends the run if the writer
// stopped first.
void wait_for_writer(long long in_flight) {
  Ring& r = *ring();
  Word status = 0;
  int error = 0;
  bool trapped = false;
  int fault = 0;
  {
    Hold hold(r.h.lock);
    wait_until(r.h, r.written_one, [&r, in_flight] {
      r.h.lock.held();
      return r.submitted - r.written < in_flight || stopped(r);
    });
    if (!stopped(r)) return;
    status = r.status;
    error = r.error;
    trapped = r.trapped;
    fault = r.fault;
  }
  end_at_stop(status, error, trapped, fault);
}

// Workers and the writer never print a line nor end the run: only the driver's thread
// reaches this hook, before every line and every end of the run.
void check_on_driver_thread() {
  if (!on_library_thread()) return;
  static const char NOTICE[] = "korvan: internal error: a worker thread printed a line or ended the run\n";
  (void)!::write(2, NOTICE, sizeof NOTICE - 1);
  std::abort();
}

// The settle hook: every line and every end of the run waits for the records in flight.
void settle() {
  check_on_driver_thread();
  if (ring()->ending) return;
  pipeline_drain();
}

// The stop hook: once the run ends, the writer and the workers are joined.
void stop() { pipeline_stop(); }

}  // namespace

KORVAN_VECTOR_CLONES void add_into(double* __restrict SUM, const double* __restrict F, Word N) {
  for (Word I = 0; I < N; ++I) SUM[I] = SUM[I] + F[I];
}

bool pipeline_start(int threads, Word window, Word OUT) {
  pipeline_stop();
  if (window > SLOTS) window = SLOTS;
  if (threads <= 1 || window <= 1) return false;
  if (workers_start(threads - 1, level_job) <= 0) return false;
  Ring& r = *ring();
  {
    Hold hold(r.h.lock);
    r.submitted = r.written = 0;
    r.status = 0;
    r.error = 0;
    r.trapped = false;
    r.quit = false;
    r.h.changed();
  }
  r.window = window;
  r.OUT = OUT;
  r.ending = false;
  r.running = start_thread(r.writer, writer_main, nullptr);
  if (!r.running) {
    workers_stop();
    return false;
  }
  // The driver's thread, the workers and the writer: each watches before it sleeps while it
  // has a processor of its own.
  r.may_watch = threads + 1 <= cores_available();
  r.whole_machine = cores_are_the_machines();
  r.until_check = WATCH_CHECK;
  set_handoff_watch(watch_now(r));
  set_settle_hook(settle);
  set_stop_hook(stop);
  return true;
}

std::span<Word> pipeline_buffer() {
  Ring& r = *ring();
  wait_for_writer(r.window);
  Hold hold(r.h.lock);
  return slot_buffer(SLOT[slot_of(r.submitted)]);
}

void pipeline_submit(std::span<double> sum, bool add) {
  Ring& r = *ring();
  int index = 0;
  {
    Hold hold(r.h.lock);
    index = slot_of(r.submitted);
  }
  Slot& s = SLOT[index];
  s.sum = sum.data();
  s.values = static_cast<Word>(sum.size());
  s.add = add;
  // The slot was waited for by the writer before pipeline_buffer handed it out again.
  if (!workers_submit(index)) abort_run("internal error: the workers refused a record of the pipeline");
  if (--r.until_check == 0) {
    r.until_check = WATCH_CHECK;
    set_handoff_watch(watch_now(r));
  }
  Hold hold(r.h.lock);
  ++r.submitted;
  r.h.changed();
  pthread_cond_signal(&r.more);
}

void pipeline_drain() { wait_for_writer(1); }

void pipeline_stop() {
  Ring& r = *ring();
  if (r.running) {
    {
      Hold hold(r.h.lock);
      r.quit = true;
      r.h.changed();
      pthread_cond_broadcast(&r.more);
    }
    pthread_join(r.writer, nullptr);
    r.running = false;
    set_settle_hook(nullptr);
  }
  workers_stop();
  set_handoff_watch(false);
}

}  // namespace korvan
