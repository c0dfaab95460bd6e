// The table of units: opening a file on a unit with each status, what a unit tells about
// its file, the listing unit, abandoning and closing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/platform/unit_fixture.h"

namespace korvan {
namespace {

TEST_F(Units, OpenUnknownKeepsAnExistingFileAndAppendAddsAfterIt) {
  std::string old = RecordBytes().record({1}).record({2}).bytes();
  write_file(path, old);
  open_binary(path);
  ASSERT_TRUE(unit_close(U));
  EXPECT_EQ(read_file(path), old);

  open_binary(path, OpenStatus::append);
  ASSERT_TRUE(unit_write_record(U, std::vector<Word>{3}));
  ASSERT_TRUE(unit_close(U));
  EXPECT_EQ(read_file(path), RecordBytes().record({1}).record({2}).record({3}).bytes());
}

// A unit released by a reopen keeps its write failure for the final close-all.
TEST_F(Units, FailureOfAReleasedUnitIsNotLost) {
  open_binary(path);
  ASSERT_TRUE(unit_write_record(U, std::vector<Word>{1}));
  syscalls().write = full_disk;
  EXPECT_EQ(unit_open(U, dir.file("g.dat"), Form::unformatted, OpenStatus::unknown), 0);
  reset_syscalls();
  std::string failures;
  EXPECT_FALSE(units_close_all(&failures));
  EXPECT_NE(failures.find("f.dat (unit 11): cannot write: No space left on device"), std::string::npos) << failures;
  EXPECT_TRUE(units_close_all(&failures));
}

TEST_F(Units, OpenOutcomes) {
  EXPECT_EQ(unit_open(U, dir.path(), Form::unformatted, OpenStatus::unknown), EISDIR);
  EXPECT_EQ(unit_open(U, dir.file("no/such.dat"), Form::unformatted, OpenStatus::unknown), ENOENT);
  EXPECT_EQ(unit_open(U, dir.file("missing"), Form::unformatted, OpenStatus::old), ENOENT);
  EXPECT_FALSE(testkit::file_exists(dir.file("missing")));
  // A missing binary file opened with status unknown appears only when it was written, at the close.
  EXPECT_EQ(unit_open(U, dir.file("new"), Form::unformatted, OpenStatus::unknown), 0);
  EXPECT_FALSE(testkit::file_exists(dir.file("new")));
  EXPECT_EQ(read(1, ReadStatus::end_of_file)[0], -99);
  EXPECT_EQ(unit_open(0, path, Form::unformatted, OpenStatus::unknown), EBADF);
  EXPECT_EQ(unit_open(MAX_UNIT + 1, path, Form::unformatted, OpenStatus::unknown), EBADF);
  EXPECT_EQ(unit_path(U), dir.file("new"));
  EXPECT_TRUE(unit_close(U));
  EXPECT_FALSE(testkit::file_exists(dir.file("new")));
  ASSERT_EQ(unit_open(U, dir.file("new"), Form::unformatted, OpenStatus::unknown), 0);
  ASSERT_TRUE(unit_write_record(U, std::vector<Word>{}));
  EXPECT_FALSE(testkit::file_exists(dir.file("new")));
  ASSERT_TRUE(unit_close(U));
  EXPECT_EQ(read_file(dir.file("new")), RecordBytes().record({}).bytes());
  ASSERT_EQ(unit_open(U, dir.file("new"), Form::unformatted, OpenStatus::unknown), 0);

  // The same file on two units has one identity.
  ASSERT_EQ(unit_open(12, dir.file("new"), Form::unformatted, OpenStatus::unknown), 0);
  std::uint64_t d1, i1, d2, i2;
  ASSERT_TRUE(unit_file_identity(U, d1, i1));
  ASSERT_TRUE(unit_file_identity(12, d2, i2));
  EXPECT_EQ(d1, d2);
  EXPECT_EQ(i1, i2);
  EXPECT_FALSE(unit_file_identity(13, d1, i1));
}

TEST_F(Units, ReadOnlyFileOpensForReading) {
  if (geteuid() == 0) GTEST_SKIP() << "root can write any file";
  write_file(path, RecordBytes().record({1}).bytes());
  chmod(path.c_str(), 0444);
  open_binary(path);
  read(1);
  EXPECT_FALSE(unit_write_record(U, std::vector<Word>{2}));
}

TEST_F(Units, UnconnectedUnitFailsQuietly) {
  std::vector<Word> w(1);
  std::string line;
  EXPECT_FALSE(unit_connected(40));
  EXPECT_EQ(unit_read_record(40, w), ReadStatus::error);
  EXPECT_EQ(unit_skip_record(40), ReadStatus::error);
  EXPECT_EQ(unit_read_line(40, line), ReadStatus::error);
  EXPECT_FALSE(unit_write_record(40, w));
  EXPECT_FALSE(unit_write_line(40, "x"));
  EXPECT_FALSE(unit_backspace(40));
  EXPECT_FALSE(unit_endfile(40));
  unit_rewind(40);
  EXPECT_TRUE(unit_close(40));
  EXPECT_EQ(unit_read_record(0, w), ReadStatus::error);
  EXPECT_FALSE(unit_write_record(MAX_UNIT + 1, w));
}

TEST_F(Units, ListingUnitReturnsToStandardOutputWhenClosed) {
  EXPECT_TRUE(unit_connected(6));
  EXPECT_EQ(unit_path(6), "");
  ASSERT_EQ(unit_open(6, path, Form::formatted, OpenStatus::unknown), 0);
  EXPECT_EQ(unit_path(6), path);
  ASSERT_TRUE(unit_write_line(6, "listed"));
  ASSERT_TRUE(unit_close(6));
  EXPECT_EQ(read_file(path), "listed\n");
  EXPECT_TRUE(unit_connected(6));
  EXPECT_EQ(unit_path(6), "");
}

// An abandoned unit writes nothing of its buffer, even after a failed write, and the
// listing unit goes back to standard output.
TEST_F(Units, AbandonedUnitLeavesItsFileAsItWas) {
  write_file(path, "kept\n");
  ASSERT_EQ(unit_open(U, path, Form::formatted, OpenStatus::append), 0);
  ASSERT_TRUE(unit_write_line(U, "dropped"));
  unit_abandon(U);
  EXPECT_EQ(read_file(path), "kept\n");
  ASSERT_EQ(unit_open(6, dir.file("run.lst"), Form::formatted, OpenStatus::append), 0);
  unit_abandon(6);
  EXPECT_EQ(unit_path(6), "");
  EXPECT_TRUE(unit_connected(6));
  std::string failures;
  EXPECT_TRUE(units_close_all(&failures)) << failures;
}

// The input's status: opened for reading alone, never creating a file, also not through a
// link to nothing; a write fails and the file stays as it was.
TEST_F(Units, ReadOnlyStatusNeverCreatesNorWrites) {
  EXPECT_EQ(unit_open(U, dir.file("missing"), Form::unformatted, OpenStatus::read_only), ENOENT);
  ASSERT_EQ(::symlink("nowhere", dir.file("dangling").c_str()), 0);
  EXPECT_EQ(unit_open(U, dir.file("dangling"), Form::unformatted, OpenStatus::read_only), ENOENT);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"dangling"});
  const std::string bytes = RecordBytes().record({1, 2}).bytes();
  write_file(path, bytes);
  ASSERT_EQ(unit_open(U, path, Form::unformatted, OpenStatus::read_only), 0);
  EXPECT_EQ(::fcntl(unit_at(U)->fd, F_GETFL) & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(read(2), (std::vector<Word>{1, 2}));
  unit_rewind(U);
  EXPECT_FALSE(unit_write_record(U, std::vector<Word>{3}));
  EXPECT_EQ(unit_last_error(U), EBADF);
  unit_close(U);
  EXPECT_EQ(read_file(path), bytes);
}

// Immutable and append-only files (chattr +i, +a) are read, with the input's status and with
// status unknown alike.
TEST_F(Units, ImmutableAndAppendOnlyFilesAreRead) {
  if (geteuid() != 0) GTEST_SKIP() << "only root may set the immutable and append-only attributes";
  const std::string bytes = RecordBytes().record({4}).bytes();
  for (const char* attribute : {"+i", "+a"}) {
    SCOPED_TRACE(attribute);
    write_file(path, bytes);
    const std::string set = std::string("chattr ") + attribute + " '" + path + "' 2>/dev/null";
    if (std::system(set.c_str()) != 0) GTEST_SKIP() << "chattr " << attribute << " fails on this filesystem";
    for (OpenStatus status : {OpenStatus::read_only, OpenStatus::unknown}) {
      ASSERT_EQ(unit_open(U, path, Form::unformatted, status), 0);
      EXPECT_EQ(read(1), std::vector<Word>{4});
      unit_close(U);
    }
    std::string clear = set;
    clear.replace(7, 1, "-");
    ASSERT_EQ(std::system(clear.c_str()), 0);
  }
}

// A FIFO is opened only when it is read, for reading alone: the reader sees its end when the
// writer closes it, and the unit is not one that can be read twice.
TEST_F(Units, FifoIsReadToItsEnd) {
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  ASSERT_EQ(unit_open(U, path, Form::unformatted, OpenStatus::old), 0);  // no writer yet: no wait
  EXPECT_FALSE(unit_rereadable(U));
  const std::string bytes = RecordBytes().record({4, 5}).bytes();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    _exit(fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) ? 0 : 1);
  }
  EXPECT_EQ(read(2), (std::vector<Word>{4, 5}));
  read(1, ReadStatus::end_of_file);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace korvan
