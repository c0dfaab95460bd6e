// Two threads on one Reader and on two files at once (run under ThreadSanitizer too): each
// reads what one thread alone reads, bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "recfile/reader.h"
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

}  // namespace
}  // namespace korvan::recfile
