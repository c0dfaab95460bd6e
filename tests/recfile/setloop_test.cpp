// The set loop over a scripted source and a recording sink: which records reach the sink in
// which order, how many sets are counted, and which status ends the loop where the series
// ends early, is damaged or changes shape.
#include "recfile/setloop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/layout.h"
#include "format/match.h"

namespace korvan {
namespace {

// A pair of the script: its label, or damage that stops a search there.
struct Scripted {
  Label label;
  bool damaged = false;
  bool refused = false;  // the source reports its own error here
};

Scripted pair(const char* name, Word step, Word level, Word dim1 = 2) {
  return {Label::make("GRID", step, name, level, dim1, 1, 0, 1)};
}

// Searches the script as recget searches a file: from where the last search stopped,
// passing over what does not match. The data words are left as the buffer holds them.
class ScriptSource final : public SumSource {
 public:
  explicit ScriptSource(std::vector<Scripted> pairs) : pairs_(std::move(pairs)) {}
  Found find(std::span<Word> buffer, Word KIND, Word NAME, Word LEVEL, int status, Status& error) override {
    for (; pos_ < pairs_.size(); ++pos_) {
      const Scripted& p = pairs_[pos_];
      at_ = static_cast<std::int64_t>(pos_);
      if (p.damaged) return Found::damaged;
      if (p.refused) {
        error = Status::format_error("in", at_, "unreadable").with_run_status(status);
        return Found::damaged;
      }
      if (!label_matches(p.label.words, KIND, -1, NAME, LEVEL)) continue;
      std::copy(p.label.words.begin(), p.label.words.end(), buffer.begin());
      ++pos_;
      return Found::pair;
    }
    at_ = static_cast<std::int64_t>(pos_);
    return Found::end;
  }
  std::int64_t pair() const override { return at_; }

 private:
  std::vector<Scripted> pairs_;
  std::size_t pos_ = 0;
  std::int64_t at_ = NO_PAIR;
};

// Records each call as "copy L", "add L" (L the level's index, from the part's place in AVG)
// or "drain".
class RecordingSink final : public SumSink {
 public:
  explicit RecordingSink(std::span<double> AVG) : AVG_(AVG) {}
  std::span<Word> buffer() override { return buffer_; }
  Status copy(std::span<double> part) override { return note("copy", part); }
  Status add(std::span<double> sum) override { return note("add", sum); }
  Status drain() override {
    calls.push_back("drain");
    return {};
  }
  std::vector<std::string> calls;

 private:
  Status note(const char* what, std::span<double> part) {
    calls.push_back(std::string(what) + " " + std::to_string((part.data() - AVG_.data()) / 2));
    return {};
  }
  std::span<double> AVG_;
  std::vector<Word> buffer_ = std::vector<Word>(LABEL_WORDS + MAXX, 0);
};

TEST(SetLoop, RecordsReachTheSinkInOrderAndEachEndHasItsStatus) {
  struct Case {
    const char* what;
    std::vector<Scripted> pairs;
    int status;  // 0: the loop ended normally
    Word sets;
    std::vector<std::string> calls;
    std::int64_t pair = NO_PAIR;
    const char* reason = nullptr;
  };
  const Scripted damage{{}, true};
  const Scripted unreadable{{}, false, true};
  const Case cases[] = {
      {"three whole sets",
          {pair("TEMP", 6, 1), pair("TEMP", 6, 2), pair("TEMP", 12, 1), pair("TEMP", 12, 2), pair("TEMP", 18, 1),
              pair("TEMP", 18, 2)},
          0, 3, {"copy 0", "copy 1", "add 0", "add 1", "add 0", "add 1", "drain"}},
      {"other names passed over",
          {pair("TEMP", 6, 1), pair("HUMI", 6, 1), pair("TEMP", 6, 2), pair("HUMI", 12, 1), pair("TEMP", 12, 1),
              pair("TEMP", 12, 2), pair("HUMI", 18, 2)},
          0, 2, {"copy 0", "copy 1", "add 0", "add 1", "drain"}},
      {"a later set ends after its first level", {pair("TEMP", 6, 1), pair("TEMP", 6, 2), pair("TEMP", 12, 1)},
          SUM_INPUT_ERROR, 1, {"copy 0", "copy 1", "add 0"}, 3, "0..KORVAN INPUT ERROR - NAME,L=  TEMP    2"},
      {"damage where a later set starts", {pair("TEMP", 6, 1), pair("TEMP", 6, 2), damage}, SUM_INPUT_ERROR, 1,
          {"copy 0", "copy 1"}, 2, "0..KORVAN INPUT ERROR - NAME,L=  TEMP    1"},
      {"a first set cut short", {pair("TEMP", 6, 1)}, SUM_FIRST_SET_SHORT, 0, {"copy 0"}, 1},
      {"a later record of another shape",
          {pair("TEMP", 6, 1), pair("TEMP", 6, 2), pair("TEMP", 12, 1), pair("TEMP", 12, 2, 3)}, SUM_SHAPE, 1,
          {"copy 0", "copy 1", "add 0"}, 3},
      {"the source's own error, with the status of its set",
          {pair("TEMP", 6, 1), pair("TEMP", 6, 2), pair("TEMP", 12, 1), unreadable}, SUM_INPUT_ERROR, 1,
          {"copy 0", "copy 1", "add 0"}, 3, "unreadable"},
  };
  const std::vector<Word> levels{1, 2};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> AVG(4);
    ScriptSource source(c.pairs);
    RecordingSink sink(AVG);
    const SumSeries series{"in", levels, pair("TEMP", 6, 1).label, 2};
    Word sets = -1;
    const Status s = sum_sets(source, sink, series, AVG, sets);
    EXPECT_EQ(s.run_status(), c.status) << s.message();
    EXPECT_EQ(sets, c.sets);
    EXPECT_EQ(sink.calls, c.calls);
    if (c.status != 0) {
      EXPECT_EQ(s.pair(), c.pair);
      if (c.reason) {
        EXPECT_EQ(s.reason(), c.reason);
      }
    }
  }
}

}  // namespace
}  // namespace korvan
