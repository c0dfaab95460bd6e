// The unit's block buffer: whole-page transfers, few system calls, and the failures of
// read, write, truncate and close through the seam.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/platform/unit_fixture.h"

namespace korvan {
namespace {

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

}  // namespace
}  // namespace korvan
