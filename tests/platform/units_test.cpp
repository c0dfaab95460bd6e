// The unit layer: record framing, positioning, damaged files and failing system calls.
#include "platform/units.h"
#include "platform/replace.h"
#include "platform/syscalls.h"
#include "platform/unit_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "support/testkit.h"

namespace korvan {
namespace {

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

TEST_F(Units, LabelAndEmptyRecordFraming) {
  open_binary(path);
  const std::vector<Word> label = {1, 2, 3, 1000, 5, 6, 7, -1};
  ASSERT_TRUE(unit_write_record(U, label));
  ASSERT_TRUE(unit_write_record(U, std::span<const Word>()));
  ASSERT_TRUE(unit_close(U));
  std::string bytes = read_file(path);
  ASSERT_EQ(bytes.size(), 72u + 8u);
  EXPECT_EQ(hex(bytes.substr(0, 4)), "00 00 00 40");
  EXPECT_EQ(hex(bytes.substr(4, 8)), "00 00 00 00 00 00 00 01");
  EXPECT_EQ(hex(bytes.substr(28, 8)), "00 00 00 00 00 00 03 E8");
  EXPECT_EQ(hex(bytes.substr(60, 8)), "FF FF FF FF FF FF FF FF");
  EXPECT_EQ(hex(bytes.substr(68, 4)), "00 00 00 40");
  EXPECT_EQ(hex(bytes.substr(72)), "00 00 00 00 00 00 00 00");

  open_binary(path, OpenStatus::old);
  EXPECT_EQ(read(8), label);
  EXPECT_EQ(unit_read_record(U, std::span<Word>()), ReadStatus::ok);
  EXPECT_EQ(read(1, ReadStatus::end_of_file)[0], -99);
}

TEST_F(Units, PartialReadPassesOverRestAndShortRecordIsError) {
  write_file(path, RecordBytes().record({1, 2, 3, 4}).record({5}).record({6, 7}).bytes());
  open_binary(path);
  EXPECT_EQ(read(2), (std::vector<Word>{1, 2}));
  read(2, ReadStatus::error);  // the record holds one word only
  EXPECT_EQ(unit_skip_record(U), ReadStatus::ok);
  EXPECT_EQ(unit_skip_record(U), ReadStatus::end_of_file);
}

TEST_F(Units, BackOneRecordAndRewind) {
  write_file(path, RecordBytes().record({1}).record({2, 2}).record({3, 3, 3}).bytes());
  open_binary(path);
  EXPECT_FALSE(unit_backspace(U));  // at the start
  read(1);
  EXPECT_EQ(unit_skip_record(U), ReadStatus::ok);
  ASSERT_TRUE(unit_backspace(U));
  EXPECT_EQ(read(2), (std::vector<Word>{2, 2}));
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
  EXPECT_EQ(unit_skip_record(U), ReadStatus::end_of_file);
}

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

TEST_F(Units, WritingAfterRewindOrBackspaceCutsTheStaleTail) {
  write_file(path, RecordBytes().record({1, 1}).record({2, 2}).record({3, 3}).bytes());
  open_binary(path);
  ASSERT_TRUE(unit_write_record(U, std::vector<Word>{9}));
  ASSERT_TRUE(unit_close(U));
  EXPECT_EQ(read_file(path), RecordBytes().record({9}).bytes());

  write_file(path, RecordBytes().record({1, 1}).record({2, 2}).record({3, 3}).bytes());
  open_binary(path);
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
  read(1, ReadStatus::end_of_file);
  ASSERT_TRUE(unit_close(U));
  EXPECT_EQ(read_file(path), RecordBytes().record({1}).bytes());

  open_binary(path);
  ASSERT_TRUE(unit_endfile(U));
  ASSERT_TRUE(unit_close(U));
  EXPECT_EQ(read_file(path), "");
}

// Damaged files: each is read record by record (storing and skipping) and must give the
// listed outcomes, never a crash or an allocation sized by a marker.
TEST_F(Units, DamagedFramingIsAReadError) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"mismatched trailing marker", RecordBytes().record({1}).marker(8).word(2).marker(16).bytes()},
      {"marker past end of file", RecordBytes().record({1}).marker(0x100).word(2).bytes()},
      {"huge marker", RecordBytes().record({1}).marker(0xFFFFFFF8u).word(2).marker(8).bytes()},
      {"length not whole words", RecordBytes().record({1}).marker(12).raw("abcdefghijkl").marker(12).bytes()},
      {"cut inside leading marker", RecordBytes().record({1}).record({2}).cut(16 + 2).bytes()},
      {"cut inside payload", RecordBytes().record({1}).record({2, 3}).cut(16 + 4 + 9).bytes()},
      {"cut inside trailing marker", RecordBytes().record({1}).record({2}).cut(16 + 14).bytes()},
  };
  for (const auto& c : cases) {
    for (bool skip : {false, true}) {
      write_file(path, c.bytes);
      open_binary(path);
      EXPECT_EQ(read(1), (std::vector<Word>{1})) << c.what;
      std::vector<Word> w(1);
      ReadStatus s = skip ? unit_skip_record(U) : unit_read_record(U, w);
      EXPECT_EQ(s, ReadStatus::error) << c.what << (skip ? " (skip)" : " (read)");
      unit_close(U);
    }
  }
}

