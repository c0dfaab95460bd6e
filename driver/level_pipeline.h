// The levels of a set on worker threads: the driver's thread reads each record into a buffer
// of the pipeline, the workers unpack it, add it into its level's sum and pack the sum, and a
// writer thread writes the records in the order they were read, byte for byte as one thread
// would. The threads live from pipeline_start to the end of the run (pipeline_stop).
#pragma once
#include <span>

#include "platform/word.h"

namespace korvan {

// Records in flight at most, each with a record buffer and a field of MAXX words. At
// density 4 a record is 37 KB: 16 in flight left the reader, the workers and the writer
// waiting on each other's jitter a third of the run; 32 absorb it (48 gain nothing more).
constexpr int PIPELINE_SLOTS = 32;

// SUM(I) = SUM(I) + F(I), one double addition per value, in vector registers.
void add_into(double* __restrict SUM, const double* __restrict F, Word N);

// Starts the pipeline with `threads` threads in all (the driver's included) for records
// written to unit OUT, at most `window` records in flight; `window` must not exceed the
// levels of a set, so that a level's sum is never worked on by two records at once. False
// when the run stays on one thread (threads 1, a window of 1, or no worker could be made).
bool pipeline_start(int threads, Word window, Word OUT);

// The record buffer (8 + MAXX words, records/format.h) for the next record, once the writer
// has written enough records in flight for one to be free.
std::span<Word> pipeline_buffer();

// Hands the record in the last buffer to the workers: unpacked into `sum` (add false, the
// first set) or unpacked and added into `sum`, then packed from `sum` under its label and
// written to OUT in its turn. The caller has checked that the record fits (recup2_fits) and
// that packing it prints nothing (recpk2_quiet).
void pipeline_submit(std::span<double> sum, bool add);

// Waits until the writer has written every record in flight, in order. A trap in one of them
// ends the run there, as it would have on one thread, with every record before it written.
void pipeline_drain();

// Ends the writer and the workers and joins them (records still in flight are waited for
// and dropped): called at every end of the run through the stop hook (platform/process.h).
// After it no thread of the pipeline is alive.
void pipeline_stop();

}  // namespace korvan
