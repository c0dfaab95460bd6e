// The cores of the record routines: each fault comes back as a status, the process alive,
// the caller's words and the file as they were where the historic routine would end the run.
#include "records/core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include <unistd.h>

#include "platform/syscalls.h"
#include "records/format.h"
#include "records/input.h"
#include "records/record_file.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using testkit::buffer;
using testkit::label;
using testkit::ListingCapture;
using testkit::RecordBytes;
using testkit::RecordFile;

TEST(CheckLabel, DensityOutsideRangeIsAFaultNamingTheLabel) {
  for (Word density : {Word{33}, Word{-33}, INT64_MIN, INT64_MAX}) {
    const auto buf = buffer(label("GRID", 6, "TEMP", 1000, 2, 1, 0, density));
    Word LEN = -5, NWDS = -6, NPACK = -7;
    const Status s = check_label(LEN, NWDS, NPACK, buf);
    EXPECT_EQ(s.fault(), Fault::bad_density) << density;
    EXPECT_TRUE(std::ranges::equal(s.label(), buf));
    EXPECT_EQ(LEN, -5);
    EXPECT_EQ(NWDS, -6);
    EXPECT_EQ(NPACK, -7);
  }
  Word LEN = 0, NWDS = 0, NPACK = 0;
  EXPECT_TRUE(check_label(LEN, NWDS, NPACK, buffer(label("GRID", 6, "TEMP", 1000, 2, 1, 0, -32))).ok());
  EXPECT_EQ(NPACK, 32);
}

TEST(ReverseBytes, CountsOtherThanFourAndEightLeaveTheWord) {
  for (Word n : {Word{0}, Word{1}, Word{3}, Word{-8}, Word{16}}) {
    Word IX = 0x0102030405060708;
    EXPECT_EQ(reverse_bytes(IX, n).fault(), Fault::bad_byte_count) << n;
    EXPECT_EQ(IX, 0x0102030405060708);
  }
  Word IX = 0x0102030405060708;
  EXPECT_TRUE(reverse_bytes(IX, 8).ok());
  EXPECT_EQ(IX, 0x0807060504030201);
}

TEST(ReadPair, UnitZeroAndABadDensityAreFaults) {
  ListingCapture listing;
  std::vector<Word> buf(16, -1);
  Word K = 99, LEN = 99;
  EXPECT_EQ(read_pair(0, buf, 16, K, LEN).fault(), Fault::no_unit);
  EXPECT_EQ(K, 99);

  RecordFile f(12, RecordBytes().label(label("GRID", 6, "TEMP", 1000, 2, 1, 0, 40)).record({1, 2}).bytes());
  // The buffer is shorter than a label: the fault's label is the one read, all 8 words.
  std::vector<Word> small(5, -1);
  const Status s = read_pair(12, small, 5, K, LEN);
  ASSERT_EQ(s.fault(), Fault::bad_density);
  ASSERT_EQ(s.label().size(), 8u);
  EXPECT_EQ(s.label()[DENSITY_WORD], 40);
  EXPECT_EQ(s.label()[LEVEL_WORD], 1000);
  EXPECT_TRUE(listing.lines().empty());
}

TEST(FindPair, APairBeyondTheBufferAndABadDensityAreFaults) {
  ListingCapture listing;
  RecordFile f(12, RecordBytes()
                       .label(label("GRID", 6, "TEMP", 1000, 4, 1, 0, 1))
                       .record({1, 2, 3, 4})
                       .label(label("GRID", 7, "TEMP", 1000, 2, 1, 0, -50))
                       .record({1, 2})
                       .bytes());
  std::vector<Word> buf(8 + 4, -1);
  bool OK = true;
  const Status big = find_pair(12, -1, -1, -1, -1, buf, 3, OK);
  ASSERT_EQ(big.fault(), Fault::pair_too_large);
  EXPECT_FALSE(OK);
  EXPECT_EQ(big.label()[STEP_WORD], 6);
  EXPECT_EQ(recget_capacity(buf, 3), 3);
  EXPECT_EQ(std::vector<Word>(buf.begin() + 8, buf.end()), std::vector<Word>(4, -1));  // no data read

  Word LENGTH = 0;
  rdskip(12, LENGTH, OK);  // past the data record left unread
  const Status bad = find_pair(12, -1, -1, -1, -1, buf, 4, OK);
  ASSERT_EQ(bad.fault(), Fault::bad_density);
  EXPECT_EQ(bad.label()[DENSITY_WORD], -50);
  EXPECT_TRUE(listing.lines().empty());
}

// A disk that takes the listing's short lines but no whole block of records.
ssize_t full_disk(int fd, const void* buf, size_t count) {
  if (count < 4096) return ::write(fd, buf, count);
  errno = ENOSPC;
  return -1;
}

TEST(AppendPair, EachFailureIsAFaultAndTheBufferIsKept) {
  RecordFile f(12, "");
  auto bad = buffer(label("GRID", 6, "TEMP", 1000, 2, 1, 0, 33), {1, 2});
  const auto bad_before = bad;
  const Status s = append_pair(12, bad);
  EXPECT_EQ(s.fault(), Fault::bad_density);
  EXPECT_TRUE(std::ranges::equal(s.label(), std::span(bad).first(8)));
  EXPECT_EQ(bad, bad_before);

  auto shorter = buffer(label("GRID", 6, "TEMP", 1000, 3, 1, 0, 1), {1, 2});
  EXPECT_EQ(append_pair(12, shorter).fault(), Fault::label_not_written);
  auto text = buffer(label("CHAR", 6, "NOTE", 0, 1, 1, 0, 1), {0x4142434445464748});
  const auto text_before = text;
  EXPECT_EQ(append_pair(13, text).fault(), Fault::label_not_written);  // unit 13 holds no file
  EXPECT_EQ(text, text_before);  // the character words restored after the failed write
  EXPECT_EQ(f.bytes(), "");
}

// A failed data write leaves the unit failed: in a child, which reports the fault it got.
TEST(AppendPairDeathTest, AFailedDataWriteIsAFault) {
  RecordFile f(12, "");
  auto large = buffer(label("GRID", 6, "TEMP", 1000, 131072, 1, 0, 0), std::vector<Word>(131072, 5));
  EXPECT_EXIT(
      {
        syscalls().write = full_disk;
        _exit(append_pair(12, large).fault() == Fault::data_not_written ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace korvan