// Every byte of a valid file flipped in turn: reading stops at an error or the end, never
// crashes, and a flipped marker byte is always caught.
TEST_F(Units, FlippedBytesNeverCrash) {
  const std::string good = RecordBytes().record({1, 2}).record({}).record({3}).bytes();
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string bad = good;
    bad[i] = static_cast<char>(bad[i] ^ 0xFF);
    write_file(path, bad);
    open_binary(path);
    std::vector<Word> w(2);
    ReadStatus s = ReadStatus::ok;
    int records = 0;
    while (records < 10 && (s = unit_skip_record(U)) == ReadStatus::ok) ++records;
    bool in_marker = i < 4 || (i >= 20 && i < 36) || i >= 44;
    if (in_marker)
      EXPECT_EQ(s, ReadStatus::error) << "byte " << i;
    else
      EXPECT_EQ(s, ReadStatus::end_of_file) << "byte " << i;
    unit_close(U);
  }
}

// Where each read and write of the layer lands: its buffer's and its file offset's place
// within their pages, and the bytes it moved (a read at the end of the file moves none).
struct Transfer {
  std::size_t buffer, offset;
  ssize_t moved;
};
std::vector<Transfer> g_transfers;
Transfer transfer_of(int fd, const void* buf) {
  return {reinterpret_cast<std::uintptr_t>(buf) % 4096, static_cast<std::size_t>(::lseek(fd, 0, SEEK_CUR)) % 4096, 0};
}
ssize_t noting_read(int fd, void* buf, size_t n) {
  g_transfers.push_back(transfer_of(fd, buf));
  return g_transfers.back().moved = ::read(fd, buf, n);
}
ssize_t noting_write(int fd, const void* buf, size_t n) {
  g_transfers.push_back(transfer_of(fd, buf));
  return g_transfers.back().moved = ::write(fd, buf, n);
}

