// Record output: the bytes recput and wrtbuf write, the caller's buffer kept, and the ends
// of the run on a bad density or a buffer shorter than its label.
#include "records/output.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/syscalls.h"
#include "platform/units.h"
#include "records/input.h"
#include "records/label.h"
#include "records/record_file.h"
#include "records/search.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using testkit::buffer;
using testkit::hex;
using testkit::label;
using testkit::RecordBytes;
using testkit::RecordFile;

using testkit::bits;

// The 96-byte example pair: GRID, step 6, TEMP, level 1000, 2 x 1 values at density 1.
const char* EXAMPLE_HEX =
    "00 00 00 40 "
    "47 52 49 44 20 20 20 20 00 00 00 00 00 00 00 06 54 45 4D 50 20 20 20 20 "
    "00 00 00 00 00 00 03 E8 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 01 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 "
    "00 00 00 40 "
    "00 00 00 10 3F F0 00 00 00 00 00 00 C0 04 00 00 00 00 00 00 00 00 00 10";

// The expected size adds up from the markers: a label record is 4 + 64 + 4 = 72 bytes and two data
// words make 4 + 16 + 4 = 24, together 96.
TEST(Recput, TheExamplePairByteForByteAndBack) {
  RecordFile f(12, "");
  const auto grid = label("GRID", 6, "TEMP", 1000, 2, 1, 0, 1);
  auto buf = buffer(grid, {bits(1.0), bits(-2.5)}, 3);  // spare words are not written
  // Word 10 is the first spare word, after 8 label and 2 data words. A value other than zero there
  // shows up in the file if recput writes too far, and in the comparison with `before` if it
  // clears the tail.
  buf[10] = 12345;
  const auto before = buf;
  recput(12, buf);
  EXPECT_EQ(buf, before);
  const std::string bytes = f.bytes();
  EXPECT_EQ(bytes.size(), 96u);
  EXPECT_EQ(hex(bytes), EXAMPLE_HEX);

  // The fill of -7 makes a word that recget leaves unset differ from the written pair.
  std::vector<Word> got(8 + 2, -7);
  bool OK = false;
  // The unit stands behind the pair just written, so the negative unit number is needed to rewind
  // before the search.
  recget(-12, -1, -1, -1, -1, got, 2, OK);
  ASSERT_TRUE(OK);
  EXPECT_EQ(got, std::vector<Word>(before.begin(), before.begin() + 10));

  std::vector<Word> again(8 + 2, -7);
  Word K = 0, LEN = 0;
  // recget has read past the pair, and fbuffin reads from where the unit stands, so the rewind has
  // to come first.
  unit_rewind(12);
  fbuffin(12, again, 10, K, LEN);
  // K is -2 here, where the file holds one pair, and -1 in the next test, where a second pair
  // follows the one read. LEN counts label and data together: 8 + 2 = 10.
  EXPECT_EQ(K, -2);
  EXPECT_EQ(LEN, 10);
  EXPECT_EQ(again, got);
}

TEST(Recput, TextRecordsInReadingOrderAndBufferRestored) {
  RecordFile f(12, "");
  Word chars[2];
  // Exactly 16 characters, blanks included, fill the two words in memory order. The expected bytes
  // below come from the 11-character text, which RecordBytes::text pads to the same 16.
  std::memcpy(chars, "RUN 4 OF 12     ", 16);
  auto note = buffer(label("CHAR", 1, "NOTE", 0, 2, 1, 0, 0), {chars[0], chars[1]});
  const auto before = note;
  recput(12, note);
  EXPECT_EQ(note, before);
  EXPECT_EQ(f.bytes(), RecordBytes().label(label("CHAR", 1, "NOTE", 0, 2, 1, 0, 0)).text("RUN 4 OF 12").bytes());
  const std::string text = "RUN 4 OF 12     0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ!?";
  std::vector<Word> words(10);
  std::memcpy(words.data(), text.data(), 80);
  // Both dimensions of this label are 0, yet ten data words are expected in the file: the length
  // of a LABL record does not come from its dimensions. The five spare words must stay out of it.
  auto labl = buffer(label("LABL", 1, "INFO", 0, 0, 0, 0, 0), words, 5);
  const auto labl_before = labl;
  recput(12, labl);
  EXPECT_EQ(labl, labl_before);
  const std::string bytes = f.bytes();
  // The note takes 72 + 24 = 96 bytes, the second label 72, and its 80 characters with two markers
  // 88.
  ASSERT_EQ(bytes.size(), 96u + 72u + 88u);
  EXPECT_EQ(bytes.substr(96 + 72), RecordBytes().text(text).bytes());

  // Read back through both readers: the same words as written.
  std::vector<Word> got(18, 0);
  bool OK = false;
  recget(-12, nc4to8("LABL"), -1, 0, -1, got, 10, OK);
  ASSERT_TRUE(OK);
  EXPECT_EQ(got, std::vector<Word>(labl.begin(), labl.begin() + 18));
  Word K = 0, LEN = 0;
  unit_rewind(12);
  fbuffin(12, got, 18, K, LEN);
  EXPECT_EQ(K, -1);
  EXPECT_EQ(LEN, 10);
  // `got` still holds words of the longer LABL pair behind the first ten, so the comparison stops
  // at LEN.
  EXPECT_EQ(std::vector<Word>(got.begin(), got.begin() + 10), std::vector<Word>(note.begin(), note.end()));
}

