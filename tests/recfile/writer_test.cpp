// The Writer: a file read and written back at density 1 is the same file; at 2 to 4 the
// bytes are putfld2's for the same values; a large field comes back exactly or within the
// codec's step; the target is replaced whole or left as it was.
#include "recfile/writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <complex>
#include <filesystem>
#include <string>
#include <vector>

#include "packing/field.h"
#include "platform/syscalls.h"
#include "platform/units.h"
#include "recfile/reader.h"
#include "records/format.h"
#include "support/testkit.h"

namespace korvan::recfile {
namespace {

using testkit::TempDir;

// Every pair of `from` written to `to` through the view its kind takes.
void copy_file(const std::string& from, const std::string& to) {
  auto r = Reader::open(from);
  ASSERT_TRUE(r.ok()) << r.status().message();
  auto w = Writer::create(to);
  ASSERT_TRUE(w.ok()) << w.status().message();
  for (std::size_t i = 0; i < r->size(); ++i) {
    const PairInfo& p = r->pair(i);
    const auto n = static_cast<std::size_t>(p.values);
    if (p.value_kind == ValueKind::text) {
      std::string text;
      ASSERT_TRUE(r->read_text(i, text).ok());
      ASSERT_TRUE(w->write_text(p.label, text).ok());
    } else if (p.value_kind == ValueKind::complex) {
      std::vector<std::complex<double>> v(n / 2);
      ASSERT_TRUE(r->read_complex(i, v).ok());
      ASSERT_TRUE(w->write_complex(p.label, v).ok());
    } else {
      std::vector<double> v(n);
      ASSERT_TRUE(r->read(i, v).ok());
      const Status s = w->write(p.label, v);
      ASSERT_TRUE(s.ok()) << s.message();
    }
  }
  ASSERT_TRUE(w->commit().ok());
}

TEST(Writer, ReadAndWrittenBackAtDensityOneIsTheSameFile) {
  TempDir dir;
  for (const char* kind : {"GRID", "SPEC", "FOUR"}) {
    SCOPED_TRACE(kind);
    const std::string in = dir.file("in"), out = dir.file("out");
    const auto r = testkit::run(
        testkit::tool_bin("sergen"), "sergen", {in, "--kind", kind, "--density", "1", "--word7", "3003"}, dir.path());
    ASSERT_EQ(r.exit_status, 0);
    copy_file(in, out);
    EXPECT_EQ(testkit::read_file(out), testkit::read_file(in));
  }
  // Text pairs too, at density 0 and 1.
  const std::string text = dir.file("text"), out = dir.file("out");
  testkit::write_file(text, testkit::RecordBytes()
                                .label(testkit::label("LABL", 0, "INFO", 0, 0, 0, 0, 0))
                                .text(std::string(80, 'i'))
                                .label(testkit::label("CHAR", 6, "NOTE", 500, 2, 1, 0, 1))
                                .text("RUN 4 OF 12 DAYS")
                                .bytes());
  copy_file(text, out);
  EXPECT_EQ(testkit::read_file(out), testkit::read_file(text));
}

// The values a series gives, packed by putfld2 on a unit and by the Writer.
TEST(Writer, PackedBytesArePutfld2sWithTheDensitysSignKept) {
  TempDir dir;
  std::vector<double> values(301);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::sin(0.1 * static_cast<double>(i)) * 250.0 + 3.0;
  for (Word density : {2, 3, 4, -2, 8}) {
    for (const char* kind : {"GRID", "SPEC"}) {
      SCOPED_TRACE(std::string(kind) + " density " + std::to_string(density));
      const Word w5 = std::string(kind) == "SPEC" ? 150 : 301;
      const Label label = Label::make(kind, 6, "TEMP", 500, w5, 1, 0, density);
      const std::size_t n = std::string(kind) == "SPEC" ? 300 : 301;
      const std::vector<double> field(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));

      const std::string by_putfld2 = dir.file("putfld2"), by_writer = dir.file("writer");
      ASSERT_EQ(unit_open(33, by_putfld2, Form::unformatted, OpenStatus::unknown), 0);
      std::vector<Word> IBUF(LABEL_WORDS + 400);
      std::copy(label.words.begin(), label.words.end(), IBUF.begin());
      std::vector<double> G = field;
      putfld2(33, G, IBUF, 400);
      ASSERT_TRUE(unit_close(33));

      auto w = Writer::create(by_writer);
      ASSERT_TRUE(w.ok());
      const Status s = w->write(label, field);
      if (density == 8) {  // above what is written: the caller's error, not a lowered density
        EXPECT_EQ(s.kind(), ErrorKind::argument);
        continue;
      }
      ASSERT_TRUE(s.ok()) << s.message();
      ASSERT_TRUE(w->commit().ok());
      // putfld2's bytes, but for word 8, whose sign the Writer keeps (putfld2 writes a
      // packed density positive): the label record's last word, big-endian.
      std::string expected = testkit::read_file(by_putfld2);
      for (int b = 0; b < 8; ++b)
        expected[4 + 56 + static_cast<std::size_t>(b)] =
            static_cast<char>(static_cast<std::uint64_t>(density) >> (56 - 8 * b));
      EXPECT_EQ(testkit::read_file(by_writer), expected);
      auto back = Reader::open(by_writer);
      ASSERT_TRUE(back.ok()) << back.status().message();
      EXPECT_EQ(back->pair(0).label.density(), density);
    }
  }
}

// A 0.25-degree grid: far beyond korvan's field, sized from the label alone.
TEST(Writer, LargeFieldBackExactlyOrWithinTheStep) {
  TempDir dir;
  constexpr Word NX = 1440, NY = 720;
  std::vector<double> field(static_cast<std::size_t>(NX * NY));
  for (std::size_t i = 0; i < field.size(); ++i)
    field[i] =
        280.0 + 30.0 * std::sin(static_cast<double>(i % NX) * 0.01) * std::cos(static_cast<double>(i / NX) * 0.02);
  const double lo = *std::min_element(field.begin(), field.end());
  const double hi = *std::max_element(field.begin(), field.end());
  for (Word density : {1, 2, 3, 4}) {
    SCOPED_TRACE("density " + std::to_string(density));
    const std::string path = dir.file("large");
    auto w = Writer::create(path);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->write(Label::make("GRID", 0, "TOPO", 0, NX, NY, 0, density), field).ok());
    ASSERT_TRUE(w->commit().ok());
    auto r = Reader::open(path);
    ASSERT_TRUE(r.ok()) << r.status().message();
    ASSERT_EQ(r->pair(0).values, NX * NY);
    std::vector<double> back(field.size());
    ASSERT_TRUE(r->read(0, back).ok());
    // A code of 64 / density bits (31 at most) spans the range in 2^bits - 1 steps.
    const double step =
        density == 1 ? 0.0 : (hi - lo) / (std::ldexp(1.0, static_cast<int>(std::min<Word>(64 / density, 31))) - 1);
    double worst = 0.0;
    for (std::size_t i = 0; i < field.size(); ++i) worst = std::max(worst, std::abs(back[i] - field[i]));
    if (density == 1) {
      EXPECT_EQ(worst, 0.0);
    } else {
      EXPECT_LE(worst, step);
      EXPECT_GT(worst, 0.0);
    }
  }
}