// Three records of 300000 words (2.4 MB each) cross the blocks at odd places; every
// read and write of them, a jump over a record's rest and a move back included, moves
// whole pages: it starts on a page boundary of the file and of the buffer.
TEST_F(Units, RecordsLargerThanABlock) {
  syscalls().read = noting_read;
  syscalls().write = noting_write;
  g_transfers.clear();
  std::vector<Word> big(300000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<Word>(i * 0x0101010101ULL);
  open_binary(path);
  const std::vector<Word> one = {42};
  for (int r = 0; r < 3; ++r) {
    ASSERT_TRUE(unit_write_record(U, one));
    ASSERT_TRUE(unit_write_record(U, big));
  }
  unit_rewind(U);
  EXPECT_EQ(read(1), one);
  EXPECT_EQ(read(big.size()), big);
  EXPECT_EQ(read(1), one);
  EXPECT_EQ(read(3), (std::vector<Word>{big[0], big[1], big[2]}));
  EXPECT_EQ(read(1), one);
  EXPECT_EQ(unit_skip_record(U), ReadStatus::ok);
  EXPECT_EQ(unit_skip_record(U), ReadStatus::end_of_file);
  ASSERT_TRUE(unit_backspace(U));
  EXPECT_EQ(read(big.size()), big);
  ASSERT_GT(g_transfers.size(), 10u);
  for (std::size_t i = 0; i < g_transfers.size(); ++i) {
    if (g_transfers[i].moved == 0) continue;
    EXPECT_EQ(g_transfers[i].buffer, 0u) << "transfer " << i;
    EXPECT_EQ(g_transfers[i].offset, 0u) << "transfer " << i;
  }
}

ssize_t full_disk(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}
ssize_t failing_read(int, void*, size_t) {
  errno = EIO;
  return -1;
}
int failing_close(int fd) {
  ::close(fd);
  errno = EIO;
  return -1;
}
int failing_ftruncate(int, off_t) {
  errno = EIO;
  return -1;
}

int g_reads = 0, g_writes = 0;
ssize_t counting_read(int fd, void* buf, size_t n) {
  ++g_reads;
  return ::read(fd, buf, n);
}
ssize_t counting_write(int fd, const void* buf, size_t n) {
  ++g_writes;
  return ::write(fd, buf, n);
}

// Records go through large blocks: 20000 records of 72 bytes (1.44 MB) take one write per
// block and one read per block and the end of the file, not one call per record.
TEST_F(Units, ManyRecordsFewSystemCalls) {
  syscalls().read = counting_read;
  syscalls().write = counting_write;
  g_reads = g_writes = 0;
  open_binary(path);
  std::vector<Word> label = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int i = 0; i < 20000; ++i) {
    label[1] = i;
    ASSERT_TRUE(unit_write_record(U, label));
  }
  unit_rewind(U);
  const int blocks = static_cast<int>((20000 * 72 + BLOCK_BYTES - 1) / BLOCK_BYTES);
  ASSERT_GT(blocks, 1);
  EXPECT_EQ(g_writes, blocks);
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(read(8)[1], i);
  read(8, ReadStatus::end_of_file);
  EXPECT_EQ(g_reads, blocks + 1);
}

TEST_F(Units, FullDiskIsReportedByTheWriteThatFlushes) {
  open_binary(path);
  syscalls().write = full_disk;
  std::vector<Word> rec(1000);
  int accepted = 0;
  while (unit_write_record(U, rec) && accepted < 1000) ++accepted;
  EXPECT_EQ(accepted, static_cast<int>(BLOCK_BYTES / 8008));  // the records of 8008 bytes the first block holds
  EXPECT_FALSE(unit_write_record(U, rec));
  std::string failure;
  EXPECT_FALSE(unit_close(U, &failure));
  EXPECT_NE(failure.find(path), std::string::npos) << failure;
  EXPECT_NE(failure.find("No space left on device"), std::string::npos) << failure;
}

TEST_F(Units, FailuresOfReadTruncateAndCloseThroughTheSeam) {
  write_file(path, RecordBytes().record({1}).record({2}).bytes());
  open_binary(path);
  syscalls().read = failing_read;
  read(1, ReadStatus::error);
  reset_syscalls();
  read(1);
  syscalls().ftruncate = failing_ftruncate;
  EXPECT_FALSE(unit_write_record(U, std::vector<Word>{5}));  // the old tail cannot be cut
  EXPECT_FALSE(unit_endfile(U));
  reset_syscalls();
  write_file(dir.file("g.dat"), "");
  unit_open(12, dir.file("g.dat"), Form::unformatted, OpenStatus::unknown);
  syscalls().close = failing_close;
  std::string failures;
  EXPECT_FALSE(units_close_all(&failures));
  EXPECT_NE(failures.find("f.dat"), std::string::npos) << failures;
  EXPECT_NE(failures.find("g.dat"), std::string::npos) << failures;
  EXPECT_NE(failures.find('\n'), std::string::npos) << failures;
  EXPECT_FALSE(unit_connected(U));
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

// --- Replacing a record file whole --------------------------------------------------------

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Written from its start, the file keeps its old contents under its name until the close,
// which moves the new file (with the old permission bits) over it; a unit that only read,
// or that cut the file at its start, is handled alike.
TEST_F(Units, FileWrittenFromItsStartIsReplacedAtTheClose) {
  const std::string old = RecordBytes().record({1, 2}).record({3}).bytes();
  write_file(path, old);
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  open_binary(path);
  read(2);
  ASSERT_TRUE(unit_close(U));  // read only: the very file, untouched
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  open_binary(path);
  ASSERT_TRUE(unit_write_record(U, std::vector<Word>{9}));
  ASSERT_TRUE(unit_flush(U));
  EXPECT_EQ(read_file(path), old);
  EXPECT_EQ(names_in(dir.path()).size(), 2u);  // the new file beside it
  ASSERT_TRUE(unit_close(U));
  EXPECT_EQ(hex(read_file(path)), hex(RecordBytes().record({9}).bytes()));
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.dat"});

  write_file(path, old);
  open_binary(path);
  ASSERT_TRUE(unit_endfile(U));
  EXPECT_EQ(read_file(path), old);
  ASSERT_TRUE(unit_close(U));
  EXPECT_EQ(read_file(path), "");
}

ssize_t failing_write(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}
int failing_fsync(int) {
  errno = EIO;
  return -1;
}
int failing_rename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}
int failing_fchmod(int, mode_t) {
  errno = EPERM;
  return -1;
}
int refused_open(const char* p, int flags, mode_t mode) {
  if (std::string(p).find("unfinished") != std::string::npos) {
    errno = EROFS;
    return -1;
  }
  return ::open(p, flags, mode);
}

