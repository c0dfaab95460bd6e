// Reading a record file by path: open() indexes every pair in one pass over the labels;
// each pair is then decoded on request into the caller's storage.
//
// A Reader holds an open descriptor and the index, nothing else: no global state, no file
// position (every read is a pread), so one Reader may be read from several threads at once.
// Decoding calls nothing back and touches no floating-point environment; a NaN or infinite
// extreme of a packed record is an error value.
#pragma once
#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/descriptor.h"
#include "platform/word.h"
#include "recfile/label.h"
#include "recfile/pairinfo.h"
#include "recfile/status.h"

namespace korvan::recfile {

class Reader {
 public:
  // Opens `path` and indexes its pairs. Every marker, every label, every length is checked
  // (lengths with checked arithmetic and against the file's size); a damaged, cut, empty or
  // foreign file (netCDF, text) is an error naming the file and the pair.
  static Result<Reader> open(const std::string& path);

  // For an inventory of a damaged file: a Reader of every pair the pass over the labels
  // reached, the pairs open() refuses among them (problem(i) says why, and reading one gives
  // that error), and why the pass ended early (stop(), ok when it reached the end of the
  // file). Fails only when the file cannot be opened.
  static Result<Reader> survey(const std::string& path);
  const Status& problem(std::size_t i) const;  // ok for a pair that can be read
  const Status& stop() const { return stop_; }
  // A stop inside pair size() whose label record was sound: that label, and whether the file
  // ended where its data record was due.
  const std::optional<Label>& stop_label() const { return stop_label_; }
  bool stop_at_missing_data() const { return stop_no_data_; }

  Reader(Reader&&) noexcept = default;
  Reader& operator=(Reader&&) noexcept = default;
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() = default;

  const std::string& path() const { return path_; }
  std::size_t size() const { return pairs_.size(); }
  std::span<const PairInfo> pairs() const { return pairs_; }
  const PairInfo& pair(std::size_t i) const { return pairs_[i]; }  // i < size()

  // Pair i's values as getfld2 gives them, bit for bit, into values[0 .. pair(i).values);
  // values.size() must be at least that. Text kinds give their character words' bits.
  Status read(std::size_t i, std::span<double> values) const;

  // A two-value kind ("SPEC", "FOUR") as pair(i).values / 2 complex values: value 2k+1 the
  // real part, 2k+2 the imaginary part, as getfld2 gives them. For "SPEC" packed at density
  // 2 or more the first value is stored whole: it is the real part of the first complex
  // value (its imaginary part the second value, 0 as the unpacking sets it).
  Status read_complex(std::size_t i, std::span<std::complex<double>> values) const;

  // A text kind ("CHAR", "LABL"): 8 characters a data word in reading order, pair(i).values
  // words (a density 0 or 1 record; text packed at 2 or more is an argument error).
  Status read_text(std::size_t i, std::string& text) const;

  // The data words of pair i as a record buffer holds them (host
  // order, character words of text kinds in reading order): words[0 .. pair(i).data_words).
  Status read_words(std::size_t i, std::span<Word> words) const;

 private:
  Reader() = default;
  Status read_buffer(std::size_t i, std::vector<Word>& IBUF) const;
  // ok when pair i exists and can be read, else why not.
  Status readable(std::size_t i) const;

  static Result<Reader> index(const std::string& path, bool surveyed);

  Descriptor fd_;
  std::string path_;
  std::vector<PairInfo> pairs_;
  std::vector<Status> problems_;  // by pair, for a surveyed file with a pair open() refuses
  Status stop_;
  std::optional<Label> stop_label_;
  bool stop_no_data_ = false;
};

}  // namespace korvan::recfile
