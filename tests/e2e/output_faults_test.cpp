// Output that cannot be written, given to the built korvan: a missing directory, no write
// permission, a full disk (/dev/full) found at once or only when the last block is written at
// the end, a listing file that cannot be opened, and record files named twice. No case may
// end as a success, and a refused run leaves its input as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/support.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using namespace e2e;

// One set of two levels; read back as it is, so it is also the expected output.
RecordBytes one_set() { return sets_of({1000, 850}, {1}); }

// The listing of a normal run over one_set() after the echo line `echo`.
std::vector<std::string> normal_listing(const std::string& echo) {
  return {echo, "0LEVELS = 1000  850", label_line(temp(6, 1000)), "0KORVAN READ    1  SETS OF  TEMP", "",
      label_line(temp(6, 850)), banner("KORVAN", 0)};
}

const std::string NOT_COMPLETE = "abort: the run did not end normally: a file above is not complete on disk\n";

TEST(KorvanOutputFaults, OutputInAMissingDirectory) {
  TempDir dir;
  testkit::write_file(dir.file("in.dat"), one_set().bytes());
  const RunResult r = run_in(dir, {"in.dat", "nodir/out.dat"});
  EXPECT_EQ(r.exit_status, ABORT);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "abort: cannot open nodir/out.dat (unit 12): No such file or directory\n");
}

TEST(KorvanOutputFaults, OutputInADirectoryWithoutWritePermission) {
  TempDir dir;
  testkit::write_file(dir.file("in.dat"), one_set().bytes());
  ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
  std::string argv0;
  const RunResult r = run_unprivileged(dir, {"in.dat", "out.dat"}, &argv0);
  EXPECT_EQ(r.exit_status, ABORT);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "abort: cannot open out.dat (unit 12): Permission denied\n");
  EXPECT_FALSE(testkit::file_exists(dir.file("out.dat")));
}

