// pairline FILE [PAIR]: the line recinfo prints for one record pair (the first by default;
// pairs count from 0), read with the record-file API: open by path, the index, one read.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <korvan/format/labellines.h>
#include <korvan/platform/listing.h>
#include <korvan/recfile/reader.h>

namespace {

constexpr const char* COLUMNS =
    " KIND      STEP  NAME     LEVEL   DIM 1   DIM 2  WORD 7 DENSITY   VALUES"
    "        MINIMUM        MAXIMUM           MEAN";

// Minimum, maximum and mean of the values that are numbers, as recinfo shows them.
std::string stats(const std::vector<double>& values) {
  if (values.empty()) return {};
  double lo = std::numeric_limits<double>::infinity(), hi = -lo, sum = 0.0;
  std::size_t nan = 0;
  for (double v : values) {
    if (std::isnan(v)) {
      ++nan;
      continue;
    }
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
    sum += v;
  }
  const std::size_t n = values.size() - nan;
  if (n == 0) lo = hi = sum = NAN;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%15.7E%15.7E%15.7E", lo, hi, n ? sum / static_cast<double>(n) : sum);
  std::string text = buf;
  if (nan) text += "  (" + std::to_string(nan) + " NaN)";
  return text;
}

// Text as recinfo shows it: control bytes as '.', trailing blanks cut, 80 characters at most.
std::string shown_text(const std::string& text) {
  std::string s;
  for (char c : text) s.push_back(static_cast<unsigned char>(c) >= 32 && static_cast<unsigned char>(c) < 127 ? c : '.');
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.size() > 80) s = s.substr(0, 80) + "...";
  return "  \"" + s + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: pairline FILE [PAIR]\n");
    return 2;
  }
  namespace rf = korvan::recfile;
  auto reader = rf::Reader::open(argv[1]);
  if (!reader) {
    std::fprintf(stderr, "pairline: %s\n", reader.status().message().c_str());
    return 1;
  }
  const std::size_t i = argc == 3 ? std::strtoull(argv[2], nullptr, 10) : 0;
  if (i >= reader->size()) {
    std::fprintf(stderr, "pairline: %s: no pair %zu (%zu pairs)\n", argv[1], i, reader->size());
    return 1;
  }
  const rf::PairInfo& pair = reader->pair(i);
  korvan::ListingLine line;
  line.text(korvan::prtlab_label_line(pair.label.words)).integer(pair.values, 9);
  rf::Status status;
  if (pair.value_kind == rf::ValueKind::text) {
    std::string text;
    status = reader->read_text(i, text);
    line.text(shown_text(text));
  } else {
    std::vector<double> values(static_cast<std::size_t>(pair.values));
    status = reader->read(i, values);
    line.text(stats(values));
  }
  if (!status) {
    std::fprintf(stderr, "pairline: %s\n", status.message().c_str());
    return 1;
  }
  std::printf("%s\n%s\n", COLUMNS, line.str().c_str());
  return 0;
}
