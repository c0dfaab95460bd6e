// The series time sum: the plan over the concatenated index of the inputs (korvan's level scan
// and search, on labels alone), and a part's sum (korvan's unpacking, addition in set order
// and packing under the label just read) written at the places the plan gives.
#include "recfile/series.h"

#include <algorithm>
#include <atomic>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "format/firstset.h"
#include "format/labellines.h"
#include "format/layout.h"
#include "format/match.h"
#include "format/measure.h"
#include "packing/core.h"
#include "platform/framing.h"
#include "platform/listing.h"
#include "platform/positioned.h"
#include "recfile/scan.h"
#include "recfile/setloop.h"

namespace korvan::recfile {

namespace {

constexpr const char* COUNTS_DIFFER = "the series needs one output for each input";
constexpr const char* NO_INPUT = "a series of no files";
constexpr const char* TWO_OUTPUTS = "two outputs are one file: ";
constexpr const char* CUT_SET = " (the set is cut at the end of the file)";
constexpr const char* NO_RECORD = " (no record of the series in the file)";
constexpr const char* LENGTH_DIFFERS = "the written pair's length differs from the planned one";
constexpr const char* WRITE_FAILED = "write failed";

// korvan's accumulator and record buffer sizes (records/format.h).
constexpr Word CAPACITY = MAXX;
// Bytes of a pair's framing and label record: 4 markers, 8 label words.
constexpr std::uint64_t PAIR_FRAME_BYTES = 4 * 4 + LABEL_WORDS * 8;
// A part's pairs go out in blocks of about this size.
constexpr std::size_t BLOCK_BYTES = std::size_t{4} << 20;
// Inputs indexed at once.
constexpr std::size_t INDEXERS = 8;

// The match of a label against kind, name and level, any step (format/match.h).
bool matches(const Label& l, Word KIND, Word NAME, Word LEVEL) { return label_matches(l.words, KIND, -1, NAME, LEVEL); }

// The length of the pair korvan writes for a record read under `l`: the density lowered
// as recpk2 lowers it, text at 2 or more written at 1.
std::uint64_t written_bytes(const Label& l) {
  Label w = l;
  Word d = lowered_density(l.density());
  if (never_packed(l.kind()) && (d >= 2 || d <= -2)) d = d < 0 ? -1 : 1;
  w.words[DENSITY_WORD] = d;
  LabelMeasure m;
  if (!measure_label(w.words, m)) return PAIR_FRAME_BYTES;  // never: a lowered density is within 4
  return PAIR_FRAME_BYTES + 8 * static_cast<std::uint64_t>(m.data_words());
}

// The inputs' pairs as one index, as korvan reads their concatenation. Files are indexed as
// the reading reaches them (several at once, a file's pass over its labels being its own
// reads only) and let go once the reading has passed them: what is held is a few files'
// index, whatever the length of the series. A failure is met when the reading reaches its
// file; has() is then false and failed() says why.
class Joined {
 public:
  explicit Joined(const std::vector<std::string>& inputs)
      : inputs_(inputs), scans_(inputs.size()), first_(inputs.size() + 1, 0) {}

  bool has(std::size_t k) {
    while (k >= first_[loaded_] && loaded_ < inputs_.size() && failed_.ok()) index_next();
    return k < first_[loaded_];
  }
  const Status& failed() const { return failed_; }

  // For a pair has() said exists.
  std::int32_t file(std::size_t k) {
    if (k < first_[cur_] || k >= first_[cur_ + 1])
      cur_ = static_cast<std::size_t>(
                 std::upper_bound(first_.begin(), first_.begin() + static_cast<std::ptrdiff_t>(loaded_) + 1, k) -
                 first_.begin()) -
             1;
    return static_cast<std::int32_t>(cur_);
  }
  std::size_t index(std::size_t k) { return k - first_[static_cast<std::size_t>(file(k))]; }
  const ScannedPair& pair(std::size_t k) {
    const auto f = static_cast<std::size_t>(file(k));
    return scans_[f].pairs[k - first_[f]];
  }
  // Pairs of an indexed file.
  std::int64_t pairs_in(std::int32_t f) const {
    return static_cast<std::int64_t>(first_[static_cast<std::size_t>(f) + 1] - first_[static_cast<std::size_t>(f)]);
  }
  // The index of every file before the one holding pair k is let go.
  void release_before(std::size_t k) {
    while (released_ < loaded_ && first_[released_ + 1] <= k) {
      scans_[released_] = FileScan();
      ++released_;
    }
  }

