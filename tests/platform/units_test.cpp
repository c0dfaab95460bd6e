// Positioning on a unit: rewind, back one record, and the cut of the stale tail by a write
// or an end file.
#include <vector>

#include "tests/platform/unit_fixture.h"

namespace korvan {
namespace {

TEST_F(Units, BackOneRecordAndRewind) {
  write_file(path, RecordBytes().record({1}).record({2, 2}).record({3, 3, 3}).bytes());
  open_binary(path);
  EXPECT_FALSE(unit_backspace(U));  // at the start
  read(1);
  // Skipping passes {2, 2} without reading it, so the step back lands before it and the next read
  // returns it.
  EXPECT_EQ(unit_skip_record(U), ReadStatus::ok);
  ASSERT_TRUE(unit_backspace(U));
  EXPECT_EQ(read(2), (std::vector<Word>{2, 2}));
  // The position is after the second record, so two steps back reach the start of the file.
  ASSERT_TRUE(unit_backspace(U));
  ASSERT_TRUE(unit_backspace(U));
  EXPECT_EQ(read(1), (std::vector<Word>{1}));
  unit_rewind(U);
  EXPECT_EQ(read(1), (std::vector<Word>{1}));
  // Back over a record just written, then read it.
  unit_close(U);
  open_binary(path, OpenStatus::append);
  ASSERT_TRUE(unit_write_record(U, std::vector<Word>{4, 4}));
  ASSERT_TRUE(unit_backspace(U));
  EXPECT_EQ(read(2), (std::vector<Word>{4, 4}));
  // The appended record is the fourth and last, so nothing is left to skip once it is read back.
  EXPECT_EQ(unit_skip_record(U), ReadStatus::end_of_file);
}

TEST_F(Units, WritingAfterRewindOrBackspaceCutsTheStaleTail) {
  write_file(path, RecordBytes().record({1, 1}).record({2, 2}).record({3, 3}).bytes());
  open_binary(path);
  ASSERT_TRUE(unit_write_record(U, std::vector<Word>{9}));
  ASSERT_TRUE(unit_close(U));
  EXPECT_EQ(read_file(path), RecordBytes().record({9}).bytes());

  write_file(path, RecordBytes().record({1, 1}).record({2, 2}).record({3, 3}).bytes());
  open_binary(path);
  // Two reads and one step back leave the position before {2, 2}: {8} takes its place, and {3, 3}
  // goes too though it was never read.
  read(2);
  read(2);
  ASSERT_TRUE(unit_backspace(U));
  ASSERT_TRUE(unit_write_record(U, std::vector<Word>{8}));
  ASSERT_TRUE(unit_close(U));
  EXPECT_EQ(read_file(path), RecordBytes().record({1, 1}).record({8}).bytes());
}

TEST_F(Units, EndFileCutsAtThePositionEvenWithNothingWritten) {
  write_file(path, RecordBytes().record({1}).record({2}).bytes());
  open_binary(path);
  read(1);
  ASSERT_TRUE(unit_endfile(U));
  // The cut after {1} already holds before the close, so {2} can't be read.
  read(1, ReadStatus::end_of_file);
  ASSERT_TRUE(unit_close(U));
  EXPECT_EQ(read_file(path), RecordBytes().record({1}).bytes());

  open_binary(path);
  // With no read first, the position is the start, so the cut empties the file.
  ASSERT_TRUE(unit_endfile(U));
  ASSERT_TRUE(unit_close(U));
  EXPECT_EQ(read_file(path), "");
}

}  // namespace
}  // namespace korvan
