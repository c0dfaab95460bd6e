// Every byte of a valid record file flipped in turn: the readers never read or store out of
// bounds (run under the sanitizers), and wherever the flip broke a marker or made a label ask
// for what its data record cannot give, they warn or end the run through xit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "records/format.h"
#include "records/input.h"
#include "records/label.h"
#include "records/levels.h"
#include "records/record_file.h"
#include "records/search.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using testkit::label;
using testkit::RecordBytes;

std::string valid_file() {
  return RecordBytes()
      .label(label("LABL", 0, "INFO", 0, 0, 0, 0, 0))
      .text(std::string(80, 'i'))
      .label(label("GRID", 6, "TEMP", 1000, 2, 1, 0, 1))
      .doubles({1.0, -2.5})
      .label(label("SPEC", 6, "VORT", 850, 3, 1, 5, 4))
      .record({0, 0, 0, 7, 8})  // 11 + ceil(5 / 4) = 13 words: 3 header words and 2 codes
      .label(label("CHAR", 6, "NOTE", 500, 1, 1, 0, 0))
      .text("RUN 4 OF")
      .bytes();
}

// Data words of the readers' buffer below.
constexpr Word ROOM = 16;

// Reads the whole file with every reader, as the level scan and a search would.
void read_everything(int unit) {
  Word buf[LABEL_WORDS + ROOM];
  Word K = 0, LEN = 0;
  for (int i = 0; i < 10; ++i) {
    fbuffin(unit, buf, LABEL_WORDS + ROOM, K, LEN);
    if (K >= 0 && K != 1) break;
  }
  Word levels[2];
  Word NLEV = 0;
  filev(levels, NLEV, buf, unit);
  bool OK = true;
  for (int i = 0; i < 10 && OK; ++i) recget(i == 0 ? -unit : unit, -1, -1, -1, -1, buf, ROOM, OK);
  OK = true;
  for (int i = 0; i < 10 && OK; ++i) cmplbl(unit, buf, 0, buf, OK);
}

std::uint64_t big_endian(const std::string& b, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Whether the readers may read `b` without a word: every record framed by two equal markers
// of a multiple of 8, in pairs of a label record of 8 words and a data record holding at least
// the words the label asks for (and no more than ROOM), the density within -32 to 32. Worked
// out here from the bytes alone: a grid of n values takes n words at density 0 and 1, and at
// density d from 2 on 2 header words ("SPEC" 3, its first value whole) and the other values
// in codes of 64 div d bits, 2 x (32 div bits) to a word.
bool reads_cleanly(const std::string& b) {
  std::size_t at = 0;
  bool label = true;
  Word wanted = 0;
  while (at < b.size()) {
    if (b.size() - at < 4) return false;
    const std::uint64_t n = big_endian(b, at, 4);
    if (n % 8 != 0 || b.size() - at - 4 < n + 4 || big_endian(b, at + 4 + n, 4) != n) return false;
    const std::size_t payload = at + 4;
    at += 4 + n + 4;
    if (!label) {
      if (static_cast<Word>(n / 8) < wanted) return false;
      label = true;
      continue;
    }
    if (n != 64) return false;
    auto word = [&](int k) { return static_cast<Word>(big_endian(b, payload + 8 * (k - 1), 8)); };
    const std::string kind = b.substr(payload, 4);
    const Word density = word(8);
    if (density < -32 || density > 32) return false;
    Word count = 10;
    if (kind != "LABL" && __builtin_mul_overflow(word(5), word(6), &count)) return false;
    if ((kind == "SPEC" || kind == "FOUR") && __builtin_mul_overflow(count, Word{2}, &count)) return false;
    const Word d = density < 0 ? -density : density;
    wanted = count;
    if (d >= 2) {
      const Word per_word = 2 * (32 / (64 / d));
      const Word coded = kind == "SPEC" ? count - 1 : count;
      wanted = (kind == "SPEC" ? 3 : 2) + coded / per_word + (coded % per_word > 0 ? 1 : 0);
    }
    if (wanted > ROOM) return false;
    label = false;
  }
  return label;
}

// How the child ends: 0 when the readers said nothing, SAID when they printed a line, or
// the system's own abnormal end (xit from lblchk or recget); a sanitizer report ends with
// exit status 1 instead.
constexpr int SAID = 3;
bool ended_soundly(int status) {
  return (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == SAID)) ||
         (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
}
bool damage_reported(int status) {
  return (WIFEXITED(status) && WEXITSTATUS(status) == SAID) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
}

TEST(DamagedFilesDeathTest, EveryByteFlipped) {
  const std::string good = valid_file();
  ASSERT_TRUE(reads_cleanly(good));
  testkit::ListingCapture listing;
  std::size_t must_report = 0;
  for (std::size_t at = 0; at <= good.size(); ++at) {
    for (int flip : {0x80, 0x01}) {
      std::string bad = good;
      if (at < good.size()) bad[at] = static_cast<char>(bad[at] ^ flip);  // at the end: the file as it is
      const bool clean = reads_cleanly(bad);
      must_report += clean ? 0 : 1;
      testkit::RecordFile f(11, bad);
      EXPECT_EXIT(
          {
            const std::size_t before = listing.text().size();
            read_everything(11);
            _exit(listing.text().size() > before ? SAID : 0);
          },
          (clean ? ended_soundly : damage_reported), "")
          << "byte " << at << " xor " << int(flip) << (clean ? "" : ": a damage the readers must report");
    }
  }
  // Both flips of every byte of the 16 markers, and more of the label words that size a pair.
  EXPECT_GT(must_report, 16u * 4 * 2);
}

TEST(DamagedFilesDeathTest, EveryCut) {
  const std::string good = valid_file();
  testkit::ListingCapture listing;
  for (std::size_t at = 0; at < good.size(); ++at) {
    testkit::RecordFile f(11, good.substr(0, at));
    EXPECT_EXIT(
        {
          read_everything(11);
          _exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << "cut at " << at;
  }
}

}  // namespace
}  // namespace korvan