// A read-only output file opens for reading only; the first record written fails, and the
// line before the banner says which file and why.
TEST(KorvanOutputFaults, OutputFileWithoutWritePermission) {
  TempDir dir;
  testkit::write_file(dir.file("in.dat"), one_set().bytes());
  testkit::write_file(dir.file("out.dat"), "old output");
  ASSERT_EQ(chmod(dir.file("out.dat").c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  std::string argv0;
  const RunResult r = run_unprivileged(dir, {"in.dat", "out.dat"}, &argv0);
  EXPECT_EQ(r.exit_status, ABORT);
  const std::string why = "out.dat (unit 12): cannot write it: Permission denied; the file is left as it was";
  EXPECT_EQ(r.out, joined({"0** " + argv0 + "(in.dat,out.dat)", "0LEVELS = 1000  850", label_line(temp(6, 1000)),
                       "0** " + why, banner("RECPUT", -1)}));
  EXPECT_EQ(r.err, "korvan: " + why + "\n" + abort_notice("RECPUT", -1));
  EXPECT_EQ(testkit::read_file(dir.file("out.dat")), "old output");
}

// A small output stays in the unit's block until the end: the full disk shows at the close,
// printed on the listing before the banner of a would-be normal end, and the run ends
// abnormally.
TEST(KorvanOutputFaults, FullDiskFoundAtTheCloseTurnsStatusZeroIntoAnAbnormalEnd) {
  TempDir dir;
  testkit::write_file(dir.file("in.dat"), one_set().bytes());
  const RunResult r = run_in(dir, {"in.dat", "/dev/full"});
  EXPECT_EQ(r.exit_status, ABORT);
  std::vector<std::string> lines = normal_listing("0** korvan(in.dat,/dev/full)");
  lines.back() = banner("KORVAN", 0, true);  // never a banner of success over the abnormal end
  lines.insert(lines.end() - 1, "0** /dev/full (unit 12): cannot write: No space left on device");
  EXPECT_EQ(r.out, joined(lines));
  EXPECT_EQ(r.err, "korvan: /dev/full (unit 12): cannot write: No space left on device\n" + NOT_COMPLETE);
}

// An output larger than the unit's block (256 KiB) meets the full disk while records are
// written: the write that flushes the block fails and the run ends there.
TEST(KorvanOutputFaults, FullDiskFoundWhileWriting) {
  TempDir dir;
  RecordBytes in;
  const std::vector<double> values(18000, 0.5);
  for (Word level = 1; level <= 10; ++level)
    in.label(testkit::label("GRID", 6, "TEMP", level, 18000, 1, 0, 1)).doubles(values);
  testkit::write_file(dir.file("in.dat"), in.bytes());
  const RunResult r = run_in(dir, {"in.dat", "/dev/full"});
  EXPECT_EQ(r.exit_status, ABORT);
  const std::vector<std::string> lines{"0** korvan(in.dat,/dev/full)",
      "0LEVELS =    1    2    3    4    5    6    7    8    9   10",
      label_line(testkit::label("GRID", 6, "TEMP", 1, 18000, 1, 0, 1)),
      "0** /dev/full (unit 12): cannot write: No space left on device", banner("RECPUT", -2)};
  EXPECT_EQ(r.out, joined(lines));
  EXPECT_EQ(r.err,
      "korvan: /dev/full (unit 12): cannot write: No space left on device\n"
      "abort: RECPUT ended the run with status -2\n");
}

// The listing is written line by line: its first line meets the full disk, and the run ends
// there, before the output is written.
TEST(KorvanOutputFaults, ListingFileOnAFullDisk) {
  TempDir dir;
  testkit::write_file(dir.file("in.dat"), one_set().bytes());
  const RunResult r = run_in(dir, {"in.dat", "out.dat", "/dev/full"});
  EXPECT_EQ(r.exit_status, ABORT);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
      "korvan: /dev/full (unit 6): cannot write: No space left on device\n"
      "abort: cannot write /dev/full (unit 6): No space left on device\n");
  EXPECT_EQ(testkit::read_file(dir.file("out.dat")), "");
}

// The run goes on with the listing on standard output; one line on standard error says why.
TEST(KorvanOutputFaults, ListingFileThatCannotBeOpened) {
  TempDir dir;
  testkit::write_file(dir.file("in.dat"), one_set().bytes());
  const RunResult r = run_in(dir, {"in.dat", "out.dat", "nodir/run.lst"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, joined(normal_listing("0** korvan(in.dat,out.dat,output=nodir/run.lst)")));
  EXPECT_EQ(r.err,
      "JCLPNT: cannot open listing file \"nodir/run.lst\" (No such file or directory); "
      "the listing goes to standard output\n");
  EXPECT_EQ(testkit::hex(testkit::read_file(dir.file("out.dat"))), testkit::hex(one_set().bytes()));
}

// One file named twice among the input, the output and the listing: the run is refused
// with status -5 before the first record is written, whatever the names (a second path, a
// symbolic or a hard link, in either place); the input and any old output are unchanged, and
// a listing that is a record file receives nothing (the refusal goes to standard output);
// one that holds record pairs is not even opened for the listing. Devices named twice lose
// nothing and are no shared file.
TEST(KorvanOutputFaults, OneFileUnderTwoNamesIsRefusedBeforeAnyWrite) {
  const std::string SAME = "0..KORVAN INPUT AND OUTPUT ARE THE SAME FILE";
  const std::string LISTING_IS_RECORDS = "0..KORVAN LISTING FILE IS A RECORD FILE OF THIS RUN";
  const std::string LISTING_HOLDS_PAIRS = "0..KORVAN LISTING FILE HOLDS RECORD PAIRS: IT IS NOT WRITTEN TO";
  const std::vector<std::string> scanned{"0LEVELS = 1000  850", label_line(temp(6, 1000))};
  const struct {
    const char* what;
    std::vector<std::string> args;
    int exit_status;
    std::vector<std::string> out;  // standard output
    std::string err = {};          // standard error before the abort notice
  } cases[] = {
      {"output ./in.dat", {"in.dat", "./in.dat"}, ABORT, {}},
      {"output a symbolic link to the input", {"in.dat", "link.dat"}, ABORT, {}},
      {"input a symbolic link to the output", {"link.dat", "in.dat"}, ABORT, {}},
      {"output a hard link to the input", {"in.dat", "hard.dat"}, ABORT, {}},
      {"listing ./in.dat", {"in.dat", "out.dat", "./in.dat"}, ABORT,
          {"0** korvan(in.dat,out.dat,output=./in.dat)", LISTING_HOLDS_PAIRS, banner("KORVAN", -5)},
          "JCLPNT: cannot open listing file \"./in.dat\" (it holds record pairs); the listing goes to standard "
          "output\n"},
      {"listing a link to the output", {"in.dat", "old.dat", "oldlink.dat"}, ABORT,
          {LISTING_IS_RECORDS, banner("KORVAN", -5)}},
      {"output and listing both /dev/null", {"in.dat", "/dev/null", "//dev/null"}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testkit::write_file(dir.file("in.dat"), one_set().bytes());
    testkit::write_file(dir.file("old.dat"), "old output");
    ASSERT_EQ(symlink("in.dat", dir.file("link.dat").c_str()), 0);
    ASSERT_EQ(symlink("old.dat", dir.file("oldlink.dat").c_str()), 0);
    ASSERT_EQ(link(dir.file("in.dat").c_str(), dir.file("hard.dat").c_str()), 0);
    const RunResult r = run_in(dir, c.args);
    EXPECT_EQ(r.exit_status, c.exit_status);
    std::vector<std::string> out = c.out;
    if (c.args.size() == 2) {
      out = {"0** korvan(" + c.args[0] + "," + c.args[1] + ")"};
      out.insert(out.end(), scanned.begin(), scanned.end());
      out.insert(out.end(), {SAME, banner("KORVAN", -5)});
    }
    EXPECT_EQ(r.out, joined(out));
    EXPECT_EQ(r.err, c.exit_status == 0 ? "" : c.err + abort_notice("KORVAN", -5));
    EXPECT_EQ(testkit::hex(testkit::read_file(dir.file("in.dat"))), testkit::hex(one_set().bytes()));
    EXPECT_EQ(testkit::read_file(dir.file("old.dat")), "old output");
    if (c.args[1] == "out.dat") {
      EXPECT_EQ(testkit::read_file(dir.file("out.dat")), "") << "a record was written";
    }
  }
}

}  // namespace
}  // namespace korvan
