// The levels of a set on worker threads: the driver's thread reads each record into a buffer
// of the pipeline, the workers unpack it, add it into its level's sum and pack the sum, and a
// writer thread writes the records in the order they were read, byte for byte as one thread
// would. A pipeline is made for one run and ends with it.
#pragma once
#include <pthread.h>

#include <memory>
#include <span>

#include "platform/handoff.h"
#include "platform/thread_safety.h"
#include "platform/word.h"
#include "platform/workers.h"

namespace korvan {

// Records in flight at most, each with a record buffer and a field of MAXX words. At
// density 4 a record is 37 KB: 16 in flight left the reader, the workers and the writer
// waiting on each other's jitter a third of the run; 32 absorb it (48 gain nothing more).
constexpr int PIPELINE_SLOTS = 32;

// SUM(I) = SUM(I) + F(I), one double addition per value, in vector registers.
void add_into(double* __restrict SUM, const double* __restrict F, Word N);

class LevelPipeline {
 public:
  // Starts a pipeline with `threads` threads in all (the driver's included) for records
  // written to unit OUT, at most `window` records in flight; `window` must not exceed the
  // levels of a set, so that a level's sum is never worked on by two records at once. Null
  // when the run stays on one thread (threads 1, a window of 1, or no thread could be made).
  // The pipeline belongs to the end of the run: the stop hook (platform/process.h), called
  // at every end of the run however it ends, joins its threads and frees it, slots and all.
  // Until then the settle hook makes every line and every end wait for the records in flight.
  static LevelPipeline* start(int threads, Word window, Word OUT);

  LevelPipeline(const LevelPipeline&) = delete;
  LevelPipeline& operator=(const LevelPipeline&) = delete;

  // The record buffer (8 + MAXX words, records/format.h) for the next record, once the writer
  // has written enough records in flight for one to be free.
  std::span<Word> buffer();

  // Hands the record in the last buffer to the workers: unpacked into `sum` (add false, the
  // first set) or unpacked and added into `sum`, then packed from `sum` under its label and
  // written to OUT in its turn. The caller has checked that the record fits (recup2_fits) and
  // that packing it prints nothing (recpk2_quiet).
  void submit(std::span<double> sum, bool add);

  // Waits until the writer has written every record in flight, in order. A trap in one of
  // them ends the run there, as it would have on one thread, with every record before it
  // written.
  void drain();

 private:
  struct Slot;
  LevelPipeline(Word window, Word OUT);
  // Ends the writer and the workers and joins them (records still in flight are waited for
  // and dropped), and clears the hooks.
  ~LevelPipeline();

  static void level_job(void* pipeline, int index);
  static void* writer_main(void* pipeline);
  static void settle(void* pipeline);
  static void end(void* pipeline);
  void write_in_order();
  bool stopped() const REQUIRES(h_.lock) { return status_ != 0 || trapped_; }
  [[noreturn]] void end_at_stop(Word status, int error, bool trapped, int fault);
  void wait_for_writer(long long in_flight);
  bool watch_now() const;
  std::span<Word> slot_buffer(int index);
  int slot_of(long long record) const { return static_cast<int>(record % window_); }

  // The slots in use (2 or more) and the output unit, fixed for the pipeline's life.
  const Word window_;
  const Word OUT_;
  // One slot a record in flight; see the .cpp for who touches a slot when.
  std::unique_ptr<Slot[]> slots_;

  // The ring, shared by the driver's thread and the writer and guarded by `h_.lock`.
  // Records are numbered in input order: `submitted_` have been handed to the workers,
  // `written_` reached the output. The writer stops at the first record it cannot write
  // (`status_`, RECPUT's status) or whose job trapped (`trapped_`, with the trap's code);
  // nothing after it is written. `quit_` ends the writer.
  Handoff h_;
  pthread_cond_t more_ = PTHREAD_COND_INITIALIZER;         // a record was submitted, or quit
  pthread_cond_t written_one_ = PTHREAD_COND_INITIALIZER;  // the writer moved on or stopped
  long long submitted_ GUARDED_BY(h_.lock) = 0;
  long long written_ GUARDED_BY(h_.lock) = 0;
  Word status_ GUARDED_BY(h_.lock) = 0;
  int error_ GUARDED_BY(h_.lock) = 0;  // the errno of the write that failed
  bool trapped_ GUARDED_BY(h_.lock) = false;
  int fault_ GUARDED_BY(h_.lock) = 0;
  bool quit_ GUARDED_BY(h_.lock) = false;

  // The driver's thread only: the workers, the writer's handle while it runs, and whether
  // the run is ending through this pipeline already.
  WorkerPool workers_;
  pthread_t writer_{};
  bool writing_ = false;
  bool ending_ = false;
  // Whether the threads may watch before they sleep: only while each has a processor of
  // its own, looked at again every WATCH_CHECK records.
  bool may_watch_ = false;
  bool whole_machine_ = false;
  long long until_check_ = 0;
};

}  // namespace korvan