 private:
  void index_next() {
    const std::size_t from = loaded_;
    const std::size_t to = std::min(inputs_.size(), from + INDEXERS);
    std::vector<Status> failed(to - from);
    std::atomic<std::size_t> next{from};
    auto index_files = [&] {
      for (std::size_t f; (f = next.fetch_add(1)) < to;) {
        Descriptor fd;
        std::uint64_t size = 0;
        const Status opened = open_record_file(inputs_[f], fd, size);
        if (!opened) {
          failed[f - from] =
              opened.kind() == ErrorKind::argument ? read_twice_refusal(inputs_[f]) : opened.with_run_status(-2);
          continue;
        }
        scans_[f] = scan_pairs(fd.get(), size, inputs_[f]);
        fd.reset();
        if (!scans_[f].stop.ok()) failed[f - from] = scans_[f].stop;
      }
    };
    std::vector<std::thread> indexers;
    for (std::size_t t = from + 1; t < to; ++t) indexers.emplace_back(index_files);
    index_files();
    for (auto& t : indexers) t.join();
    for (std::size_t f = from; f < to; ++f) {
      if (!failed[f - from].ok()) {
        failed_ = failed[f - from];
        return;
      }
      first_[f + 1] = first_[f] + scans_[f].pairs.size();
      loaded_ = f + 1;
    }
  }

  const std::vector<std::string>& inputs_;
  std::vector<FileScan> scans_;
  std::vector<std::size_t> first_;  // file f's first pair in the joined index, for f <= loaded_
  std::size_t loaded_ = 0;          // files indexed
  std::size_t released_ = 0;        // files let go
  std::size_t cur_ = 0;             // the file of the last pair asked for
  Status failed_;
};

enum class Found { pair, end, damaged, refused, failed };

// recget over the joined index: pairs that do not match are passed over unchecked, a
// matching one is checked as recget and lblchk check it.
class Search {
 public:
  Search(Joined& joined, const std::vector<std::string>& inputs) : joined_(joined), inputs_(inputs) {}

  Found next(Word KIND, Word NAME, Word LEVEL, std::size_t& found, Status& why) {
    joined_.release_before(pos_);
    while (joined_.has(pos_)) {
      const std::size_t k = pos_++;
      const ScannedPair& p = joined_.pair(k);
      if (!matches(p.info.label, KIND, NAME, LEVEL)) continue;
      if (refuse_label(k, p.info.label, why)) return Found::refused;
      if (p.check == LabelCheck::short_data) return Found::damaged;
      found = k;
      return Found::pair;
    }
    if (!joined_.failed().ok()) {
      why = joined_.failed();
      return Found::failed;
    }
    return Found::end;
  }

 private:
  bool refuse_label(std::size_t k, const Label& l, Status& why) {
    why = check_found_label(
        inputs_[static_cast<std::size_t>(joined_.file(k))], static_cast<std::int64_t>(joined_.index(k)), l);
    return !why.ok();
  }

  Joined& joined_;
  const std::vector<std::string>& inputs_;
  std::size_t pos_ = 0;
};

Status check_outputs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
  if (inputs.size() != outputs.size()) return Status::argument_error("", NO_PAIR, COUNTS_DIFFER);
  if (inputs.empty()) return Status::argument_error("", NO_PAIR, NO_INPUT);
  for (std::size_t j = 0; j < outputs.size(); ++j) {
    for (const std::string& in : inputs)
      if (same_file(in, outputs[j])) return shared_files_refusal(in);
    for (std::size_t o = 0; o < j; ++o)
      if (outputs[o] == outputs[j] || same_file(outputs[o], outputs[j]))
        return Status::argument_error(outputs[j], NO_PAIR, TWO_OUTPUTS + outputs[o]);
  }
  return Status();
}

}  // namespace

SeriesPart SeriesPlan::part(Word first, Word count) const {
  SeriesPart p;
  p.levels = levels;
  p.first = first;
  p.count = count;
  p.values = values;
  p.first_label = first_label;
  for (const SeriesRecord& r : records) {
    const Word level = r.position % levels;
    if (level >= first && level < first + count) p.records.push_back(r);
  }
  return p;
}

