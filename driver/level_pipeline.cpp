// The levels of a set on worker threads: a ring of record slots, handed out and written in
// the order of the input, worked on by the workers in between.
#include "driver/level_pipeline.h"

#include <pthread.h>

#include <cstddef>

#include "packing/field.h"
#include "platform/process.h"
#include "platform/vectorise.h"
#include "platform/workers.h"
#include "records/format.h"
#include "records/label.h"
#include "records/output.h"

namespace korvan {

namespace {

constexpr int SLOTS = 16;  // records in flight at most: 4.7 MB of buffers
static_assert(SLOTS <= MAX_SLOTS);

// One record in flight: its buffer (label and data words), the field it is unpacked into
// when it is added, and the level's sum. Written by the main thread before the job is
// submitted and after it has been waited for; by one worker in between.
struct alignas(64) Slot {
  Word IBUF[LABEL_WORDS + MAXX];
  double F[MAXX];
  double* sum;
  Word values;
  bool add;
};

Slot SLOT[SLOTS];

// The ring, used by the main thread only: records numbered in input order; `next` is the
// one the buffer handed out is for, `written` the first not yet written.
struct Ring {
  Word window = 0;
  Word OUT = 0;
  long long next = 0;
  long long written = 0;
  bool writing = false;  // inside write_oldest: a run that ends there writes nothing more
  pthread_t owner{};
};
Ring ring;

std::span<Word> slot_buffer(Slot& s) { return {s.IBUF, LABEL_WORDS + MAXX}; }

void level_job(int index) {
  Slot& s = SLOT[index];
  const std::span<double> sum(s.sum, static_cast<std::size_t>(s.values));
  if (s.add) {
    recup2(std::span<double>(s.F, MAXX), slot_buffer(s));
    add_into(s.sum, s.F, s.values);
  } else {
    recup2(sum, slot_buffer(s));
  }
  recpk2(slot_buffer(s), MAXX, sum);
}

int slot_of(long long record) { return static_cast<int>(record % ring.window); }

// Writes the oldest record in flight, waiting for its job. A trap in the job ends the run
// here, after every record before it was written.
void write_oldest() {
  const int index = slot_of(ring.written);
  int fault = 0;
  ring.writing = true;
  if (!workers_wait(index, fault)) end_on_fp_trap(fault);
  recput(ring.OUT, slot_buffer(SLOT[index]));
  ++ring.written;
  ring.writing = false;
}

void write_finished() {
  while (ring.written < ring.next && workers_done(slot_of(ring.written))) write_oldest();
}

// The settle hook: only the main thread writes, and a write that ends the run (its banner
// goes through the hook again) writes nothing more.
void settle() {
  if (ring.writing || !pthread_equal(pthread_self(), ring.owner)) return;
  pipeline_drain();
}

}  // namespace

KORVAN_VECTOR_CLONES void add_into(double* __restrict SUM, const double* __restrict F, Word N) {
  for (Word I = 0; I < N; ++I) SUM[I] = SUM[I] + F[I];
}

bool pipeline_start(int threads, Word window, Word OUT) {
  // Jobs left by an earlier run of this process (one ended inside a write) are waited for
  // and dropped.
  for (; ring.written < ring.next; ++ring.written) {
    int fault = 0;
    workers_wait(slot_of(ring.written), fault);
  }
  ring = Ring{};
  if (window > SLOTS) window = SLOTS;
  if (threads <= 1 || window <= 1) return false;
  if (workers_start(threads - 1, level_job) <= 0) return false;
  ring.window = window;
  ring.OUT = OUT;
  ring.owner = pthread_self();
  set_settle_hook(settle);
  return true;
}

std::span<Word> pipeline_buffer() {
  if (ring.next - ring.written == ring.window) write_oldest();
  return slot_buffer(SLOT[slot_of(ring.next)]);
}

void pipeline_submit(std::span<double> sum, bool add) {
  const int index = slot_of(ring.next);
  Slot& s = SLOT[index];
  s.sum = sum.data();
  s.values = static_cast<Word>(sum.size());
  s.add = add;
  workers_submit(index);
  ++ring.next;
  write_finished();
}

void pipeline_drain() {
  while (ring.written < ring.next) write_oldest();
}

}  // namespace korvan
