// The levels of a set on worker threads: a ring of record slots, filled by the main thread
// in input order, worked on by the workers, and written in the same order by a writer
// thread, so that reading, arithmetic and writing overlap.
#include "driver/level_pipeline.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <cstddef>

#include "packing/field.h"
#include "platform/handoff.h"
#include "platform/process.h"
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
// when it is added, and the level's sum. Written by the main thread before the job is
// submitted, by one worker while it runs, read by the writer after it.
struct alignas(64) Slot {
  Word IBUF[LABEL_WORDS + MAXX];
  double F[MAXX];
  double* sum;
  Word values;
  bool add;
};

Slot SLOT[SLOTS];

// The ring, shared by the main thread and the writer and guarded by `h.lock`. Records are
// numbered in input order: `submitted` have been handed to the workers, `written` reached
// the output. The writer stops at the first record it cannot write (`status`, RECPUT's
// status) or whose job trapped (`trapped`, with the trap's code); nothing after it is
// written.
struct Ring {
  Handoff h;
  pthread_cond_t more = PTHREAD_COND_INITIALIZER;         // a record was submitted
  pthread_cond_t written_one = PTHREAD_COND_INITIALIZER;  // the writer moved on or stopped
  long long submitted = 0;
  long long written = 0;
  Word status = 0;
  int error = 0;  // the errno of the write that failed
  bool trapped = false;
  int fault = 0;
  bool writer = false;  // the writer thread runs
  // Set by the main thread when the pipeline starts, before any record: the slots in use
  // (2 or more once it runs) and the output unit.
  Word window = 1;
  Word OUT = 0;
  // Main thread only: the owner of the settle hook, and whether the run is ending through
  // this pipeline already.
  pthread_t owner{};
  bool ending = false;
};

Ring* ring() {
  static Ring* r = new Ring;  // never destroyed: the writer may wait on it as the run ends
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

bool stopped(const Ring& r) { return r.status != 0 || r.trapped; }

// The writer: each record's job waited for, then its pair written, in input order.
void* writer_main(void*) {
  Ring& r = *ring();
  pthread_mutex_lock(&r.h.lock);
  for (;;) {
    wait_until(r.h, r.more, [&r] { return r.written != r.submitted && !stopped(r); });
    const long long record = r.written;
    const int index = slot_of(record);
    const Word OUT = r.OUT;
    pthread_mutex_unlock(&r.h.lock);
    int fault = 0;
    const bool finished = workers_wait(index, fault);
    const Word status = finished ? write_pair(OUT, slot_buffer(SLOT[index])) : 0;
    pthread_mutex_lock(&r.h.lock);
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
  pthread_mutex_lock(&r.h.lock);
  wait_until(r.h, r.written_one, [&r, in_flight] { return r.submitted - r.written < in_flight || stopped(r); });
  const bool stop = stopped(r);
  const Word status = r.status;
  const int error = r.error;
  const bool trapped = r.trapped;
  const int fault = r.fault;
  pthread_mutex_unlock(&r.h.lock);
  if (stop) end_at_stop(status, error, trapped, fault);
}

// The settle hook: every line and every end of the run waits for the records in flight.
void settle() {
  Ring& r = *ring();
  if (r.ending || !pthread_equal(pthread_self(), r.owner)) return;
  pipeline_drain();
}

}  // namespace

KORVAN_VECTOR_CLONES void add_into(double* __restrict SUM, const double* __restrict F, Word N) {
  for (Word I = 0; I < N; ++I) SUM[I] = SUM[I] + F[I];
}

bool pipeline_start(int threads, Word window, Word OUT) {
  Ring& r = *ring();
  // What an earlier run of this process left in flight (it ended inside a write) is
  // waited for and dropped.
  pthread_mutex_lock(&r.h.lock);
  for (long long record = r.written; record < r.submitted; ++record) {
    int fault = 0;
    workers_wait(slot_of(record), fault);
  }
  r.submitted = r.written = 0;
  r.status = 0;
  r.error = 0;
  r.trapped = false;
  r.ending = false;
  r.h.changed();
  pthread_mutex_unlock(&r.h.lock);

  if (window > SLOTS) window = SLOTS;
  if (threads <= 1 || window <= 1) return false;
  if (workers_start(threads - 1, level_job) <= 0) return false;
  if (!r.writer) {
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    pthread_t thread;
    r.writer = pthread_create(&thread, nullptr, writer_main, nullptr) == 0;
    if (r.writer) pthread_detach(thread);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!r.writer) return false;
  }
  pthread_mutex_lock(&r.h.lock);
  r.window = window;
  r.OUT = OUT;
  r.h.changed();
  pthread_mutex_unlock(&r.h.lock);
  // The main thread, the workers and the writer: each watches before it sleeps when it
  // has a processor of its own.
  set_handoff_watch(threads + 1 <= cores_available());
  r.owner = pthread_self();
  set_settle_hook(settle);
  return true;
}

std::span<Word> pipeline_buffer() {
  wait_for_writer(ring()->window);
  Ring& r = *ring();
  return slot_buffer(SLOT[slot_of(r.submitted)]);
}

void pipeline_submit(std::span<double> sum, bool add) {
  Ring& r = *ring();
  const int index = slot_of(r.submitted);
  Slot& s = SLOT[index];
  s.sum = sum.data();
  s.values = static_cast<Word>(sum.size());
  s.add = add;
  workers_submit(index);
  pthread_mutex_lock(&r.h.lock);
  ++r.submitted;
  r.h.changed();
  pthread_cond_signal(&r.more);
  pthread_mutex_unlock(&r.h.lock);
}

void pipeline_drain() { wait_for_writer(1); }

}  // namespace korvan
