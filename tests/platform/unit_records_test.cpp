// Binary records on a unit: their framing on disk, partial reads, and damaged files read
// record by record.
#include <string>
#include <vector>

#include "tests/platform/unit_fixture.h"

namespace korvan {
namespace {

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

}  // namespace
}  // namespace korvan
