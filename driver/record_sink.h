// Where korvan's set loop hands each record it has read and checked: a serial sink does the
// record's arithmetic and write at once on the driver's thread; a threaded sink hands it to
// the level pipeline (driver/level_pipeline.h), doing on the driver's thread only the
// records the workers may not take. Both write the same bytes in the same order.
#pragma once
#include <span>

#include "platform/word.h"

namespace korvan {

class LevelPipeline;

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // The record buffer (label, then data, 8 + MAXX words) the next record is read into.
  virtual std::span<Word> buffer() = 0;
  // The record in buffer(), of the first set: unpacked into its level's part of the sum,
  // packed from it and written. The caller has checked that it fits `part` (recup2_fits).
  virtual void copy(std::span<double> part) = 0;
  // The record in buffer(), of a later set: unpacked, added into its level's `sum`, and the
  // sum packed under the record's label and written. The caller has checked its shape and
  // that it fits the field.
  virtual void add(std::span<double> sum) = 0;
  // Every record handed in has reached the output (or the run has ended where it failed).
  virtual void drain() = 0;
};

// One thread: the records are read into `icom` (the run's record buffer) and done there; a
// later set's record is unpacked into `field` (MAXX values) before it is added.
class SerialSink final : public RecordSink {
 public:
  SerialSink(Word OUT, std::span<Word> icom, std::span<double> field) : OUT_(OUT), icom_(icom), field_(field) {}
  std::span<Word> buffer() override { return icom_; }
  void copy(std::span<double> part) override;
  void add(std::span<double> sum) override;
  void drain() override {}

 private:
  Word OUT_;
  std::span<Word> icom_;
  std::span<double> field_;
};

// The level pipeline, started by the caller. A record that cannot go to the workers
// (packing it would print or end the run) is done by `serial` from its buffer, after every
// record before it has been written.
class ThreadedSink final : public RecordSink {
 public:
  ThreadedSink(LevelPipeline& pipeline, SerialSink& serial) : pipeline_(pipeline), serial_(serial) {}
  std::span<Word> buffer() override;
  void copy(std::span<double> part) override;
  void add(std::span<double> sum) override;
  void drain() override;

 private:
  // Drains the pipeline and moves the record into the serial sink's buffer.
  void take_record();
  LevelPipeline& pipeline_;
  SerialSink& serial_;
  std::span<Word> current_;
};

}  // namespace korvan
