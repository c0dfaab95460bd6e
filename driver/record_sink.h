// Where korvan's set loop (recfile/setloop.h) hands each record it has read and checked: a
// serial sink does the record's arithmetic and write at once on the driver's thread; a
// threaded sink hands it to the level pipeline (driver/level_pipeline.h), doing on the
// driver's thread only the records the workers may not take. Both write the same bytes in
// the same order, and end the run themselves where a write fails.
#pragma once
#include <span>

#include "platform/word.h"
#include "recfile/setloop.h"

namespace korvan {

class LevelPipeline;

// One thread: the records are read into `icom` (the run's record buffer) and done there; a
// later set's record is unpacked into `field` (MAXX values) before it is added.
class SerialSink final : public SumSink {
 public:
  SerialSink(Word OUT, std::span<Word> icom, std::span<double> field) : OUT_(OUT), icom_(icom), field_(field) {}
  std::span<Word> buffer() override { return icom_; }
  Status copy(std::span<double> part) override;
  Status add(std::span<double> sum) override;
  Status drain() override { return {}; }

 private:
  Word OUT_;
  std::span<Word> icom_;
  std::span<double> field_;
};

// The level pipeline, started by the caller. A record that cannot go to the workers
// (packing it would print or end the run) is done by `serial` from its buffer, after every
// record before it has been written.
class ThreadedSink final : public SumSink {
 public:
  ThreadedSink(LevelPipeline& pipeline, SerialSink& serial) : pipeline_(pipeline), serial_(serial) {}
  std::span<Word> buffer() override;
  Status copy(std::span<double> part) override;
  Status add(std::span<double> sum) override;
  Status drain() override;

 private:
  // Drains the pipeline and moves the record into the serial sink's buffer.
  void take_record();
  LevelPipeline& pipeline_;
  SerialSink& serial_;
  std::span<Word> current_;
};

}  // namespace korvan
