// Test fixture of the record tests: a record file built from literal bytes, connected to a
// unit for the life of the object.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/units.h"
#include "platform/wordmodel.h"
#include "records/label.h"
#include "support/testkit.h"

namespace korvan::testkit {

class RecordFile {
 public:
  RecordFile(int unit, std::string_view bytes) : unit_(unit), path_(dir_.file("records")) {
    nc4to8("    ");  // the word model, as jclpnt sets it before any record is read
    testkit::write_file(path_, bytes);
    // Status old: written in place, so bytes() sees what the unit wrote before its close.
    unit_open(unit_, path_, Form::unformatted, OpenStatus::old);
  }
  ~RecordFile() { unit_close(unit_); }
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  int unit() const { return unit_; }
  const std::string& path() const { return path_; }
  std::string bytes() {
    unit_flush(unit_);
    return testkit::read_file(path_);
  }

 private:
  testkit::TempDir dir_;
  int unit_;
  std::string path_;
};

// A record buffer: a label followed by `data` words, with `spare` further words.
inline std::vector<Word> buffer(const testkit::Label& l, const std::vector<Word>& data = {}, std::size_t spare = 0) {
  std::vector<Word> b(l.begin(), l.end());
  b.insert(b.end(), data.begin(), data.end());
  b.resize(b.size() + spare, 0);
  return b;
}

}  // namespace korvan::testkit
