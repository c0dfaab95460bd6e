// What the end-to-end tests share: running the built korvan in a temporary directory (as
// root or not), small density-1 series built pair by pair, and the expected listing lines,
// built here from the edit patterns rather than by the library, so an end-to-end test
// catches a fault in the library's line builder too.
#pragma once
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "records/format.h"
#include "support/testkit.h"

namespace korvan::e2e {

using testkit::Label;
using testkit::RecordBytes;
using testkit::RunResult;
using testkit::TempDir;

constexpr int ABORT = 134;

inline std::string integer(Word v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) > width) return std::string(width, '*');
  return std::string(width - s.size(), ' ') + s;
}

// A name word printed in 4 columns: its four characters.
inline std::string chars_of(Word name) {
  char c[8];
  std::memcpy(c, &name, 8);
  return std::string(c, 4);
}

// Word 1, word 2 in 10 columns, two blanks, word 3: the start of every label line.
inline std::string head(const testkit::Label& l, char lead) {
  return std::string(1, lead) + chars_of(l[KIND_WORD]) + integer(l[STEP_WORD], 10) + "  " + chars_of(l[NAME_WORD]);
}

// The driver's label line: word 4 in 10 columns, words 5 to 8 in 6.
inline std::string label_line(const testkit::Label& l) {
  return head(l, ' ') + integer(l[LEVEL_WORD], 10) + integer(l[DIM1_WORD], 6) + integer(l[DIM2_WORD], 6) +
         integer(l[SHAPE_WORD], 6) + integer(l[DENSITY_WORD], 6);
}

// lblchk's line before "LBLCHK" -1: words 4 to 8 in 6 columns.
inline std::string lblchk_line(const testkit::Label& l) {
  std::string s = head(l, ' ');
  for (std::size_t i = LEVEL_WORD; i < LABEL_WORDS; ++i) s += integer(l[i], 6);
  return s;
}

// recget's line before "RECGET" -1, for korvan's capacity of MAXX data words (18528 by default).
inline std::string buffer_too_small_line(const testkit::Label& l) {
  std::string s = head(l, '0');
  for (std::size_t i = LEVEL_WORD; i < LABEL_WORDS; ++i) s += integer(l[i], 6);
  return s + "      BUFFER IS TOO SMALL" + integer(MAXX, 6);
}

// `failed`: a would-be normal end whose record file could not be completed.
inline std::string banner(const std::string& name, Word status, bool failed = false) {
  const std::string fill(8, status < 0 || failed ? '*' : '-');
  std::string line = "0" + fill + "  END  " + (name + "        ").substr(0, 8);
  for (int i = 0; i < 9; ++i) line += fill;
  return line + integer(status, 8);
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

// The echo of the usual command line, and the count of sets read of the variable `name`.
inline const std::string ECHO = "0** korvan(in.dat,out.dat)";
inline std::string read_line(Word sets, const std::string& name = "TEMP") {
  return "0KORVAN READ" + integer(sets, 5) + "  SETS OF  " + name;
}

// What standard error holds after xit ends a run abnormally.
inline std::string abort_notice(const std::string& name, Word status) {
  return "abort: " + name + " ended the run with status " + std::to_string(status) + "\n";
}

// ---------------------------------------------------------------------------------------
// Runs of the built korvan.

// korvan with `args` in `dir`, argument 0 "korvan".
inline RunResult run_in(const TempDir& dir, const std::vector<std::string>& args = {"in.dat", "out.dat"}) {
  return testkit::run(testkit::korvan_bin(), "korvan", args, dir.path());
}

// korvan without the privileges of root (which reads and writes every file): as nobody
// through setpriv when the tests run as root, argument 0 then being the program's path; the
// directory must let nobody in. `argv0`, when given, receives the argument 0 used.
inline RunResult run_unprivileged(
    const TempDir& dir, const std::vector<std::string>& args, std::string* argv0 = nullptr) {
  if (geteuid() != 0) {
    if (argv0) *argv0 = "korvan";
    return run_in(dir, args);
  }
  const std::string program = testkit::program_for_others(testkit::korvan_bin());
  if (argv0) *argv0 = program;
  std::vector<std::string> all{"--reuid=65534", "--regid=65534", "--clear-groups", "--", program};
  all.insert(all.end(), args.begin(), args.end());
  return testkit::run("/usr/bin/setpriv", "setpriv", all, dir.path());
}

// ---------------------------------------------------------------------------------------
// Small series of density 1, written pair by pair.

// A label of the variable TEMP on a "GRID" of nx by ny.
inline Label temp(Word step, Word level, Word nx = 2, Word ny = 1, Word word7 = 0, Word density = 1) {
  return testkit::label("GRID", step, "TEMP", level, nx, ny, word7, density);
}

inline RecordBytes& pair(RecordBytes& b, const Label& l, const std::vector<double>& v) { return b.label(l).doubles(v); }

// One set of TEMP 2 x 1 per factor, set k at step 6k: level i (from 0) holds
// factor * (2i + 1, 2i + 2). Factors 1, 10 make the input of a sum, 1, 11 its output.
inline RecordBytes sets_of(const std::vector<Word>& levels, const std::vector<double>& factors) {
  RecordBytes b;
  for (std::size_t k = 0; k < factors.size(); ++k) {
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const double first = static_cast<double>(2 * i + 1);
      pair(b, temp(6 * static_cast<Word>(k + 1), levels[i]), {factors[k] * first, factors[k] * (first + 1)});
    }
  }
  return b;
}

// Two sets of `levels`: values 1, 2, 3, ... and ten times them; summed, eleven times them.
inline RecordBytes two_sets(const std::vector<Word>& levels) { return sets_of(levels, {1, 10}); }
inline RecordBytes two_sets_summed(const std::vector<Word>& levels) { return sets_of(levels, {1, 11}); }

}  // namespace korvan::e2e