Result<SeriesPlan> plan_series(
    const std::vector<std::string>& inputs, const std::vector<std::string>& outputs, Word keep_first, Word keep_count) {
  if (Status s = check_outputs(inputs, outputs); !s) return s;
  Joined joined(inputs);
  auto refused = [&](std::size_t file, int status, std::string reason, std::int64_t pair = NO_PAIR) {
    return Status::refused(inputs[file], pair, status, std::move(reason));
  };

  // The level scan (format/firstset.h): text pairs before the first data pair are passed
  // over; the first set ends at a text pair or at the first level again.
  FirstSetScan first_set;
  auto step = [&](std::size_t i) { return first_set.step(joined.pair(i).info.label.words); };
  std::size_t k = 0;
  while (joined.has(k) && step(k) == ScanStep::skip) ++k;
  if (!joined.failed().ok()) return joined.failed();
  if (!joined.has(k)) return check_level_count(inputs[0], 0);
  const Label KBUF = joined.pair(k).info.label;
  const auto first_file = static_cast<std::size_t>(joined.file(k));
  std::vector<Word> LEV{KBUF.level()};
  for (++k; joined.has(k) && step(k) == ScanStep::level; ++k) LEV.push_back(joined.pair(k).info.label.level());
  if (!joined.failed().ok()) return joined.failed();
  const auto NLEV = static_cast<Word>(LEV.size());
  if (Status s = check_level_count(inputs[first_file], NLEV); !s) return s;
  Word NWDS = 0;
  if (Status s = check_first_field(inputs[first_file], KBUF, NWDS); !s) return s;

  SeriesPlan plan;
  plan.levels = NLEV;
  plan.values = NWDS;
  plan.first_label = KBUF;
  plan.output_bytes.assign(inputs.size(), 0);
  Search search(joined, inputs);
  auto add = [&](std::size_t g) {
    SeriesRecord r;
    r.position = plan.total++;
    r.file = joined.file(g);
    r.pair = static_cast<std::int64_t>(joined.index(g));
    r.info = joined.pair(g).info;
    r.out_offset = plan.output_bytes[static_cast<std::size_t>(r.file)];
    r.out_bytes = written_bytes(r.info.label);
    plan.output_bytes[static_cast<std::size_t>(r.file)] += r.out_bytes;
    const Word level = r.position % NLEV;
    if (keep_count < 0 || (level >= keep_first && level < keep_first + keep_count)) plan.records.push_back(r);
  };
  // Where a file ends: a level due there is cut.
  auto cut_at = [&](std::int32_t file) { return joined.pairs_in(file); };

  std::int32_t set_file = 0;
  for (Word L = 0; L < NLEV; ++L) {
    std::size_t g = 0;
    Status why;
    const Found got = search.next(-1, -1, LEV[static_cast<std::size_t>(L)], g, why);
    if (got == Found::refused || got == Found::failed) {
      plan.refusal = why;
      return plan;
    }
    if (got != Found::pair) {
      plan.refusal = refused(static_cast<std::size_t>(set_file), -6, std::string(FIRST_SET_SHORT_REASON));
      return plan;
    }
    if (L == 0) set_file = joined.file(g);
    const ScannedPair& p = joined.pair(g);
    if (joined.file(g) != set_file) {
      plan.refusal = refused(
          static_cast<std::size_t>(set_file), -6, std::string(FIRST_SET_SHORT_REASON) + CUT_SET, cut_at(set_file));
      return plan;
    }
    if (p.info.values > NWDS) {
      plan.refusal = shape_refusal(inputs[static_cast<std::size_t>(set_file)],
          static_cast<std::int64_t>(joined.index(g)), KBUF, p.info.label.words);
      return plan;
    }
    add(g);
  }
  plan.sets = 1;
  for (bool more = true; more;) {
    for (Word L = 0; L < NLEV; ++L) {
      const Word level = LEV[static_cast<std::size_t>(L)];
      std::size_t g = 0;
      Status why;
      const Found got = search.next(KBUF.kind(), KBUF.name(), level, g, why);
      if (got == Found::refused || got == Found::failed) {
        plan.refusal = why;
        return plan;
      }
      if (got == Found::end && L == 0) {
        more = false;
        break;
      }
      if (got != Found::pair) {
        plan.refusal = refused(static_cast<std::size_t>(set_file), -7, input_error_line(KBUF.name(), level));
        return plan;
      }
      const std::int32_t file = joined.file(g);
      if (L == 0) set_file = file;
      if (file != set_file) {
        plan.refusal = refused(
            static_cast<std::size_t>(set_file), -7, input_error_line(KBUF.name(), level) + CUT_SET, cut_at(set_file));
        return plan;
      }
      const Label& label = joined.pair(g).info.label;
      if (!same_shape(label.words, KBUF.words) || joined.pair(g).info.values > CAPACITY) {
        plan.refusal = shape_refusal(
            inputs[static_cast<std::size_t>(file)], static_cast<std::int64_t>(joined.index(g)), KBUF, label.words);
        return plan;
      }
      add(g);
    }
    if (more) ++plan.sets;
  }
  for (std::size_t f = 0; f < inputs.size(); ++f)
    if (plan.output_bytes[f] == 0) {
      plan.refusal = refused(f, -7, input_error_line(KBUF.name(), LEV[0]) + NO_RECORD);
      break;
    }
  return plan;
}

