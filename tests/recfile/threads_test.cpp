// Two threads on one Reader and on two files at once, and the time sum on several threads
// (run under ThreadSanitizer too): each gives what one thread alone gives, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "recfile/reader.h"
#include "recfile/timesum.h"
#include "recfile/writer.h"
#include "support/testkit.h"

namespace korvan::recfile {
namespace {

// The bits of every value of every pair, read on the calling thread.
std::vector<std::uint64_t> all_bits(const Reader& r) {
  std::vector<std::uint64_t> out;
  std::vector<double> v;
  for (std::size_t i = 0; i < r.size(); ++i) {
    v.resize(static_cast<std::size_t>(r.pair(i).values));
    if (!r.read(i, v).ok()) return {};
    for (double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
  }
  return out;
}

std::string series(const testkit::TempDir& dir, const char* name, const char* density) {
  const std::string path = dir.file(name);
  const auto r = testkit::run(testkit::tool_bin("sergen"), "sergen",
      {path, "--sets", "6", "--levels", "4", "--dims", "64", "32", "--density", density}, dir.path());
  EXPECT_EQ(r.exit_status, 0);
  return path;
}

TEST(RecfileThreads, TwoThreadsOnOneReaderAndOnTwoFiles) {
  testkit::TempDir dir;
  const std::string a = series(dir, "a", "2"), b = series(dir, "b", "1");
  auto ra = Reader::open(a);
  auto rb = Reader::open(b);
  ASSERT_TRUE(ra.ok() && rb.ok());
  const auto expect_a = all_bits(*ra), expect_b = all_bits(*rb);
  ASSERT_FALSE(expect_a.empty());

  std::vector<std::uint64_t> got[4];
  {
    std::jthread t0([&] { got[0] = all_bits(*ra); });
    std::jthread t1([&] { got[1] = all_bits(*ra); });
    std::jthread t2([&] { got[2] = all_bits(*rb); });
    std::jthread t3([&] {
      // A Reader and a Writer of its own, opened on this thread.
      auto own = Reader::open(b);
      if (!own.ok()) return;
      got[3] = all_bits(*own);
      auto w = Writer::create(dir.file("copy"));
      std::vector<double> v;
      for (std::size_t i = 0; w.ok() && i < own->size(); ++i) {
        v.resize(static_cast<std::size_t>(own->pair(i).values));
        if (!own->read(i, v).ok() || !w->write(own->pair(i).label, v).ok()) return;
      }
      if (w.ok()) (void)w->commit();
    });
  }
  EXPECT_EQ(got[0], expect_a);
  EXPECT_EQ(got[1], expect_a);
  EXPECT_EQ(got[2], expect_b);
  EXPECT_EQ(got[3], expect_b);
  EXPECT_EQ(testkit::read_file(dir.file("copy")), testkit::read_file(b));
}

// Every thread count gives korvan's bytes: sets of fewer levels than the records in flight,
// and of more (so that the records in flight reach into the next set), at densities 1 to 4.
TEST(RecfileThreads, TimeSumOnThreadsGivesKorvansBytes) {
  testkit::TempDir dir;
  struct Case {
    const char* levels;
    const char* density;
  };
  for (const Case c : {Case{"3", "1"}, Case{"3", "2"}, Case{"40", "1"}, Case{"40", "4"}, Case{"33", "3"}}) {
    const std::string in = dir.file("in");
    const auto made = testkit::run(testkit::tool_bin("sergen"), "sergen",
        {in, "--sets", "5", "--levels", c.levels, "--dims", "12", "7", "--density", c.density}, dir.path());
    ASSERT_EQ(made.exit_status, 0);
    const auto r = testkit::run(testkit::korvan_bin(), "korvan", {in, dir.file("korvan")}, dir.path());
    const std::string expected = testkit::read_file(dir.file("korvan"));
    ASSERT_FALSE(expected.empty()) << r.out;
    for (int threads : {1, 2, 4, 0}) {
      const auto sum = timesum(in, dir.file("api"), TimeSumOptions{false, threads});
      ASSERT_TRUE(sum.ok()) << sum.status().message();
      EXPECT_EQ(sum->sets, 5);
      EXPECT_EQ(testkit::read_file(dir.file("api")), expected)
          << c.levels << " levels, density " << c.density << ", " << threads << " threads";
    }
  }
}

// A series refused in a later set: on threads the same refusal as on one, and no output.
TEST(RecfileThreads, TimeSumOnThreadsRefusesAsOnOne) {
  testkit::TempDir dir;
  const std::string whole = dir.file("whole");
  const auto made = testkit::run(testkit::tool_bin("sergen"), "sergen",
      {whole, "--sets", "4", "--levels", "40", "--dims", "6", "5", "--density", "2"}, dir.path());
  ASSERT_EQ(made.exit_status, 0);
  auto reader = Reader::open(whole);
  ASSERT_TRUE(reader.ok());
  // The file without its last pair: the last set lacks a level.
  const std::string bytes = testkit::read_file(whole);
  testkit::write_file(dir.file("cut"), bytes.substr(0, reader->pair(reader->size() - 1).offset));
  const auto one = timesum(dir.file("cut"), dir.file("out1"), TimeSumOptions{false, 1});
  ASSERT_FALSE(one.ok());
  for (int threads : {2, 4}) {
    const auto many = timesum(dir.file("cut"), dir.file("out"), TimeSumOptions{false, threads});
    ASSERT_FALSE(many.ok());
    EXPECT_EQ(many.status().run_status(), one.status().run_status());
    EXPECT_EQ(many.status().message(), one.status().message());
    EXPECT_FALSE(testkit::file_exists(dir.file("out")));
  }
}

}  // namespace
}  // namespace korvan::recfile
