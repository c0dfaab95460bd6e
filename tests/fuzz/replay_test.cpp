// Replays the fuzz inputs kept in the tree through the fuzz targets' own entry functions:
// every regression input (a crash found and fixed) and every seed. Each must end the way
// korvan ends a run (a status banner's exit status, the abnormal end, or no end at all),
// never by a crash; under the sanitizer build a memory or undefined-behaviour fault fails
// the test too. Every regression input is pinned to the status it must end with.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/entries.h"
#include "support/testkit.h"

namespace korvan::fuzz {
namespace {

using Entry = int (*)(const std::uint8_t*, std::size_t);

std::vector<std::filesystem::path> inputs(const std::string& kind, const std::string& target) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = std::filesystem::path(KORVAN_SOURCE_DIR) / "tests/fuzz" / kind / target;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The status each regression input must end with, by target and file name. A new input of
// tests/fuzz/regressions that is not in this table fails the replay until it is pinned.
struct Pinned {
  std::string_view target, name;
  int status;
};
constexpr Pinned REGRESSIONS[] = {
    {"nc_reader", "no-steps-huge-levels", 0},
    // The run's series and progress line outlive a run ended by an abort (leaked before).
    {"korvan_run", "run-state-left-by-an-abort", 134},
};

const Pinned* pinned(const std::string& target, const std::string& name) {
  const auto* p = std::find_if(std::begin(REGRESSIONS), std::end(REGRESSIONS),
      [&](const Pinned& r) { return r.target == target && r.name == name; });
  return p == std::end(REGRESSIONS) ? nullptr : p;
}

// `seed_status` gives the status a seed must end with (NOT_ENDED: any clean end).
void replay(const std::string& target, Entry entry, std::size_t min_seeds,
    int (*seed_status)(const std::string& name) = nullptr) {
  std::size_t seeds = 0;
  std::size_t regressions = 0;
  for (const char* kind : {"regressions", "corpus"}) {
    for (const auto& file : inputs(kind, target)) {
      SCOPED_TRACE(file.string());
      const std::string bytes = testkit::read_file(file.string());
      const int status = entry(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      EXPECT_TRUE(status == NOT_ENDED || status == 0 || status == 134) << "exit status " << status;
      if (std::string(kind) == "regressions") {
        ++regressions;
        const Pinned* p = pinned(target, file.filename().string());
        if (p == nullptr) {
          ADD_FAILURE() << "no status is pinned for this regression input (REGRESSIONS)";
        } else {
          EXPECT_EQ(status, p->status);
        }
      } else {
        ++seeds;
        if (seed_status) {
          EXPECT_EQ(status, seed_status(file.filename().string()));
        }
      }
    }
  }
  EXPECT_GE(seeds, min_seeds) << "the seed corpus of " << target << " is missing";
  // Every pinned input of the target is still there to be replayed.
  const auto expected = std::count_if(
      std::begin(REGRESSIONS), std::end(REGRESSIONS), [&](const Pinned& r) { return r.target == target; });
  EXPECT_EQ(regressions, static_cast<std::size_t>(expected)) << "regression inputs of " << target;
}

TEST(FuzzReplay, RecordReader) { replay("record_reader", record_reader, 5); }
// The record-file API returns its errors: no input ends the run, its own nor those of the
// other record readers.
TEST(FuzzReplay, RecfileReader) {
  for (const char* kind : {"regressions", "corpus"}) {
    std::vector<std::filesystem::path> files;
    for (const char* target : {"recfile_reader", "record_reader", "korvan_run"}) {
      const auto more = inputs(kind, target);
      files.insert(files.end(), more.begin(), more.end());
    }
    for (const auto& file : files) {
      SCOPED_TRACE(file.string());
      const std::string bytes = testkit::read_file(file.string());
      EXPECT_EQ(recfile_reader(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), NOT_ENDED);
    }
  }
  EXPECT_GE(inputs("corpus", "recfile_reader").size(), 5u) << "the seed corpus of recfile_reader is missing";
}
TEST(FuzzReplay, Codecs) { replay("codecs", codecs, 5); }
// The seeds of the whole run are valid series: each ends normally but the empty file (-2).
// This also shows that the in-process run really is korvan's.
TEST(FuzzReplay, KorvanRun) {
  replay("korvan_run", korvan_run, 5, [](const std::string& name) { return name == "empty" ? 134 : 0; });
}
#if defined(KORVAN_REPLAY_NC_READER)
// The reader never ends the run: every input returns 0.
TEST(FuzzReplay, NcReader) {
  replay("nc_reader", nc_reader, 5, [](const std::string&) { return 0; });
}
#endif

}  // namespace
}  // namespace korvan::fuzz
