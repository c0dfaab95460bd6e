// Text lines on a unit: reading, moving back, rewriting, appending and cutting.
#include <string>
#include <vector>

#include "tests/platform/unit_fixture.h"

namespace korvan {
namespace {

TEST_F(Units, TextLines) {
  write_file(path, "one\ntwo\n\nlast without end");
  ASSERT_EQ(unit_open(U, path, Form::formatted, OpenStatus::unknown), 0);
  std::string line;
  std::vector<std::string> got;
  while (unit_read_line(U, line) == ReadStatus::ok) got.push_back(line);
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two", "", "last without end"}));
  ASSERT_TRUE(unit_backspace(U));
  ASSERT_TRUE(unit_backspace(U));
  ASSERT_EQ(unit_read_line(U, line), ReadStatus::ok);
  EXPECT_EQ(line, "");
  unit_rewind(U);
  ASSERT_EQ(unit_read_line(U, line), ReadStatus::ok);
  ASSERT_TRUE(unit_write_line(U, "TWO"));
  ASSERT_TRUE(unit_close(U));
  EXPECT_EQ(read_file(path), "one\nTWO\n");

  // Appending lines, then a cut at the start leaves the file empty.
  ASSERT_EQ(unit_open(U, path, Form::formatted, OpenStatus::append), 0);
  ASSERT_TRUE(unit_write_line(U, "three"));
  unit_rewind(U);
  ASSERT_EQ(unit_read_line(U, line), ReadStatus::ok);
  EXPECT_EQ(line, "one");
  ASSERT_TRUE(unit_close(U));
  EXPECT_EQ(read_file(path), "one\nTWO\nthree\n");
  ASSERT_EQ(unit_open(U, path, Form::formatted, OpenStatus::unknown), 0);
  ASSERT_TRUE(unit_endfile(U));
  ASSERT_TRUE(unit_close(U));
  EXPECT_EQ(read_file(path), "");
}

}  // namespace
}  // namespace korvan
