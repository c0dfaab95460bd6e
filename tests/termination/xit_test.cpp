// The status banner and how xit ends the process.
#include "termination/xit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/syscalls.h"
#include "platform/units.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using testkit::TempDir;

// Checks the text that status_banner builds and the way xit ends a process. BANNERS drives two
// tests: one compares the strings directly, the other runs xit in the child process of EXPECT_EXIT
// and then reads the listing file the child left behind. The remaining tests send the banner to
// standard output, or write a record on unit 12 before xit. Entries of syscalls() are replaced
// inside the child only, so the parent and later cases keep the real calls.
bool exits_zero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
bool aborts(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT; }

// abnormal says whether xit must abort for the status, which the sign alone does not settle: -1
// and -100 abort, while -101 exits with status 0.
struct BannerCase {
  const char* name;
  Word status;
  const char* line;
  bool abnormal;
};

// The rows sit on the edges of the rules. -100 and -101 lie on either side of the abort band, an
// 11-character name is cut to 8, and the status field has 8 columns: -9999999 just fits, while
// -10000000 and 123456789 need nine and come out as asterisks.
const BannerCase BANNERS[] = {
    {"KORVAN", 0,
        "0--------  END  KORVAN  ------------------------------------------------------------------------       0",
        false},
    {"JCLPNT", -1,
        "0********  END  JCLPNT  ************************************************************************      -1",
        true},
    {"FBUFFIN", 5,
        "0--------  END  FBUFFIN ------------------------------------------------------------------------       5",
        false},
    {"ABCDEFGH", -100,
        "0********  END  ABCDEFGH************************************************************************    -100",
        true},
    {"ABCDEFGHIJK", -101,
        "0********  END  ABCDEFGH************************************************************************    -101",
        false},
    {"", 123456789,
        "0--------  END          ------------------------------------------------------------------------********",
        false},
    {"RECPUT", -9999999,
        "0********  END  RECPUT  ************************************************************************-9999999",
        false},
    {"RECPUT", -10000000,
        "0********  END  RECPUT  ********************************************************************************",
        false},
};

TEST(StatusBanner, LinesForNamesAndStatuses) {
  for (const auto& c : BANNERS) {
    std::string line = status_banner(c.name, c.status);
    EXPECT_EQ(line, c.line) << c.name << " " << c.status;
    // 104 is 1 control character, 8 fill characters, 7 for END with its blanks, 8 for the name, 72
    // fill characters and 8 for the status.
    EXPECT_EQ(line.size(), 104u);
  }
}

// Every band ends the process as its table says, after the banner is complete on the
// listing file.
TEST(XitDeathTest, BannerOnListingAndExitStatus) {
  for (const auto& c : BANNERS) {
    TempDir dir;
    std::string listing = dir.file("run.lst");
    // The predicates take the raw wait status. A positive status such as 5 still has to give exit
    // status 0, so it shows in the banner only.
    std::function<bool(int)> expected = c.abnormal ? aborts : exits_zero;
    EXPECT_EXIT(
        {
          unit_open(6, listing, Form::formatted, OpenStatus::unknown);
          xit(c.name, c.status);
        },
        expected, c.abnormal ? "^abort: " : "^$")
        << c.name << " " << c.status;
    // Read after the child has ended: abort need not flush buffered output, so the banner is here
    // only if xit wrote it out first.
    EXPECT_EQ(testkit::read_file(listing), std::string(c.line) + "\n");
  }
}

TEST(XitDeathTest, BannerOnStandardOutput) {
  TempDir dir;
  std::string out = dir.file("stdout");
  // Unit 6 is not opened here, so the banner goes to descriptor 1, which dup2 points at the file
  // in the child alone.
  EXPECT_EXIT(
      {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        xit("KORVAN", 0);
      },
      exits_zero, "^$");
  EXPECT_EQ(testkit::read_file(out), std::string(BANNERS[0].line) + "\n");
}

// Records written before xit are on disk whatever the band.
TEST(XitDeathTest, FilesAreCompleteAfterAbnormalEnd) {
  TempDir dir;
  std::string data = dir.file("out.dat");
  EXPECT_EXIT(
      {
        unit_open(6, dir.file("run.lst"), Form::formatted, OpenStatus::unknown);
        unit_open(12, data, Form::unformatted, OpenStatus::unknown);
        const Word w[1] = {7};
        unit_write_record(12, w);
        xit("RECPUT", -2);
      },
      aborts, "^abort: ");
  // The length marker 8, the word 7 in big-endian order, and the marker again.
  EXPECT_EQ(testkit::hex(testkit::read_file(data)), "00 00 00 08 00 00 00 00 00 00 00 07 00 00 00 08");
}

int failing_close(int fd) {
  ::close(fd);
  // Set after the real close, which could itself change errno.
  errno = EIO;
  return -1;
}

// Standard error, which takes the run's messages through the same seam, keeps working.
ssize_t full_disk_write(int fd, const void* buf, size_t n) {
  if (fd == 2) return ::write(fd, buf, n);
  errno = ENOSPC;
  return -1;
}

// A late write or close failure must not end as a success: the banner carries the failure
// (asterisks), the notice names the file, and the end is abnormal.
TEST(XitDeathTest, LateFailureTurnsNormalEndIntoAbort) {
  TempDir dir;
  std::string listing = dir.file("run.lst");
  std::string data = dir.file("out.dat");
  struct Fault {
    const char* what;
    Word status;
  };
  // Statuses 0 and -101 end with exit status 0 in BANNERS, so an abort here comes from the
  // injected fault and not from the status.
  for (Fault f : {Fault{"close", 0}, Fault{"write", 0}, Fault{"close", -101}, Fault{"write", 3}}) {
    bool close_fault = std::string(f.what) == "close";
    EXPECT_EXIT(
        {
          unit_open(6, listing, Form::formatted, OpenStatus::unknown);
          unit_open(12, data, Form::unformatted, OpenStatus::unknown);
          const Word w[1] = {7};
          unit_write_record(12, w);
          unit_flush(6);
          if (close_fault) {
            // Replaced only after both units are open and the listing is flushed, so the first
            // close to fail is one that xit causes.
            syscalls().close = failing_close;
          } else {
            // This fault hits the listing as well as the record file, hence the optional run.lst
            // line in the pattern and no check of the listing's text for it.
            syscalls().write = full_disk_write;
          }
          xit("KORVAN", f.status);
        },
        aborts, "out\\.dat[^\n]*the file is left as it was\n(korvan: [^\n]*run\\.lst[^\n]*\n)?abort: ")
        << f.what << " " << f.status;
    // The record file is closed before the banner is printed, its failure on the listing.
    if (close_fault) {
      EXPECT_EQ(testkit::read_file(listing),
          "0** " + data + " (unit 12): cannot close the new file: Input/output error; the file is left as it was\n" +
              status_banner("KORVAN", f.status, true) + "\n");
    }
  }
}

}  // namespace
}  // namespace korvan
