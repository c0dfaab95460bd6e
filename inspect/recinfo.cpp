// recinfo: an inventory of record files, one line per record pair, and a quick-look PNG of
// one field.
//
//   recinfo FILE...
//   recinfo --png OUT.png [--step S] [--level L] [--name NAME] FILE
//
// Every line goes to standard output, the reader's own warnings among them, so the
// inventory shows a damaged file as korvan would meet it. Exit status: 0 when every pair of
// every file was read, 1 when a file could not be opened or a pair was damaged or passed
// over, 2 for a wrong command line.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "inspect/levelscan.h"
#include "inspect/recfile.h"
#include "platform/listing.h"
#include "platform/process.h"
#include "platform/units.h"
#include "records/input.h"
#include "records/format.h"
#include "records/label.h"
#ifdef KORVAN_HAVE_PNG
#include "inspect/pngplot.h"
#endif

namespace korvan::inspect {
namespace {

constexpr int UNIT = 11;
constexpr const char* USAGE =
    "usage: recinfo FILE...\n"
    "       recinfo --png OUT.png [--step S] [--level L] [--name NAME] FILE\n";
constexpr const char* COLUMNS =
    " KIND      STEP  NAME     LEVEL   DIM 1   DIM 2  WORD 7 DENSITY   VALUES"
    "        MINIMUM        MAXIMUM           MEAN";
constexpr std::size_t TEXT_SHOWN = 80;  // characters of a text record shown

PairBuffer BUF;  // one pair at a time; far too large for the stack

std::string stats_text(std::span<const double> field) {
  if (field.empty()) return {};
  double lo = INFINITY, hi = -INFINITY, sum = 0.0;
  for (double v : field) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
    sum += v;
  }
  if (lo > hi) lo = hi = NAN;  // every value is NaN
  char buf[64];
  std::snprintf(buf, sizeof buf, "%15.7E%15.7E%15.7E", lo, hi, sum / double(field.size()));
  return buf;
}

std::string passed_over(PairStatus status, const PairBuffer& b) {
  if (status == PairStatus::bad_density)
    return "  *** DENSITY OUTSIDE 0 TO 32: PAIR PASSED OVER";
  if (status == PairStatus::bad_count)
    return "  *** THE DIMENSIONS GIVE A NEGATIVE VALUE COUNT: PAIR PASSED OVER";
  ListingLine l;
  auto count = [](Word n) { return n == OVERSIZE ? std::string("TOO MANY") : std::to_string(n); };
  l.text("  *** ").text(count(b.NDATA)).text(" DATA WORDS, ").text(count(b.NWDS));
  l.text(" VALUES; A BUFFER HOLDS ").text(std::to_string(MAXX)).text(": PAIR PASSED OVER");
  return l.str();
}

// The inventory of one file; false when anything in it was not read.
bool inventory(const std::string& path) {
  std::string error;
  if (!open_record_file(UNIT, path, error)) {
    std::fprintf(stderr, "recinfo: cannot open %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  emit_line("FILE " + path);
  emit_line(COLUMNS);
  LevelScan scan;
  Word pairs = 0, text = 0, passed = 0;
  bool damaged = false;
  for (;;) {
    bool label_read = false;
    PairStatus status = next_pair(UNIT, BUF, label_read);
    if (status == PairStatus::end) break;
    if (label_read) {
      ++pairs;
      scan.add(std::span<const Word>(BUF.IBUF, 8));
    }
    std::string line = label_read ? prtlab_label_line(std::span<const Word>(BUF.IBUF, 8)) : "";
    if (status == PairStatus::damaged) {
      damaged = true;
      emit_line(line + "  *** DAMAGED PAIR: THE INVENTORY OF THIS FILE ENDS HERE");
      break;
    }
    if (status != PairStatus::read) {
      ++passed;
      emit_line(line + passed_over(status, BUF));
      continue;
    }
    ListingLine l;
    l.text(line).integer(BUF.NWDS, 9);
    if (is_text_kind(BUF.IBUF[KIND_WORD])) {
      ++text;
      std::string chars = text_chars(std::span<const Word>(BUF.IBUF + 8, BUF.NDATA));
      while (!chars.empty() && chars.back() == ' ') chars.pop_back();
      if (chars.size() > TEXT_SHOWN) chars = chars.substr(0, TEXT_SHOWN) + "...";
      l.text("  \"").text(chars).text("\"");
    } else if (unpack(BUF)) {
      l.text(stats_text(std::span<const double>(BUF.field, BUF.NWDS)));
    }
    emit_line(l);
  }
  unit_close(UNIT);

  ListingLine s;
  s.text(path).text(": ").text(std::to_string(pairs)).text(pairs == 1 ? " pair" : " pairs");
  if (text) s.text(" (").text(std::to_string(text)).text(" text)");
  s.text(", ").text(std::to_string(scan.sets())).text(scan.sets() == 1 ? " set of " : " sets of ");
  s.text(std::to_string(static_cast<Word>(scan.levels().size())));
  s.text(scan.levels().size() == 1 ? " level" : " levels");
  if (!scan.levels().empty()) {
    s.text(":");
    std::size_t shown = 0;
    for (Word lev : scan.levels()) {
      if (++shown > 20) {
        s.text(" ...");
        break;
      }
      s.text(" ").text(std::to_string(lev));
    }
  }
  if (passed) s.text("; ").text(std::to_string(passed)).text(" passed over");
  if (damaged) s.text("; read stopped at a damaged pair");
  emit_line(s);
  return passed == 0 && !damaged;
}

struct PlotRequest {
  std::string out;
  Word step = -1, level = -1;
  Word name = -1;  // -1: any name
};

int plot(const PlotRequest& req, const std::string& path) {
#ifndef KORVAN_HAVE_PNG
  (void)req;
  (void)path;
  std::fprintf(stderr, "recinfo: this build has no PNG support (libpng was not found)\n");
  return 1;
#else
  std::string error;
  if (!open_record_file(UNIT, path, error)) {
    std::fprintf(stderr, "recinfo: cannot open %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  for (;;) {
    bool label_read = false;
    PairStatus status = next_pair(UNIT, BUF, label_read);
    if (status == PairStatus::end || status == PairStatus::damaged) {
      std::fprintf(stderr, "recinfo: %s: no readable numeric record at step %lld, level %lld\n",
                   path.c_str(), static_cast<long long>(req.step),
                   static_cast<long long>(req.level));
      return 1;
    }
    const Word* lab = BUF.IBUF;
    if (is_text_kind(lab[KIND_WORD]) || (req.step != -1 && lab[STEP_WORD] != req.step) ||
        (req.level != -1 && lab[LEVEL_WORD] != req.level) || (req.name != -1 && lab[NAME_WORD] != req.name))
      continue;
    const std::string line = prtlab_label_line(std::span<const Word>(lab, 8));
    if (status != PairStatus::read) {
      emit_line(line + passed_over(status, BUF));
      return 1;
    }
    if (holds_pairs(lab[KIND_WORD])) {
      std::fprintf(stderr, "recinfo: %s: a %s record holds value pairs; no picture is drawn\n",
                   path.c_str(), name_chars(lab[KIND_WORD]).c_str());
      return 1;
    }
    if (lab[DIM1_WORD] <= 0 || lab[DIM2_WORD] <= 0 || !unpack(BUF)) {
      std::fprintf(stderr, "recinfo: %s: the record holds no field to draw\n", path.c_str());
      return 1;
    }
    ListingLine title;
    std::string name = name_chars(lab[NAME_WORD]);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    title.text(name).text("  STEP ").text(std::to_string(lab[STEP_WORD])).text("  LEVEL ").text(std::to_string(lab[LEVEL_WORD]));
    Picture pic = draw_field(std::span<const double>(BUF.field, BUF.NWDS), lab[DIM1_WORD], lab[DIM2_WORD],
                             title.str(), line);
    if (!write_png(req.out, pic, error)) {
      std::fprintf(stderr, "recinfo: cannot write %s: %s\n", req.out.c_str(), error.c_str());
      return 1;
    }
    emit_line(line);
    emit_line(ListingLine()
                  .text("PICTURE ")
                  .text(req.out)
                  .text(" ")
                  .text(std::to_string(pic.width))
                  .text(" x ")
                  .text(std::to_string(pic.height))
                  .str());
    return 0;
  }
#endif
}

int usage() {
  std::fputs(USAGE, stderr);
  return 2;
}

int run(int argc, char** argv) {
  std::vector<std::string> files;
  PlotRequest req;
  bool png = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--png") {
      if (!value(req.out)) return usage();
      png = true;
    } else if (a == "--step" || a == "--level") {
      if (!value(v) || !parse_word(v, a == "--step" ? req.step : req.level)) return usage();
    } else if (a == "--name") {
      if (!value(v) || v.size() > 4) return usage();
      v.resize(4, ' ');
      req.name = nc4to8(v);
    } else if (a == "--help" || a == "-h") {
      std::fputs(USAGE, stdout);
      return 0;
    } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
      return usage();
    } else {
      files.push_back(a);
    }
  }
  if (files.empty() || (png && files.size() != 1)) return usage();
  start_tools();
  if (png) return plot(req, files[0]);
  bool all_ok = true;
  for (const auto& f : files) all_ok = inventory(f) && all_ok;
  return all_ok ? 0 : 1;
}

}  // namespace
}  // namespace korvan::inspect

int main(int argc, char** argv) {
  int status = korvan::inspect::run(argc, argv);
  korvan::stop_run(status);
}