TEST(Writer, ReplacesTheTargetWholeOrLeavesIt) {
  TempDir dir;
  const std::string target = dir.file("target");
  testkit::write_file(target, "old");
  ::chmod(target.c_str(), 0640);
  const Label label = Label::make("GRID", 6, "TEMP", 1, 2, 1, 0, 1);
  const double values[2] = {1.0, 2.0};
  const auto entries = [&] {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      n += e.is_regular_file() && !e.is_symlink() ? 1 : 0;
    return n;
  };
  {
    auto w = Writer::create(target);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->write(label, values).ok());
    EXPECT_EQ(entries(), 2u);  // the unfinished file beside the target
  }
  EXPECT_EQ(testkit::read_file(target), "old");
  EXPECT_EQ(entries(), 1u);

  // A link is written through; the file it names is replaced and keeps its bits.
  const std::string link = dir.file("link");
  ASSERT_EQ(::symlink("target", link.c_str()), 0);
  auto w = Writer::create(link);
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE(w->write(label, values).ok());
  EXPECT_EQ(w->write(label, std::span<const double>(values, 1)).kind(), ErrorKind::argument);
  ASSERT_TRUE(w->commit().ok());
  EXPECT_EQ(w->write(label, values).kind(), ErrorKind::argument);  // no pairs after the commit
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  auto r = Reader::open(target);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), 1u);

  // A full disk: the write's errno, the target as it was, nothing left beside it.
  {
    struct Restore {
      ~Restore() { reset_syscalls(); }
    } restore;
    auto full = Writer::create(target);
    ASSERT_TRUE(full.ok());
    ASSERT_TRUE(full->write(label, values).ok());
    syscalls().write = [](int, const void*, size_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    };
    const Status s = full->commit();
    EXPECT_EQ(s.kind(), ErrorKind::system);
    EXPECT_EQ(s.errnum(), ENOSPC);
    EXPECT_EQ(full->write(label, values).errnum(), ENOSPC);  // every later call repeats it
  }
  EXPECT_EQ(Reader::open(target)->size(), 1u);
  EXPECT_EQ(entries(), 1u);

  // No directory to write in: a system error with its errno.
  const auto nowhere = Writer::create(dir.file("no/such/dir"));
  EXPECT_EQ(nowhere.status().kind(), ErrorKind::system);
  EXPECT_EQ(nowhere.status().errnum(), ENOENT);
}

// A NaN or an infinity can be written as it is at densities 0 and 1, never packed at 2 to 4:
// the packed record would hold extremes that no reader takes.
TEST(Writer, NonFiniteValuesArePackedNever) {
  TempDir dir;
  const std::string path = dir.file("out.rec");
  auto w = Writer::create(path);
  ASSERT_TRUE(w.ok());
  for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    const double values[2] = {1.0, bad};
    for (const Word density : {0, 1})
      EXPECT_TRUE(w->write(Label::make("GRID", 6, "TEMP", 1, 2, 1, 0, density), values).ok());
    for (const Word density : {2, 3, 4, -2})
      EXPECT_EQ(w->write(Label::make("GRID", 6, "TEMP", 1, 2, 1, 0, density), values).kind(), ErrorKind::argument)
          << density << " " << bad;
  }
  ASSERT_TRUE(w->commit().ok());
  auto r = Reader::open(path);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), 6u);
}

}  // namespace
}  // namespace korvan::recfile
