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
#include "platform/process.h"
#include "platform/threads.h"
#include "platform/units.h"
#include "platform/vectorise.h"
#include "records/format.h"
#include "records/label.h"
#include "records/output.h"
#include "termination/ending.h"
#include "termination/xit.h"

namespace korvan {

static_assert(PIPELINE_SLOTS <= MAX_SLOTS);

// One record in flight: its buffer (label and data words), the field it is unpacked into
// when it is added, and the level's sum; 300 KB, so a pipeline of 32 holds 9.5 MB, touched
// only where used. Written by the driver's thread before the job is submitted, by one
// worker while it runs, read by the writer after it: each hand-over goes through a lock
// (the pool's, then the ring's), which orders these plain accesses.
struct alignas(64) LevelPipeline::Slot {
  Word IBUF[LABEL_WORDS + MAXX];
  double F[MAXX];
  double* sum;
  Word values;
  bool add;
};

namespace {

constexpr long long WATCH_CHECK = 256;

// Workers and the writer never print a line nor end the run: only the driver's thread
// reaches the settle hook, before every line and every end of the run.
void check_on_driver_thread() {
  if (!on_library_thread()) return;
  static const char NOTICE[] = "korvan: internal error: a worker thread printed a line or ended the run\n";
  (void)!::write(2, NOTICE, sizeof NOTICE - 1);
  std::abort();
}

}  // namespace

KORVAN_VECTOR_CLONES void add_into(double* __restrict SUM, const double* __restrict F, Word N) {
  for (Word I = 0; I < N; ++I) SUM[I] = SUM[I] + F[I];
}

LevelPipeline::LevelPipeline(Word window, Word OUT)
    : window_(window), OUT_(OUT), slots_(std::make_unique_for_overwrite<Slot[]>(static_cast<std::size_t>(window))) {}

LevelPipeline::~LevelPipeline() {
  if (writing_) {
    {
      Hold hold(h_.lock);
      quit_ = true;
      h_.changed();
      pthread_cond_broadcast(&more_);
    }
    pthread_join(writer_, nullptr);
  }
  workers_.stop();
  set_settle_hook(nullptr);
  set_handoff_watch(false);
  pthread_cond_destroy(&more_);
  pthread_cond_destroy(&written_one_);
}

LevelPipeline* LevelPipeline::start(int threads, Word window, Word OUT) {
  // The work of an earlier run that was not ended is ended first.
  stop_pending_work();
  if (window > PIPELINE_SLOTS) window = PIPELINE_SLOTS;
  if (threads <= 1 || window <= 1) return nullptr;
  auto free = [](LevelPipeline* q) { delete q; };
  std::unique_ptr<LevelPipeline, decltype(free)> p(new LevelPipeline(window, OUT), free);
  if (p->workers_.start(threads - 1, level_job, p.get()) <= 0) return nullptr;
  p->writing_ = start_thread(p->writer_, writer_main, p.get());
  if (!p->writing_) return nullptr;
  // The driver's thread, the workers and the writer: each watches before it sleeps while it
  // has a processor of its own.
  p->may_watch_ = threads + 1 <= cores_available();
  p->whole_machine_ = cores_are_the_machines();
  p->until_check_ = WATCH_CHECK;
  set_handoff_watch(p->watch_now());
  set_settle_hook(settle, p.get());
  set_stop_hook(end, p.get());
  return p.release();
}

// Each thread of the run has a processor of its own: there are enough of them, and (when
// the process may run on every processor) no more tasks are runnable than processors.
bool LevelPipeline::watch_now() const {
  if (!may_watch_) return false;
  if (!whole_machine_) return true;
  const int running = tasks_runnable();
  return running >= 0 && running <= cores_available();
}

std::span<Word> LevelPipeline::slot_buffer(int index) {
  return {slots_[static_cast<std::size_t>(index)].IBUF, LABEL_WORDS + MAXX};
}

void LevelPipeline::level_job(void* pipeline, int index) {
  LevelPipeline& p = *static_cast<LevelPipeline*>(pipeline);
  Slot& s = p.slots_[static_cast<std::size_t>(index)];
  const std::span<Word> record = p.slot_buffer(index);
  const std::span<double> sum(s.sum, static_cast<std::size_t>(s.values));
  // Density 1: the unpack, the sum and the pack in one pass; densities 2 to 4: the unpack
  // and the sum in one.
  if (s.add && add_record_into(sum, record)) return;
  if (!s.add) {
    recup2(sum, record);
  } else if (!recup2_add(sum, record)) {
    recup2(std::span<double>(s.F, MAXX), record);
    add_into(s.sum, s.F, s.values);
  }
  recpk2(record, MAXX, sum);
}

void* LevelPipeline::writer_main(void* pipeline) {
  static_cast<LevelPipeline*>(pipeline)->write_in_order();
  return nullptr;
}

// The writer: each record's job waited for, then its pair written, in input order.
void LevelPipeline::write_in_order() {
  h_.lock.lock();
  for (;;) {
    wait_until(h_, more_, [this] {
      h_.lock.held();
      return (written_ != submitted_ && !stopped()) || quit_;
    });
    if (quit_) break;
    const int index = slot_of(written_);
    h_.lock.unlock();
    int fault = 0;
    const bool finished = workers_.wait(index, fault);
    const Word status = finished ? write_pair(OUT_, slot_buffer(index)) : 0;
    h_.lock.lock();
    if (!finished) {
      trapped_ = true;
      fault_ = fault;
    } else if (status != 0) {
      status_ = status;
      error_ = unit_last_error(static_cast<int>(OUT_));
    } else {
      ++written_;
    }
    h_.changed();
    pthread_cond_broadcast(&written_one_);
  }
  h_.lock.unlock();
}

// Ends the run where the writer stopped, as the serial run ends at that record: a trap, or
// RECPUT with the status of the write that failed. A write into a pipe whose reader has
// gone, or past the file size limit, raises SIGPIPE or SIGXFSZ in the thread that writes;
// the writer holds them blocked, so they are raised here, where the serial run's write
// would have met them (nothing happens when the run was started with them ignored).
void LevelPipeline::end_at_stop(Word status, int error, bool trapped, int fault) {
  ending_ = true;
  if (trapped) end_on_fp_trap(fault);
  if (error == EPIPE) raise(SIGPIPE);
  if (error == EFBIG) raise(SIGXFSZ);
  xit("RECPUT", status);
}

// Waits until fewer than `in_flight` records are unwritten; ends the run if the writer
// stopped first.
void LevelPipeline::wait_for_writer(long long in_flight) {
  Word status = 0;
  int error = 0;
  bool trapped = false;
  int fault = 0;
  {
    Hold hold(h_.lock);
    wait_until(h_, written_one_, [this, in_flight] {
      h_.lock.held();
      return submitted_ - written_ < in_flight || stopped();
    });
    if (!stopped()) return;
    status = status_;
    error = error_;
    trapped = trapped_;
    fault = fault_;
  }
  end_at_stop(status, error, trapped, fault);
}

// The settle hook: every line and every end of the run waits for the records in flight.
void LevelPipeline::settle(void* pipeline) {
  check_on_driver_thread();
  LevelPipeline& p = *static_cast<LevelPipeline*>(pipeline);
  if (p.ending_) return;
  p.drain();
}

// The stop hook: once the run ends, the writer and the workers are joined and the pipeline
// freed.
void LevelPipeline::end(void* pipeline) { delete static_cast<LevelPipeline*>(pipeline); }

std::span<Word> LevelPipeline::buffer() {
  wait_for_writer(window_);
  Hold hold(h_.lock);
  return slot_buffer(slot_of(submitted_));
}

void LevelPipeline::submit(std::span<double> sum, bool add) {
  int index = 0;
  {
    Hold hold(h_.lock);
    index = slot_of(submitted_);
  }
  Slot& s = slots_[static_cast<std::size_t>(index)];
  s.sum = sum.data();
  s.values = static_cast<Word>(sum.size());
  s.add = add;
  // The slot was waited for by the writer before buffer() handed it out again.
  if (!workers_.submit(index)) abort_run("internal error: the workers refused a record of the pipeline");
  if (--until_check_ == 0) {
    until_check_ = WATCH_CHECK;
    set_handoff_watch(watch_now());
  }
  Hold hold(h_.lock);
  ++submitted_;
  h_.changed();
  pthread_cond_signal(&more_);
}

void LevelPipeline::drain() { wait_for_writer(1); }

}  // namespace korvan
