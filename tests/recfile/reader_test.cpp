// The Reader: what it reads equals what getfld2 reads, bit for bit, over kinds and
// densities; the views of two-value and text kinds; damaged and foreign files as errors
// naming the file and the pair; every byte of a valid file flipped gives data or an error.
#include "recfile/reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <complex>
#include <cstdint>
#include <cstring>
#include <future>
#include <limits>
#include <string>
#include <vector>

#include "packing/field.h"
#include "platform/syscalls.h"
#include "platform/units.h"
#include "records/format.h"
#include "support/testkit.h"

namespace korvan::recfile {
namespace {

using testkit::RecordBytes;
using testkit::TempDir;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Every pair of `path` through getfld2 (the next pair each time) and through the Reader:
// labels and values agree bit for bit.
void expect_reads_as_getfld2(const std::string& path, std::size_t pairs) {
  auto reader = Reader::open(path);
  ASSERT_TRUE(reader.ok()) << reader.status().message();
  ASSERT_EQ(reader->size(), pairs);
  constexpr int UNIT = 31;
  ASSERT_EQ(unit_open(UNIT, path, Form::unformatted, OpenStatus::old), 0);
  std::vector<Word> IBUF(LABEL_WORDS + 200000);
  std::vector<double> G(200000);
  for (std::size_t i = 0; i < pairs; ++i) {
    SCOPED_TRACE("pair " + std::to_string(i));
    bool OK = false, FITS = false;
    getfld2(UNIT, G, -1, -1, -1, -1, IBUF, 200000, OK, FITS);
    ASSERT_TRUE(OK && FITS);
    const PairInfo& p = reader->pair(i);
    for (std::size_t w = 0; w < LABEL_WORDS; ++w) EXPECT_EQ(p.label.words[w], IBUF[w]) << "label word " << w + 1;
    std::vector<double> mine(static_cast<std::size_t>(p.values));
    ASSERT_TRUE(reader->read(i, mine).ok());
    for (std::size_t v = 0; v < mine.size(); ++v) ASSERT_EQ(bits(mine[v]), bits(G[v])) << "value " << v;
    std::vector<Word> words(static_cast<std::size_t>(p.data_words));
    ASSERT_TRUE(reader->read_words(i, words).ok());
    // The words as recget read them: recup2 then rewrites a negative zero of density 1 to 0.
    constexpr Word NEGATIVE_ZERO = std::bit_cast<Word>(-0.0);
    const bool ieee = p.label.density() == 1 || p.label.density() == -1;
    for (std::size_t w = 0; w < words.size(); ++w)
      ASSERT_EQ(ieee && words[w] == NEGATIVE_ZERO ? 0 : words[w], IBUF[LABEL_WORDS + w]) << "data word " << w;
  }
  unit_close(UNIT);
}

// A mixed file: text kinds, a two-value kind packed, a level written by a 32-bit writer,
// a negative density, and a density above what is written (read at any density to 32).
std::string mixed_file() {
  return RecordBytes()
      .label(testkit::label("LABL", 0, "INFO", 0, 0, 0, 0, 0))
      .text(std::string(80, 'i'))
      .label(testkit::label("GRID", 6, "TEMP", 4294967286, 2, 1, 0, 1))  // level -10
      .doubles({1.0, -0.0})
      .label(testkit::label("SPEC", 6, "VORT", 850, 3, 1, 2000, 4))
      .record({std::bit_cast<Word>(-1.0), std::bit_cast<Word>(3.0), std::bit_cast<Word>(2.5), 0x0001000200030004,
          0x0005000000000000})
      .label(testkit::label("CHAR", 6, "NOTE", 500, 1, 1, 0, 0))
      .text("RUN 4 OF")
      .label(testkit::label("GRID", 12, "TEMP", 10, 3, 2, 0, -32))
      .record({std::bit_cast<Word>(0.0), std::bit_cast<Word>(6.0), 0x0000000100000002, 0x0000000300000004,
          0x0000000500000006})
      .bytes();
}

TEST(Reader, ReadsWhatGetfld2Reads) {
  struct Case {
    const char* kind;
    int density;
    const char* dims[2];
    const char* word7;
  };
  const Case cases[] = {
      {"GRID", 0, {"10", "5"}, "0"},
      {"GRID", 1, {"10", "5"}, "0"},
      {"GRID", -1, {"7", "3"}, "0"},
      {"GRID", 2, {"10", "5"}, "0"},
      {"GRID", 3, {"9", "7"}, "0"},
      {"GRID", 4, {"33", "3"}, "0"},
      {"ZONL", 2, {"1", "64"}, "0"},
      {"SPEC", 1, {"6", "1"}, "3004"},
      {"SPEC", 2, {"21", "1"}, "5005"},
      {"SPEC", 4, {"21", "1"}, "5005"},
      {"FOUR", 2, {"6", "4"}, "0"},
      {"FOUR", 3, {"5", "3"}, "0"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " density " + std::to_string(c.density));
    const std::string path = dir.file(std::string(c.kind) + std::to_string(c.density));
    const auto r = testkit::run(testkit::tool_bin("sergen"), "sergen",
        {path, "--sets", "3", "--kind", c.kind, "--dims", c.dims[0], c.dims[1], "--word7", c.word7, "--density",
            std::to_string(c.density)},
        dir.path());
    ASSERT_EQ(r.exit_status, 0) << r.err;
    expect_reads_as_getfld2(path, 9);
  }
  const std::string mixed = dir.file("mixed");
  testkit::write_file(mixed, mixed_file());
  expect_reads_as_getfld2(mixed, 5);
}

TEST(Reader, ViewsOfTwoValueAndTextKinds) {
  TempDir dir;
  const std::string path = dir.file("mixed");
  testkit::write_file(path, mixed_file());
  auto reader = Reader::open(path);
  ASSERT_TRUE(reader.ok()) << reader.status().message();

  EXPECT_EQ(reader->pair(0).value_kind, ValueKind::text);
  std::string text;
  ASSERT_TRUE(reader->read_text(0, text).ok());
  EXPECT_EQ(text, std::string(80, 'i'));
  ASSERT_TRUE(reader->read_text(3, text).ok());
  EXPECT_EQ(text, "RUN 4 OF");
  EXPECT_EQ(reader->pair(3).label.name_text(), "NOTE");

  EXPECT_EQ(reader->pair(1).label.level(), -10);
  double grid[2];
  ASSERT_TRUE(reader->read(1, grid).ok());
  EXPECT_EQ(bits(grid[1]), 0u);  // a negative zero reads as 0

  // "SPEC" at density 4: value 1 whole (2.5); word 7 of 2000 sets the second value of the
  // first 2 pairs to 0.
  const PairInfo& spectral = reader->pair(2);
  EXPECT_EQ(spectral.value_kind, ValueKind::complex);
  ASSERT_EQ(spectral.values, 6);
  std::vector<double> flat(6);
  std::vector<std::complex<double>> pairs(3);
  ASSERT_TRUE(reader->read(2, flat).ok());
  ASSERT_TRUE(reader->read_complex(2, pairs).ok());
  EXPECT_EQ(pairs[0], std::complex<double>(2.5, 0.0));
  EXPECT_EQ(pairs[1].imag(), 0.0);
  EXPECT_NE(pairs[2].imag(), 0.0);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(bits(pairs[k].real()), bits(flat[2 * k]));
    EXPECT_EQ(bits(pairs[k].imag()), bits(flat[2 * k + 1]));
  }