// Whatever step fails, the target keeps its old contents whole, the failure is named, and
// no new file stays behind; the same holds when the unit is abandoned.
TEST_F(Units, FailedReplacementLeavesTheTargetAsItWas) {
  const struct {
    const char* what;
    void (*inject)();
    bool write_fails;  // the failure shows at the first write, not at the close
    const char* reason;
  } cases[] = {
      {"write", [] { syscalls().write = failing_write; }, false, "cannot write: No space left on device"},
      {"fsync", [] { syscalls().fsync = failing_fsync; }, false, "cannot sync the new file: Input/output error"},
      {"rename", [] { syscalls().rename = failing_rename; }, false,
          "cannot move the new file over it: Invalid cross-device link"},
      {"fchmod", [] { syscalls().fchmod = failing_fchmod; }, true, nullptr},
      {"open of the new file", [] { syscalls().open = refused_open; }, true, nullptr},
      {"abandon", nullptr, false, nullptr},
  };
  const std::string old = RecordBytes().record({1}).bytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, old);
    open_binary(path);
    if (c.inject && c.write_fails) c.inject();
    EXPECT_EQ(unit_write_record(U, std::vector<Word>{7}), !c.write_fails);
    if (c.inject && !c.write_fails) c.inject();
    std::string failure;
    if (!c.inject) {
      unit_abandon(U);
    } else if (c.reason) {
      EXPECT_FALSE(unit_close(U, &failure));
      EXPECT_EQ(failure, path + " (unit 11): " + c.reason + "; the file is left as it was");
    } else {
      unit_close(U);
    }
    reset_syscalls();
    EXPECT_EQ(read_file(path), old);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.dat"});
  }
}

// The ending-signal handler, run the moment the open of the new file returns (as a signal
// already on its way is delivered by some runtimes), before the unit has done anything more.
int open_then_handle_signal(const char* p, int flags, mode_t mode) {
  const int fd = ::open(p, flags, mode);
  if (std::string(p).find("unfinished") != std::string::npos) units_drop_unfinished();
  return fd;
}

// A run ended by a signal while its new file is being created leaves no new file.
TEST_F(Units, SignalDuringTheCreateOfTheNewFileLeavesNoneBehind) {
  const std::string old = RecordBytes().record({1}).bytes();
  write_file(path, old);
  open_binary(path);
  syscalls().open = open_then_handle_signal;
  unit_write_record(U, std::vector<Word>{7});
  reset_syscalls();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.dat"});
  unit_abandon(U);
  EXPECT_EQ(read_file(path), old);
}

std::vector<std::string> g_calls;  // the syncs and moves seen by the seam, in order
int logged_fsync(int fd) {
  g_calls.push_back("fsync");
  return ::fsync(fd);
}
int logged_rename(const char* from, const char* to) {
  g_calls.push_back("rename");
  return ::rename(from, to);
}
int logged_exchange(const char* a, const char* b) {
  g_calls.push_back("exchange");
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}

