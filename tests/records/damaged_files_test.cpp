// Every byte of a valid record file flipped in turn: the readers warn, report failure or
// end the run through xit, but never read or store out of bounds (run under the sanitizers).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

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

// Reads the whole file with every reader, as the level scan and a search would.
void read_everything(int unit) {
  Word buf[8 + 16];
  Word K = 0, LEN = 0;
  for (int i = 0; i < 10; ++i) {
    fbuffin(unit, buf, 8 + 16, K, LEN);
    if (K >= 0 && K != 1) break;
  }
  Word levels[2];
  Word NLEV = 0;
  filev(levels, NLEV, buf, unit);
  bool OK = true;
  for (int i = 0; i < 10 && OK; ++i) recget(i == 0 ? -unit : unit, -1, -1, -1, -1, buf, 16, OK);
  OK = true;
  for (int i = 0; i < 10 && OK; ++i) cmplbl(unit, buf, 0, buf, OK);
}

// A clean end, or the system's own abnormal end (xit from lblchk or recget); a sanitizer
// report ends with exit status 1 instead.
bool ended_soundly(int status) {
  return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ||
         (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT);
}

TEST(DamagedFilesDeathTest, EveryByteFlipped) {
  const std::string good = valid_file();
  testkit::ListingCapture listing;
  for (std::size_t at = 0; at < good.size(); ++at) {
    for (unsigned char flip : {0x80, 0x01}) {
      std::string bad = good;
      bad[at] = static_cast<char>(bad[at] ^ flip);
      testing::RecordFile f(11, bad);
      EXPECT_EXIT(
          {
            read_everything(11);
            _exit(0);
          },
          ended_soundly, "")
          << "byte " << at << " xor " << int(flip);
    }
  }
}

TEST(DamagedFilesDeathTest, EveryCut) {
  const std::string good = valid_file();
  testkit::ListingCapture listing;
  for (std::size_t at = 0; at < good.size(); ++at) {
    testing::RecordFile f(11, good.substr(0, at));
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
