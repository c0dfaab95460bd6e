// The running time sum's steps: the series checks and the set loop, over any source of pairs
// and any sink of records.
#include "recfile/setloop.h"

#include <cstddef>

#include "format/labellines.h"
#include "format/layout.h"
#include "format/measure.h"
#include "packing/core.h"
#include "platform/listing.h"

namespace korvan {

namespace {

constexpr std::string_view INPUT_ERROR = "0..KORVAN INPUT ERROR - NAME,L=";
constexpr std::string_view TOO_MANY_LEVELS = "the first set has more levels than korvan holds: ";
constexpr std::string_view TOO_LARGE =
    "the first record has a bad value count or more values than korvan's field holds: ";
constexpr std::string_view SHAPE = "a record whose shape differs from the first label's:";
constexpr std::string_view BAD_DENSITY = "LBLCHK: a packing density outside -32 to 32:";
constexpr std::string_view BUFFER_TOO_SMALL = " BUFFER IS TOO SMALL";
constexpr std::string_view PACK_REFUSED = "RECPK2: the packed record does not fit korvan's buffer:";

Status refused(const std::string& file, std::int64_t pair, int status, std::string reason) {
  return Status::refused(file, pair, status, std::move(reason));
}

// One set, level by level: found by the source, checked here, handed to the sink. `more`
// false when the input ends cleanly before a later set.
Status one_set(
    SumSource& source, SumSink& sink, const SumSeries& series, std::span<double> AVG, bool first, bool& more) {
  const auto nwds = static_cast<std::size_t>(series.NWDS);
  for (std::size_t L = 0; L < series.levels.size(); ++L) {
    const std::span<double> part = AVG.subspan(L * nwds, nwds);
    const std::span<Word> buffer = sink.buffer();
    const Word level = series.levels[L];
    Status error;
    if (first) {
      const auto found = source.find(buffer, -1, -1, level, SUM_FIRST_SET_SHORT, error);
      if (!error) return error;
      if (found != SumSource::Found::pair)
        return refused(series.file, source.pair(), SUM_FIRST_SET_SHORT, std::string(FIRST_SET_SHORT_REASON));
      if (!check_record_fits(buffer, nwds).ok()) return shape_refusal(series.file, source.pair(), series.first, buffer);
      if (Status s = sink.copy(part); !s) return s;
      continue;
    }
    const auto found = source.find(buffer, series.first.kind(), series.first.name(), level, SUM_INPUT_ERROR, error);
    if (!error) return error;
    if (found != SumSource::Found::pair) {
      // The series ends where the input ends cleanly before a set; a damaged pair there is
      // an input error like a missing later level, never a normal end.
      if (L == 0 && found == SumSource::Found::end) {
        more = false;
        return sink.drain();
      }
      return refused(series.file, source.pair(), SUM_INPUT_ERROR, input_error_line(series.first.name(), level));
    }
    if (!same_shape(buffer.first(LABEL_WORDS), series.first.words) || !check_record_fits(buffer, MAXX).ok())
      return shape_refusal(series.file, source.pair(), series.first, buffer);
    if (Status s = sink.add(part); !s) return s;
  }
  more = true;
  return {};
}

}  // namespace

std::string input_error_line(Word NAME, Word LEVEL) {
  return ListingLine().text(INPUT_ERROR).blanks(2).word_chars(NAME, 4).integer(LEVEL, 5).str();
}

Status check_level_count(const std::string& file, Word NLEV) {
  if (NLEV == 0) return refused(file, NO_PAIR, SUM_EMPTY, std::string(INPUT_EMPTY_LINE));
  if (NLEV > MAXLEV)
    return refused(file, NO_PAIR, SUM_TOO_MANY_LEVELS, std::string(TOO_MANY_LEVELS) + std::to_string(MAXLEV));
  return {};
}

// The first label is never of a text kind: the scan of the first set passes over those.
Status check_first_field(const std::string& file, const Label& first, Word& NWDS) {
  Word count = 0;
  const bool sound = value_count(first.words, count) && count >= 0;
  if (sound) NWDS = count;
  if (!sound || count > MAXX)
    return refused(file, NO_PAIR, SUM_FIELD_TOO_LARGE, std::string(TOO_LARGE) + std::to_string(MAXX));
  return {};
}

Status read_twice_refusal(const std::string& file) {
  return refused(file, NO_PAIR, SUM_FILES_REFUSED, "0..KORVAN INPUT FILE " + file + std::string(READ_TWICE_LINE_END));
}

Status not_regular_refusal(const std::string& file) {
  return refused(file, NO_PAIR, SUM_FILES_REFUSED, "0..KORVAN INPUT FILE " + file + std::string(NOT_REGULAR_LINE_END));
}

Status check_found_label(const std::string& file, std::int64_t pair, const Label& label) {
  LabelMeasure m;
  if (!measure_label(label.words, m))
    return refused(file, pair, -1, std::string(BAD_DENSITY) + lblchk_label_line(label.words));
  if (m.oversize() || m.LEN - label_length() > MAXX)
    return refused(file, pair, -1,
        "RECGET:" +
            ListingLine().text(recget_label_line(label.words)).blanks(5).text(BUFFER_TOO_SMALL).integer(MAXX, 6).str());
  return {};
}

Status pack_refusal(const std::string& file, std::span<const Word> label) {
  return refused(file, NO_PAIR, -2, std::string(PACK_REFUSED) + prtlab_label_line(label.first(LABEL_WORDS)));
}

// Both labels as korvan's listing shows them, under the reason.
Status shape_refusal(const std::string& file, std::int64_t pair, const Label& first, std::span<const Word> now) {
  return refused(file, pair, SUM_SHAPE,
      std::string(SHAPE) + "\n" + driver_label_line(first.words) + "\n" + driver_label_line(now.first(LABEL_WORDS)));
}

Status shared_files_refusal(const std::string& file) {
  return refused(file, NO_PAIR, SUM_FILES_REFUSED, std::string(SHARED_FILES_LINE));
}

Status sum_sets(SumSource& source, SumSink& sink, const SumSeries& series, std::span<double> AVG, Word& sets) {
  sets = 0;
  bool more = true;
  if (Status s = one_set(source, sink, series, AVG, true, more); !s) return s;
  for (sets = 1;; ++sets) {
    if (Status s = one_set(source, sink, series, AVG, false, more); !s || !more) return s;
  }
}

}  // namespace korvan