// With the sync on, the new file reaches the disk before it is moved and the directory
// after; with it off, the move alone, as a swap with the old file (a rename over it would
// make the file system start the writeback). The target gets the new contents either way.
TEST_F(Units, SyncBeforeTheMoveCanBeTurnedOff) {
  const struct {
    bool sync;
    std::vector<std::string> calls;
  } cases[] = {{true, {"fsync", "rename", "fsync"}}, {false, {"exchange"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sync);
    write_file(path, RecordBytes().record({1}).bytes());
    set_sync_before_move(c.sync);
    syscalls().fsync = logged_fsync;
    syscalls().rename = logged_rename;
    syscalls().exchange = logged_exchange;
    g_calls.clear();
    open_binary(path);
    ASSERT_TRUE(unit_write_record(U, std::vector<Word>{7, 8}));
    EXPECT_TRUE(unit_close(U));
    set_sync_before_move(true);
    reset_syscalls();
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_EQ(hex(read_file(path)), hex(RecordBytes().record({7, 8}).bytes()));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.dat"});
  }
}

int exchange_unsupported(const char*, const char*) {
  errno = EINVAL;
  return -1;
}
int exchange_failing(const char*, const char*) {
  errno = EIO;
  return -1;
}

// Unsynced, a file system without the swap gets the plain move; a swap that fails
// otherwise is reported and leaves the target as it was.
TEST_F(Units, UnsyncedMoveFallsBackOrFailsWhole) {
  const struct {
    const char* what;
    int (*exchange)(const char*, const char*);
    bool moved;
  } cases[] = {{"no swap on this file system", exchange_unsupported, true}, {"swap fails", exchange_failing, false}};
  const std::string old = RecordBytes().record({1}).bytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, old);
    set_sync_before_move(false);
    open_binary(path);
    ASSERT_TRUE(unit_write_record(U, std::vector<Word>{7, 8}));
    syscalls().exchange = c.exchange;
    std::string failure;
    EXPECT_EQ(unit_close(U, &failure), c.moved);
    reset_syscalls();
    set_sync_before_move(true);
    if (c.moved) {
      EXPECT_EQ(hex(read_file(path)), hex(RecordBytes().record({7, 8}).bytes()));
    } else {
      EXPECT_EQ(failure,
          path + " (unit 11): cannot move the new file over it: Input/output error; the file is left as it was");
      EXPECT_EQ(read_file(path), old);
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.dat"});
  }
}

// A directory that takes no new file (no write permission) leaves the unit writing in place.
TEST_F(Units, DirectoryTakingNoNewFileIsWrittenInPlace) {
  write_file(path, RecordBytes().record({1, 2, 3}).bytes());
  open_binary(path);
  syscalls().open = [](const char* p, int flags, mode_t mode) {
    if (std::string(p).find("unfinished") != std::string::npos) {
      errno = EACCES;
      return -1;
    }
    return ::open(p, flags, mode);
  };
  ASSERT_TRUE(unit_write_record(U, std::vector<Word>{9}));
  ASSERT_TRUE(unit_close(U));
  EXPECT_EQ(hex(read_file(path)), hex(RecordBytes().record({9}).bytes()));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.dat"});
}

// Every failure of a unit being replaced is told at the close with the file's name (escaped
// as the listing escapes names) and the system's reason, not only by a failed status.
TEST_F(Units, FailureLinesNameTheFileAndTheReason) {
  const struct {
    const char* what;
    int (*open)(const char*, int, mode_t);
    const char* reason;
  } cases[] = {
      {"descriptors used up",
          [](const char* p, int flags, mode_t mode) {
            if (std::string(p).find(UNFINISHED_MARK) == std::string::npos) return ::open(p, flags, mode);
            errno = EMFILE;
            return -1;
          },
          "cannot make a new file beside it: Too many open files"},
      {"every new name taken",
          [](const char* p, int flags, mode_t mode) {
            if (std::string(p).find(UNFINISHED_MARK) == std::string::npos) return ::open(p, flags, mode);
            errno = EEXIST;
            return -1;
          },
          "cannot make a new file beside it: every name for it is taken: File exists"},
      {"read-only filesystem",
          [](const char* p, int flags, mode_t mode) {
            if ((flags & O_ACCMODE) == O_RDONLY) return ::open(p, flags, mode);
            errno = EROFS;
            return -1;
          },
          "cannot write it: Read-only file system"},
  };
  const std::string odd = dir.file("a\nb.dat");
  const std::string old = RecordBytes().record({1}).bytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(odd, old);
    syscalls().open = c.open;
    ASSERT_EQ(unit_open(U, odd, Form::unformatted, OpenStatus::unknown), 0);
    EXPECT_FALSE(unit_write_record(U, std::vector<Word>{7}));
    EXPECT_EQ(unit_failure(U), c.reason);
    std::string failure;
    EXPECT_FALSE(unit_close(U, &failure));
    reset_syscalls();
    EXPECT_EQ(failure, dir.path() + "/a\\nb.dat (unit 11): " + c.reason + "; the file is left as it was");
    EXPECT_EQ(read_file(odd), old);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a\nb.dat"});
  }
}

