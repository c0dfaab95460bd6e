// The fixture the tests of the unit layer share: unit 11 on a file "f.dat" in a fresh
// directory, the system-call seam and every unit reset after each test.
#pragma once
#include <gtest/gtest.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "platform/unit_table.h"
#include "platform/units.h"
#include "support/testkit.h"

namespace korvan {

// The test kit's builders of files and records, by their short names.
using testkit::hex;
using testkit::read_file;
using testkit::RecordBytes;
using testkit::TempDir;
using testkit::write_file;

constexpr int U = 11;

class Units : public ::testing::Test {
 protected:
  void TearDown() override {
    reset_syscalls();
    for (int u = 1; u <= MAX_UNIT; ++u) unit_close(u);
    allow_unfinished_files_again();  // after a test that played the ending signal's removal
  }
  void open_binary(const std::string& file, OpenStatus status = OpenStatus::unknown) {
    ASSERT_EQ(unit_open(U, file, Form::unformatted, status), 0);
  }
  std::vector<Word> read(std::size_t n, ReadStatus expect = ReadStatus::ok) {
    std::vector<Word> w(n, -99);
    EXPECT_EQ(unit_read_record(U, w), expect);
    return w;
  }
  TempDir dir;
  std::string path = dir.file("f.dat");
};

// The names in a directory, sorted.
inline std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A write through the seam that finds the disk full.
inline ssize_t full_disk(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

}  // namespace korvan