  // The wrong view of a pair, or storage too small, is the caller's error.
  EXPECT_EQ(reader->read_complex(1, pairs).kind(), ErrorKind::argument);
  EXPECT_EQ(reader->read_text(1, text).kind(), ErrorKind::argument);
  EXPECT_EQ(reader->read(2, std::span<double>(flat).first(5)).kind(), ErrorKind::argument);
  const Status beyond = reader->read(5, flat);
  EXPECT_EQ(beyond.kind(), ErrorKind::argument);
  EXPECT_EQ(beyond.pair(), 5);
}

// A valid pair followed by the damage: the reason, the kind and the pair it names.
TEST(Reader, DamagedAndForeignFilesAreErrorsNamingFileAndPair) {
  const std::string good =
      RecordBytes().label(testkit::label("GRID", 6, "TEMP", 1, 2, 1, 0, 1)).doubles({1, 2}).bytes();
  const auto grid = [](Word density, Word w5 = 2) { return testkit::label("GRID", 6, "TEMP", 1, w5, 1, 0, density); };
  struct Case {
    const char* what;
    std::string bytes;
    std::int64_t pair;
    const char* reason;
  };
  const Case cases[] = {
      {"netCDF", std::string("CDF\x01\0\0\0\0\0\0\0\x0a", 12) + std::string(100, '\0'), 0, "not a record file"},
      {"text", "hello, this is text\n", 0, "not a record file"},
      {"a cut label marker", good + std::string(2, '\0'), 1, "inside the length marker"},
      {"a label without data", RecordBytes().raw(good).label(grid(1)).bytes(), 1, "data record of the label is due"},
      {"markers that differ", RecordBytes().raw(good).marker(64).raw(std::string(64, 'x')).marker(72).bytes(), 1,
          "markers differ"},
      {"a short label", RecordBytes().raw(good).record({1, 2, 3}).record({}).bytes(), 1, "shorter than a label"},
      {"a density of 33", RecordBytes().raw(good).label(grid(33)).doubles({1, 2}).bytes(), 1, "density"},
      {"a short data record", RecordBytes().raw(good).label(grid(1, 3)).doubles({1, 2}).bytes(), 1,
          "shorter than its label"},
      {"an overflowing count",
          RecordBytes().raw(good).label(testkit::label("GRID", 6, "TEMP", 1, INT64_MAX, 2, 0, 1)).doubles({1}).bytes(),
          1, "does not fit a word"},
      {"a data record past the end", RecordBytes().raw(good).label(grid(1)).marker(16).word(1).bytes(), 1,
          "runs past the end"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("damaged");
    testkit::write_file(path, c.bytes);
    const auto r = Reader::open(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().kind(), ErrorKind::format);
    EXPECT_EQ(r.status().pair(), c.pair);
    EXPECT_EQ(r.status().file(), path);
    EXPECT_NE(r.status().message().find(c.reason), std::string::npos) << r.status().message();
    EXPECT_EQ(r.status().message().rfind(path, 0), 0u) << r.status().message();
    // A survey keeps the pairs before the damage and gives the same error: the pair's own,
    // or the stop of the pass.
    const auto s = Reader::survey(path);
    ASSERT_TRUE(s.ok()) << s.status().message();
    const auto at = static_cast<std::size_t>(c.pair);
    const Status& why = at < s->size() ? s->problem(at) : s->stop();
    EXPECT_EQ(why.message(), r.status().message());
    double v[2];
    if (at < s->size()) {
      EXPECT_EQ(s->read(at, v).message(), r.status().message());
    }
    if (at > 0) {
      EXPECT_TRUE(s->read(0, v).ok());
    }
  }
  {
    // Past a pair passed over the survey goes on; a label whose data is missing is kept.
    const std::string path = dir.file("survey");
    testkit::write_file(
        path, RecordBytes().raw(good).label(grid(33)).doubles({1, 2}).raw(good).label(grid(1, 3)).bytes());
    const auto s = Reader::survey(path);
    ASSERT_TRUE(s.ok()) << s.status().message();
    ASSERT_EQ(s->size(), 3u);
    EXPECT_TRUE(s->problem(0).ok() && s->problem(2).ok());
    EXPECT_NE(s->problem(1).message().find("density"), std::string::npos);
    EXPECT_EQ(s->stop().pair(), 3);
    ASSERT_TRUE(s->stop_label().has_value());
    EXPECT_EQ(s->stop_label()->dim1(), 3);
    EXPECT_TRUE(s->stop_at_missing_data());
  }

  // A NaN extreme is found when the pair is read, not on open.
  const std::string nan = dir.file("nan");
  testkit::write_file(nan, RecordBytes()
                               .raw(good)
                               .label(grid(2))
                               .record({std::bit_cast<Word>(std::numeric_limits<double>::quiet_NaN()), 0, 0})
                               .bytes());
  auto r = Reader::open(nan);
  ASSERT_TRUE(r.ok()) << r.status().message();
  double values[2];
  const Status s = r->read(1, values);
  EXPECT_EQ(s.kind(), ErrorKind::format);
  EXPECT_EQ(s.pair(), 1);
  EXPECT_NE(s.message().find("NaN or infinite extreme"), std::string::npos);
  EXPECT_TRUE(r->read(0, values).ok());

  // The system's errors keep their errno.
  const auto missing = Reader::open(dir.file("missing"));
  EXPECT_EQ(missing.status().kind(), ErrorKind::system);
  EXPECT_EQ(missing.status().errnum(), ENOENT);
  EXPECT_EQ(Reader::open(dir.path()).status().kind(), ErrorKind::argument);

  // An empty file is a record file of no pairs.
  const std::string empty = dir.file("empty");
  testkit::write_file(empty, "");
  const auto e = Reader::open(empty);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->size(), 0u);
}

// A read the system fails, on open or on a later read: a system error keeping its errno.
TEST(Reader, FailedReadsAreSystemErrorsWithTheirErrno) {
  TempDir dir;
  const std::string path = dir.file("mixed");
  testkit::write_file(path, mixed_file());
  struct Restore {
    ~Restore() { reset_syscalls(); }
  } restore;
  const auto fail = [](int, void*, size_t, off_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  syscalls().pread = fail;
  const auto refused = Reader::open(path);
  EXPECT_EQ(refused.status().kind(), ErrorKind::system);
  EXPECT_EQ(refused.status().errnum(), EIO);
  EXPECT_EQ(refused.status().pair(), 0);
  EXPECT_NE(refused.status().message().find("Input/output error"), std::string::npos);
  reset_syscalls();

  auto r = Reader::open(path);
  ASSERT_TRUE(r.ok());
  syscalls().pread = fail;
  double values[2];
  const Status s = r->read(1, values);
  EXPECT_EQ(s.kind(), ErrorKind::system);
  EXPECT_EQ(s.errnum(), EIO);
  EXPECT_EQ(s.pair(), 1);
  std::string text;
  EXPECT_EQ(r->read_text(0, text).errnum(), EIO);
}

// Every byte of a valid file flipped: open and every read give data or an error.
TEST(Reader, EveryByteFlippedGivesDataOrAnError) {
  const std::string valid = mixed_file();
  TempDir dir;
  const std::string path = dir.file("flipped");
  std::size_t refused = 0;
  for (std::size_t at = 0; at < valid.size(); ++at) {
    std::string b = valid;
    b[at] = static_cast<char>(b[at] ^ 0x5a);
    testkit::write_file(path, b);
    auto r = Reader::open(path);
    if (!r.ok()) {
      ++refused;
      EXPECT_EQ(r.status().file(), path);
      continue;
    }
    for (std::size_t i = 0; i < r->size(); ++i) {
      std::vector<double> v(static_cast<std::size_t>(r->pair(i).values));
      (void)r->read(i, v);
      std::vector<Word> w(static_cast<std::size_t>(r->pair(i).data_words));
      EXPECT_TRUE(r->read_words(i, w).ok());
    }
  }
  EXPECT_GT(refused, 0u);
}

// What is not a regular file is refused at once, naming what it is: a FIFO without a
// writer neither holds the open nor the first read (each open runs under a time limit).
TEST(Reader, RefusesWhatIsNotARegularFileAtOnce) {
  TempDir dir;
  const std::string fifo = dir.file("fifo"), sock = dir.file("sock"), folder = dir.file("folder");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
  ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  const struct {
    std::string path;
    const char* what;
  } cases[] = {{fifo, "a FIFO"}, {sock, "a socket"}, {"/dev/null", "a character device"}, {folder, "a directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = std::async(std::launch::async, [&] { return Reader::open(c.path).status(); });
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the open waits";
    const Status st = opened.get();
    EXPECT_EQ(st.kind(), ErrorKind::argument);
    EXPECT_EQ(st.message(), c.path + ": not a regular file: " + c.what);
  }
  ::close(s);
}

}  // namespace
}  // namespace korvan::recfile
