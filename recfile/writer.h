// Writing a record file by path, whole or nothing: pairs go to an unfinished file beside
// the target, which commit() moves over the target; a Writer destroyed (or failed) before
// its commit removes the unfinished file and leaves the target as it was.
//
// Values are packed by the label's density (0 to 4 in magnitude) through the same codecs as
// korvan: at densities 2 to 4 the bytes equal what korvan writes for the same values. An
// error about a pair names its index (from 0) among the pairs written. One Writer is used by
// one thread at a time; two Writers are independent.
#pragma once
#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/replace.h"
#include "platform/word.h"
#include "recfile/label.h"
#include "recfile/status.h"

namespace korvan::recfile {

class Writer {
 public:
  // Starts the replacement of `path` (platform/replace.h: the target need not exist; a
  // symbolic link is written through; the new file takes the target's permission bits and
  // owner). An output that could only be written in place (a directory that takes no new
  // file) is refused.
  static Result<Writer> create(const std::string& path);

  Writer(Writer&&) noexcept = default;
  Writer& operator=(Writer&&) noexcept = default;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() = default;  // removes the unfinished file unless committed (the Replacement's end)

  const std::string& path() const { return path_; }

  // A pair of the label's value count of values (as PairInfo::values counts them):
  // values.size() must be exactly that. The label is written as recpk2 leaves it ("CHAR" at density 2 or more
  // written at 1); density outside -4 to 4 is an argument error.
  Status write(const Label& label, std::span<const double> values);
  // A two-value kind: values.size() complex values, half the label's value count.
  Status write_complex(const Label& label, std::span<const std::complex<double>> values);
  // A text kind at density 0 or 1: the text padded with blanks to the label's words.
  Status write_text(const Label& label, std::string_view text);
  // The data words as they are (host order, character words in reading order), as many as
  // the label measures at its density (any density to 32 in magnitude): a pair copied from
  // a Reader's read_words unchanged.
  Status write_words(const Label& label, std::span<const Word> words);

  // Flushes, syncs (unless `sync` is false) and moves the file over the target. After a
  // failure nothing is left behind and the target is as it was; the Writer takes no more
  // pairs either way.
  Status commit(bool sync = true);

 private:
  Writer() = default;
  Status put_pair(const Label& label, std::span<const Word> data);
  Status flush_block();
  void abandon();

  // The new file beside the target; none once committed or abandoned (or moved from), and
  // the Writer then takes no more pairs.
  std::unique_ptr<Replacement> replacement_;
  std::string path_;  // as given
  std::vector<char> block_;
  std::int64_t pairs_written_ = 0;  // the index an error about the next pair names
  Status failed_;                   // the first failure; every later call repeats it
};

}  // namespace korvan::recfile