Status sum_series_part(const SeriesPart& part, const std::vector<std::string>& inputs,
    const std::vector<std::string>& outputs, std::int64_t& failed_at) {
  failed_at = NO_PAIR;
  if (part.count <= 0 || part.values < 0 || part.values > CAPACITY || part.first < 0 ||
      part.first + part.count > part.levels)
    return Status::argument_error("", NO_PAIR, "a part of no levels or beyond the set");
  const auto nwds = static_cast<std::size_t>(part.values);
  std::vector<double> carry(static_cast<std::size_t>(part.count) * nwds, 0.0);
  std::vector<double> F(static_cast<std::size_t>(CAPACITY), 0.0);
  std::vector<Word> IBUF;
  std::vector<Word> OBUF(LABEL_WORDS + static_cast<std::size_t>(CAPACITY), 0);
  std::vector<Descriptor> in(inputs.size());
  std::vector<Descriptor> out(outputs.size());
  std::vector<unsigned char> block;
  block.reserve(BLOCK_BYTES + (std::size_t{1} << 20));
  std::size_t block_file = 0;
  std::uint64_t block_offset = 0;

  auto flush = [&]() -> Status {
    if (block.empty()) return Status();
    Descriptor& fd = out[block_file];
    if (!fd.open()) fd.reset(open_for_writing(outputs[block_file].c_str()));
    if (!fd.open() || !write_at(fd.get(), block.data(), block.size(), block_offset))
      return Status::system_error(outputs[block_file], NO_PAIR, errno, WRITE_FAILED);
    block_offset += block.size();
    block.clear();
    return Status();
  };

  for (const SeriesRecord& r : part.records) {
    failed_at = r.position;
    const auto file = static_cast<std::size_t>(r.file);
    if (file >= inputs.size() || file >= outputs.size())
      return Status::argument_error("", NO_PAIR, "a record of a file beyond the series");
    const std::string& input = inputs[file];
    const auto index = static_cast<std::size_t>(r.pair);
    const Word level = r.position % part.levels;
    if (level < part.first || level >= part.first + part.count)
      return Status::argument_error(input, r.pair, "a record of a level beyond the part");
    const std::span<double> sum(carry.data() + static_cast<std::size_t>(level - part.first) * nwds, nwds);
    const bool first_set = r.position < part.levels;

    if (!in[file].open()) {
      std::uint64_t size = 0;
      if (Status s = open_record_file(input, in[file], size); !s) return s.with_run_status(-2);
    }
    if (Status s = read_record_buffer(in[file].get(), input, index, r.info, IBUF); !s)
      return s.with_run_status(first_set ? -6 : -7);
    if (Status s = check_extremes(input, index, IBUF); !s) return s;

    // The density-1 sum packs the pair in IBUF in the same pass; every other is packed here.
    bool packed = false;
    if (first_set) {
      if (!unpack_record(sum, IBUF)) return shape_refusal(input, r.pair, part.first_label, r.info.label.words);
    } else if (add_record_into(sum, IBUF)) {
      packed = true;
    } else if (!recup2_add(sum, IBUF)) {
      if (Status s = unpack_record(F, IBUF); !s) return Status::format_error(input, r.pair, s.reason());
      for (std::size_t v = 0; v < nwds; ++v) sum[v] = sum[v] + F[v];
    }
    std::span<const Word> label = IBUF;
    std::span<const Word> data;
    if (packed) {
      if (Status s = pair_data(IBUF, data); !s) return s;
    } else {
      std::copy_n(IBUF.begin(), LABEL_WORDS, OBUF.begin());
      if (!pack_pair(OBUF, CAPACITY, sum, data)) return pack_refusal(input, OBUF);
      label = OBUF;
    }
    label = label.first(LABEL_WORDS);
    if (PAIR_FRAME_BYTES + 8 * data.size() != r.out_bytes) return Status::argument_error(input, r.pair, LENGTH_DIFFERS);

    if (!block.empty() && (block_file != file || block_offset + block.size() != r.out_offset))
      if (Status s = flush(); !s) return s;
    if (block.empty()) {
      block_file = file;
      block_offset = r.out_offset;
    }
    append_record(block, label_to_file(Label::of(label)), false);
    append_record(block, data, value_kind(Label::of(label)) == ValueKind::text);
    if (block.size() >= BLOCK_BYTES)
      if (Status s = flush(); !s) return s;
  }
  if (Status s = flush(); !s) return s;
  failed_at = NO_PAIR;
  return Status();
}

}  // namespace korvan::recfile