// 0 x 7 values need no data words, but the data record is still written as two zero markers, which
// keeps labels and data records alternating. The level is at byte 28, after the 4-byte marker and
// three 8-byte words, and goes out without the correction that recget applies when reading.
TEST(Recput, NoValuesGiveAnEmptyDataRecordAndLevelsAreWrittenAsTheyAre) {
  RecordFile f(12, "");
  auto empty = buffer(label("GRID", 1, "TEMP", 4294967295, 0, 7, 0, 1), {}, 4);
  recput(12, empty);
  const std::string bytes = f.bytes();
  ASSERT_EQ(bytes.size(), 72u + 8u);
  EXPECT_EQ(hex(bytes.substr(28, 8)), "00 00 00 00 FF FF FF FF");
  EXPECT_EQ(hex(bytes.substr(72)), "00 00 00 00 00 00 00 00");
}

// A negative count is taken as zero and still writes an empty record with OK true. A count of 4
// against 3 words sets OK false and adds no bytes, so two records are left in the file.
TEST(Wrtbuf, WritesTheGivenWordsAndRefusesMoreThanTheBuffer) {
  RecordFile f(12, "");
  const Word words[3] = {1, -2, 3};
  bool OK = false;
  wrtbuf(12, words, 2, OK);
  EXPECT_TRUE(OK);
  wrtbuf(12, words, -4, OK);
  EXPECT_TRUE(OK);
  wrtbuf(12, words, 4, OK);
  EXPECT_FALSE(OK);
  EXPECT_EQ(f.bytes(), RecordBytes().record({1, -2}).record({}).bytes());
}

TEST(RecputDeathTest, DensityOutOfRangeWritesNothing) {
  testkit::ListingCapture listing;
  RecordFile f(12, "");
  auto bad = buffer(label("GRID", 6, "TEMP", 1000, 2, 1, 0, 33), {1, 2});
  // EXPECT_EXIT runs the call in a child process. The parent survives the abort and can then read
  // the record file and the listing that the child wrote to.
  EXPECT_EXIT(recput(12, bad), ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(f.bytes(), "");
  EXPECT_EQ(listing.lines().at(0), " GRID         6  TEMP  1000     2     1     0    33");
}

TEST(RecputDeathTest, BufferShorterThanItsLabelWritesNothing) {
  testkit::ListingCapture listing;
  RecordFile f(12, "");
  // INT64_MAX x 2 does not fit a Word. The size check has to catch this before the product is
  // compared with the two words present, or a wrapped result could pass as small.
  auto overflow = buffer(label("GRID", 6, "TEMP", 1000, INT64_MAX, 2, 0, 1), {1, 2});
  EXPECT_EXIT(recput(12, overflow), ::testing::KilledBySignal(SIGABRT), "");
  // A 3 x 1 grid at density 1 needs three data words and the buffer has two.
  auto shorter = buffer(label("GRID", 6, "TEMP", 1000, 3, 1, 0, 1), {1, 2});
  EXPECT_EXIT(recput(12, shorter), ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_EQ(f.bytes(), "");
  const auto lines = listing.lines();
  // One banner from each child, in the order of the two calls.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 24), "0********  END  RECPUT  ");
  EXPECT_EQ(lines[1].substr(96), "      -1");
}

// A disk that takes the listing's short lines but no whole block of records.
ssize_t full_disk(int fd, const void* buf, size_t count) {
  if (count < 4096) return ::write(fd, buf, count);
  // The system's text for this errno is what the listing line checked below ends with.
  errno = ENOSPC;
  return -1;
}

TEST(RecputDeathTest, FailedWritesEndTheRun) {
  testkit::ListingCapture listing;
  auto small = buffer(label("GRID", 6, "TEMP", 1000, 1, 1, 0, 1), {1});
  // Unit 13 holds no file: the label record cannot be written.
  EXPECT_EXIT(recput(13, small), ::testing::KilledBySignal(SIGABRT), "");
  // A data record larger than the unit's block reaches the full disk within the call.
  RecordFile f(12, "");
  // 131072 words are 1048576 bytes, far above the 4096 from which full_disk refuses a write.
  auto large = buffer(label("GRID", 6, "TEMP", 1000, 131072, 1, 0, 0), std::vector<Word>(131072, 5));
  // The write function is replaced inside the death test statement, hence in the child alone. The
  // parent goes on with the real one.
  EXPECT_EXIT(
      {
        syscalls().write = full_disk;
        recput(12, large);
      },
      ::testing::KilledBySignal(SIGABRT), "");
  // The record file's failure stands on the listing before the banner.
  const auto lines = listing.lines();
  // The first line comes from the call on unit 13, the other two from the full disk. The number at
  // column 96 tells the failing record: -1 for the label, -2 for the data.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 24), "0********  END  RECPUT  ");
  EXPECT_EQ(lines[0].substr(96), "      -1");
  EXPECT_EQ(lines[1], "0** " + f.path() + " (unit 12): cannot write: No space left on device");
  EXPECT_EQ(lines[2].substr(0, 24), "0********  END  RECPUT  ");
  EXPECT_EQ(lines[2].substr(96), "      -2");
}

}  // namespace
}  // namespace korvan