// The output is a link that another user points elsewhere at a chosen moment: at a victim
// file or at a missing name, between the open and the first write (the create of the new
// file), between the look-up of the name and its open, or while it is looked up. Whatever the
// moment, no file but the one named at the open is replaced or given a mode, and no open
// creates a file: the victim keeps its contents and mode, the first target its contents, and
// nothing new stays behind. A refused open names the cause.
std::string g_link_dir;
const char* g_link_to = "victim";
bool g_swapped = false;
void point_link_elsewhere() {
  if (g_swapped) return;
  g_swapped = true;
  const std::string tmp = g_link_dir + "/swap";
  if (::symlink(g_link_to, tmp.c_str()) != 0 || ::rename(tmp.c_str(), (g_link_dir + "/f.dat").c_str()) != 0)
    std::abort();
}
int plain_open(const char* p, int flags, mode_t mode) { return ::open(p, flags, mode); }
bool ends_with(const char* p, const char* tail) {
  const std::string s(p), t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

TEST_F(Units, LinkSwappedDuringTheRunHandsNothingToAnotherFile) {
  const std::string moved =
      " (unit 11): it no longer names the file it named when the run began, so the new file is removed and nothing is "
      "replaced; the file is left as it was";
  const struct {
    const char* when;
    const char* to;
    int (*open)(const char*, int, mode_t);
    int (*stat)(const char*, struct stat*);
    int open_error;  // of the unit's open
    const char* refusal;
  } cases[] = {
      {"between the open and the first write", "victim",
          [](const char* p, int flags, mode_t mode) {
            if (std::string(p).find(UNFINISHED_MARK) != std::string::npos) point_link_elsewhere();
            return ::open(p, flags, mode);
          },
          ::stat, 0, ""},
      {"between the look-up and the open", "victim",
          [](const char* p, int flags, mode_t mode) {
            if (ends_with(p, "/mine.dat")) point_link_elsewhere();
            return ::open(p, flags, mode);
          },
          ::stat, 0, ""},
      {"at a missing name between the look-up and the open", "missing",
          [](const char* p, int flags, mode_t mode) {
            if (ends_with(p, "/mine.dat")) point_link_elsewhere();
            return ::open(p, flags, mode);
          },
          ::stat, 0, ""},
      {"while it is looked up", "victim", plain_open,
          [](const char* p, struct stat* st) {
            const int r = ::stat(p, st);
            if (ends_with(p, "/f.dat")) point_link_elsewhere();
            return r;
          },
          EAGAIN, "it was pointed at another file while it was looked up"},
      {"at a missing name while it is looked up", "missing", plain_open,
          [](const char* p, struct stat* st) {
            const int r = ::stat(p, st);
            if (ends_with(p, "/f.dat")) point_link_elsewhere();
            return r;
          },
          EAGAIN, "it was pointed at another file while it was looked up"},
  };
  const std::string mine = RecordBytes().record({1}).bytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    std::filesystem::remove(path);
    write_file(dir.file("mine.dat"), mine);
    write_file(dir.file("victim"), "secret");
    ::chmod(dir.file("victim").c_str(), 0600);
    ::chmod(dir.file("mine.dat").c_str(), 0666);
    std::filesystem::create_symlink("mine.dat", path);
    g_link_dir = dir.path();
    g_link_to = c.to;
    g_swapped = false;
    syscalls().open = c.open;
    syscalls().stat = c.stat;
    const int opened = unit_open(U, path, Form::unformatted, OpenStatus::unknown);
    EXPECT_EQ(opened, c.open_error);
    if (opened == 0) {
      EXPECT_TRUE(unit_write_record(U, std::vector<Word>{7}));
      std::string failure;
      EXPECT_FALSE(unit_close(U, &failure));
      EXPECT_EQ(failure, path + moved);
    } else {
      EXPECT_EQ(unit_open_refusal(U, opened), c.refusal);
    }
    reset_syscalls();
    EXPECT_TRUE(g_swapped);
    EXPECT_EQ(read_file(dir.file("victim")), "secret");
    struct stat st;
    ASSERT_EQ(::stat(dir.file("victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(dir.file("mine.dat")), mine);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"f.dat", "mine.dat", "victim"}));
  }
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
