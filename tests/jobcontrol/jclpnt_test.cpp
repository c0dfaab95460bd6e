// jclpnt: binding by position, the shared areas, the echo forms and the statuses -1 to -7.
#include "jobcontrol/jclpnt.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <string>
#include <vector>

#include "platform/listing.h"
#include "platform/syscalls.h"
#include "platform/units.h"
#include "platform/wordmodel.h"
#include "termination/ending.h"
#include "tests/jobcontrol/child.h"

namespace korvan {
namespace {

using testkit::ChildResult;
using testkit::TempDir;

// Arguments bind by position: the first goes to unit 11, the second to 12 and the third to 6, the
// listing. The cases below depend on this order.
const std::vector<Word> KORVAN_UNITS = {11, 12, 6};

// The closing line jclpnt prints when it refuses a run. The status is right-adjusted in 8 columns,
// so -4 follows six blanks; a status of more than 8 characters would make the padding count wrap.
std::string banner(Word status) {
  std::string n = std::to_string(status);
  return "0********  END  JCLPNT  " + std::string(72, '*') + std::string(8 - n.size(), ' ') + n;
}
// The blank at the end belongs to the message, because lines are compared exactly.
const std::string WARN_NAME = "*** WARNING: FILE NAME ";
const std::string WARN_CUT = "*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.";
const std::string WARN_LINE = "*** WARNING: RECONSTRUCTED COMMAND LINE TRUNCATED TO 512 CHARACTERS.";
std::string rep(char c, std::size_t n) { return std::string(n, c); }

// Runs jclpnt in a child with `units`, then prints on the listing NF and each unit in use
// with its kind: "NF=3 6/-1 11/1 12/1".
ChildResult run_jclpnt(const TempDir& dir, std::vector<Word> units, std::vector<std::string> argv) {
  // The child is a fork, so it sees the units through the captured reference, while whatever
  // jclpnt stores in the shared areas stays out of the test process and cannot reach the next
  // case.
  return testkit::in_child(dir.path(), argv, [&] {
    // NF goes in as the number of units listed and comes back as the number in use: three units
    // with no arguments give 1, for the listing alone.
    Word NF = static_cast<Word>(units.size());
    jclpnt(NF, std::span<const Word>(units));
    std::string summary = "NF=" + std::to_string(NF);
    for (Word k = 0; k < NF; ++k) {
      // IUA holds the units in use in ascending order, whatever their order in the list: {11, 5,
      // 6} comes back as 5, 6, 11. IUST is indexed by unit number less one and holds 1 for a
      // record file and -1 for a text file.
      const Word u = JCLPNTU.IUA[k];
      summary += " " + std::to_string(u) + "/" + std::to_string(JCLPNTU.IUST[u - 1]);
    }
    // Written through the listing, the summary also shows where the listing went: to standard
    // output or to the end of the listing file. When jclpnt ends the run it is not printed at all.
    emit_line(summary);
  });
}

// Borrows the splitting of ChildResult, so that files and standard output are cut into lines by
// the same rule. Empty text gives no lines, and a missing last line end makes no difference.
std::vector<std::string> lines_of(const std::string& text) {
  testkit::ChildResult r;
  r.out = text;
  return r.out_lines();
}

struct FileAfter {
  std::string name;
  // An empty list means that the file must exist and hold nothing.
  std::vector<std::string> lines;  // expected lines of the file, which must exist
};

// One run of jclpnt: the unit list and arguments that go in, and the status, output and files that
// must come out.
struct Case {
  const char* what;
  std::vector<Word> units;
  std::string argv0;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> before;  // files present before the run
  // 134 is 128 + 6, which in_child reports for a child ended by SIGABRT.
  int exit_status;
  // Compared whole, so an empty list demands that nothing reached standard output, as when the
  // listing went to a file.
  std::vector<std::string> out;  // standard output
  std::vector<FileAfter> after;
  // Left out, it is an empty text, which is found in whatever standard error holds, so the check
  // passes.
  std::string err_part = {};  // text that standard error must hold
};

TEST(Jclpnt, BindsOpensAndEchoes) {
  // Sized for the 512 columns of the echo. A 500-character command, a parenthesis and ten
  // characters end at column 511, and the closing parenthesis takes 512. One more character in the
  // command leaves no room for it, so the warning appears; two more also cost the last x.
  const std::string k500 = rep('k', 500), x10 = rep('x', 10);
  // Sized for the 128-character argument limit, which counts the prefix that jclpnt adds. A
  // listing name of 121 characters plus the 7 of "output=" makes 128 and ends the run with -7; 120
  // makes 127 and passes.
  const std::string n128 = rep('n', 128), l121 = rep('l', 121), l120 = rep('l', 120);
  // Several rows also pin an order of steps. A data file that cannot be opened leaves standard
  // output empty, so files are opened before the echo is printed. The warnings about a
  // 121-character listing name stand in that very file, so the listing is switched before the run
  // ends. An overlong echo is printed with its warning before a 128-character argument ends the
  // run.
  const Case cases[] = {
      {"two files on standard output", KORVAN_UNITS, "korvan", {"in.dat", "out.dat"}, {}, 0,
          {"0** korvan(in.dat,out.dat)", "NF=3 6/-1 11/1 12/1"}, {}},  // record files appear when written
      {"listing file appended after its old lines", KORVAN_UNITS, "korvan", {"in.dat", "out.dat", "run.lst"},
          {{"run.lst", "old line 1\nold line 2\n"}}, 0, {},
          {{"run.lst",
              {"old line 1", "old line 2", " ** korvan(in.dat,out.dat,output=run.lst) **", "NF=3 6/-1 11/1 12/1"}}}},
      {"underscore leaves unit 12 unbound", KORVAN_UNITS, "korvan", {"in.dat", "_", "run.lst"}, {}, 0, {},
          {{"run.lst", {" ** korvan(in.dat,_,output=run.lst) **", "NF=2 6/-1 11/1"}}}},
      {"no arguments", KORVAN_UNITS, "korvan", {}, {}, 0, {"0** korvan", "NF=1 6/-1"}, {}},
      {"command name as received", KORVAN_UNITS, "../bin/korvan", {"a"}, {}, 0,
          {"0** ../bin/korvan(a)", "NF=2 6/-1 11/1"}, {}},
      {"output= as first argument", KORVAN_UNITS, "korvan", {"output=run.lst", "out.dat"}, {}, 0, {},
          {{"run.lst", {" ** korvan(output=run.lst,out.dat) **", "NF=2 6/-1 12/1"}}}},
      {"a later listing file replaces the first", KORVAN_UNITS, "korvan", {"output=a.lst", "out.dat", "b.lst"}, {}, 0,
          {}, {{"a.lst", {}}, {"b.lst", {" ** korvan(output=a.lst,out.dat,output=b.lst) **", "NF=2 6/-1 12/1"}}}},
      {"two underscores", KORVAN_UNITS, "korvan", {"_", "_"}, {}, 0, {"0** korvan(_,_)", "NF=1 6/-1"}, {}},
      {"a and ./a differ", KORVAN_UNITS, "korvan", {"a", "./a"}, {}, 0, {"0** korvan(a,./a)", "NF=3 6/-1 11/1 12/1"},
          {}},
      {"duplicate", KORVAN_UNITS, "korvan", {"a", "a"}, {}, 134, {banner(-4)}, {}, "abort: "},
      {"input= without unit 5", KORVAN_UNITS, "korvan", {"input=cards"}, {}, 134, {banner(-5)}, {}},
      {"more arguments than units", KORVAN_UNITS, "korvan", {"a", "b", "c", "d"}, {}, 134, {banner(-2)}, {}},
      {"128-character argument", KORVAN_UNITS, "korvan", {n128}, {}, 134,
          {"", WARN_NAME, "    " + n128, WARN_CUT, banner(-7)}, {}},
      {"longer argument cut to 128 before the open", KORVAN_UNITS, "korvan", {n128 + "nn"}, {}, 134,
          {"", WARN_NAME, "    " + n128, WARN_CUT, banner(-7)}, {}},
      {"121-character listing name: warnings in the listing file", KORVAN_UNITS, "korvan", {"in", "out", l121}, {}, 134,
          {}, {{l121, {"", WARN_NAME, "    output=" + l121, WARN_CUT, banner(-7)}}}},
      {"120-character listing name", KORVAN_UNITS, "korvan", {"in", "out", l120}, {}, 0, {},
          {{l120, {" ** korvan(in,out,output=" + l120 + ") **", "NF=3 6/-1 11/1 12/1"}}}},
      {"last name ends at column 511", KORVAN_UNITS, k500, {x10}, {}, 0,
          {"0** " + k500 + "(" + x10 + ")", "NF=2 6/-1 11/1"}, {}},
      {"last name ends at column 512", KORVAN_UNITS, k500 + "k", {x10}, {}, 0,
          {"0** " + k500 + "k(" + x10, "", WARN_LINE, "NF=2 6/-1 11/1"}, {}},
      {"last name would need column 513", KORVAN_UNITS, k500 + "kk", {x10}, {}, 0,
          {"0** " + k500 + "kk(" + rep('x', 9), "", WARN_LINE, "NF=2 6/-1 11/1"}, {}},
      {"command name fills the line", KORVAN_UNITS, rep('k', 512), {"a"}, {}, 0,
          {"0** " + rep('k', 512), "", WARN_LINE, "NF=2 6/-1 11/1"}, {}},
      {"command name beyond 512 columns", KORVAN_UNITS, rep('k', 600), {}, {}, 0, {"0** " + rep('k', 512), "NF=1 6/-1"},
          {}},
      {"truncated line keeps its 0** form in a listing file", KORVAN_UNITS, k500, {"aaaaa", "bbbbb", "run.lst"}, {}, 0,
          {}, {{"run.lst", {"0** " + k500 + "(aaaaa,bbbbb", "", WARN_LINE, "NF=3 6/-1 11/1 12/1"}}}},
      {"128-character argument after a truncated line", KORVAN_UNITS, k500, {rep('x', 20), n128}, {}, 134,
          {"0** " + k500 + "(" + rep('x', 11), "", WARN_LINE, "", WARN_NAME, "    " + n128, WARN_CUT, banner(-7)}, {}},
      {"unopenable data file", KORVAN_UNITS, "korvan", {"nodir/in.dat", "out.dat"}, {}, 134, {}, {}, "nodir/in.dat"},
      {"unopenable listing file: listing stays on standard output", KORVAN_UNITS, "korvan",
          {"in", "out", "nodir/run.lst"}, {}, 0, {"0** korvan(in,out,output=nodir/run.lst)", "NF=3 6/-1 11/1 12/1"}, {},
          "JCLPNT: cannot open listing file \"nodir/run.lst\""},
      // A control character in a name never starts or rewrites a line: it is shown escaped.
      {"control characters in names", KORVAN_UNITS, "korvan", {"a\nb", "c\td\x1b"}, {}, 0,
          {"0** korvan(a\\nb,c\\td\\x1B)", "NF=3 6/-1 11/1 12/1"}, {}},
      {"128-character name holding a newline", KORVAN_UNITS, "korvan", {"\n" + rep('n', 127)}, {}, 134,
          {"", WARN_NAME, "    \\n" + rep('n', 127), WARN_CUT, banner(-7)}, {}},
      {"unopenable listing file with a newline in its name", KORVAN_UNITS, "korvan", {"in", "out", "nodir/a\nb"}, {}, 0,
          {"0** korvan(in,out,output=nodir/a\\nb)", "NF=3 6/-1 11/1 12/1"}, {},
          "JCLPNT: cannot open listing file \"nodir/a\\nb\""},
      {"more than 90 units", std::vector<Word>(91, 11), "prog", {}, {}, 134, {banner(-1)}, {}},
      {"unit beyond 100", {11, 101, 6}, "prog", {}, {}, 134, {banner(-1)}, {}},
      {"unit 5 with 97", {5, 97, 6}, "prog", {}, {}, 134, {banner(-3)}, {}},
      {"unit 5 with -98", {-98, 6, 5}, "prog", {}, {}, 134, {banner(-3)}, {}},
      {"97 allowed without unit 5", {97, 6}, "prog", {}, {}, 0, {"0** prog", "NF=1 6/-1"}, {}},
      {"file at a unit-0 position", {0, 12, 6}, "prog", {"a"}, {}, 134, {banner(-6)}, {}},
      {"underscore at a unit-0 position", {0, 12, 6}, "prog", {"_", "b"}, {}, 0, {"0** prog(_,b)", "NF=2 6/-1 12/1"},
          {}},
      {"negative unit: text file", {-11, 12, 6}, "prog", {"t.txt", "b"}, {}, 0,
          {"0** prog(t.txt,b)", "NF=3 6/-1 11/-1 12/1"}, {}},
      {"card input by position", {11, 5, 6}, "prog", {"a", "b"}, {{"b", "card\n"}}, 0,
          {"0** prog(a,input=b)", "NF=3 5/-1 6/-1 11/1"}, {{"b", {"card"}}}},
      {"input= at another position", {11, 5, 6}, "prog", {"input=c"}, {}, 0, {"0** prog(input=c)", "NF=2 5/-1 6/-1"},
          {{"c", {}}}},
      {"second card-input file", {11, 5, 12, 6}, "prog", {"a", "input=c", "input=d"}, {}, 134, {banner(-5)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory for each row, since files left by one row could change what the next one
    // opens or appends to.
    TempDir dir;
    for (const auto& [name, text] : c.before) testkit::write_file(dir.file(name), text);
    // The command name is argument 0; jclpnt echoes it as received, so it is part of the expected
    // text.
    std::vector<std::string> argv = {c.argv0};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const ChildResult r = run_jclpnt(dir, c.units, argv);
    // Standard error goes into the failure text because it holds the abort message, which tells
    // why a child ended early.
    EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
    EXPECT_EQ(r.out_lines(), c.out);
    for (const FileAfter& f : c.after) {
      SCOPED_TRACE(f.name);
      // ASSERT, because comparing the lines of a file that is not there would only blur the
      // failure.
      ASSERT_TRUE(testkit::file_exists(dir.file(f.name)));
      EXPECT_EQ(lines_of(testkit::read_file(dir.file(f.name))), f.lines);
    }
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    // A run that never reads cards leaves the deck alone.
    EXPECT_FALSE(testkit::file_exists(dir.file("Input_Cards")));
  }
}

TEST(Jclpnt, FillsSharedAreas) {
  TempDir dir;
  // The arguments answer the unit list by position: "in" for 11, "_" for 12, "run.lst" for 6 and
  // "cards" for 5.
  const ChildResult r = testkit::in_child(dir.path(), {"prog", "in", "_", "run.lst", "cards"}, [] {
    Word NF = 4;
    // The negative unit marks 11 as a text file; the shared areas are then indexed by its absolute
    // value.
    jclpnt(NF, {-11, 12, 6, 5});
    std::string s = "MACHTYP " + std::to_string(MACHTYP.machine) + " " + std::to_string(MACHTYP.intsize) + " FD";
    // Descriptor numbers follow the place in the unit list, not the unit number: place 1 gives 3,
    // so units 11, 12, 6 and 5 get 3, 4, 5 and 6. Unit 12 keeps its number although the underscore
    // leaves it unbound.
    for (int u : {5, 6, 11, 12}) s += " " + std::to_string(JCLPNTC.FD[u - 1]);
    s += JCLPNTR.STDOUT ? " STDOUT" : " LISTING";
    // ARG entries are padded with blanks to ARG_LENGTH, so the length is given instead of relying
    // on a closing null.
    for (int i = 0; i < 4; ++i) s += " [" + std::string(JCLPNTA.ARG[i], ARG_LENGTH) + "]";
    // Printed on standard error, because the listing has moved to run.lst and the test wants the
    // areas apart from it.
    std::fputs(s.c_str(), stderr);
  });
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The stored form includes the prefix jclpnt adds: the third argument is kept as output=run.lst
  // and the fourth as input=cards.
  auto padded = [](std::string s) { return "[" + s + std::string(128 - s.size(), ' ') + "]"; };
  EXPECT_EQ(r.err, "MACHTYP 1 1 FD 6 5 3 4 LISTING " + padded("in") + " " + padded("_") + " " +
                       padded("output=run.lst") + " " + padded("input=cards"));
}

// Units the caller only reads: opened for reading alone, never created, a missing file (or
// a link to none) left for the caller to tell; the other units as before.
TEST(Jclpnt, InputUnitsAreOnlyReadAndNeverCreated) {
  TempDir dir;
  testkit::write_file(dir.file("in"), testkit::RecordBytes().record({1, 2}).bytes());
  // The target does not exist. An open that could create files would follow the link and make
  // "nowhere", which is looked for at the end.
  ASSERT_EQ(symlink("nowhere", dir.file("dangling").c_str()), 0);
  // For a missing input NF is still 3: the unit counts as bound, and the absence is told through
  // input_missing.
  struct {
    const char* input;
    bool immutable;  // every open of it for writing fails, as for chattr +i
    std::string expect;
  } cases[] = {
      {"in", false, "NF=3 read=ok write=refused"},
      {"in", true, "NF=3 read=ok write=refused"},
      {"missing", false, "NF=3 missing [missing]"},
      {"dangling", false, "NF=3 missing [dangling]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input) + (c.immutable ? " immutable" : ""));
    const ChildResult r = testkit::in_child(dir.path(), {"prog", c.input, "out"}, [&c] {
      if (c.immutable)
        syscalls().open = [](const char* path, int flags, mode_t mode) {
          // Refuses an open of "in" for writing, read-write included, and passes the rest on. The
          // read can then succeed only if jclpnt asks for reading alone from the start. The
          // replacement is made in the child and ends with it.
          if (std::string_view(path) == "in" && (flags & O_ACCMODE) != O_RDONLY) {
            errno = EPERM;
            return -1;
          }
          return ::open(path, flags, mode);
        };
      // Must come before jclpnt, which opens the files and has to know by then that unit 11 is an
      // input.
      set_input_units({11});
      Word NF = 3;
      jclpnt(NF, KORVAN_UNITS);
      std::string s = "NF=" + std::to_string(NF);
      std::string name;
      // Asked before reading: the name it fills in is the argument as given, so a dangling link is
      // reported under its own name and not its target's.
      if (input_missing(11, name)) {
        s += " missing [" + name + "]";
      } else {
        Word w[2];
        s += unit_read_record(11, w) == ReadStatus::ok ? " read=ok" : " read=failed";
        const Word one[] = {9};
        // Back to the start, so that a write that did get through would replace the first record
        // and show in the comparison of the file's bytes.
        unit_rewind(11);
        // The flush is part of the question, because a write held in a buffer may look successful
        // until it is passed to the system.
        s += unit_write_record(11, one) && unit_flush(11) ? " write=done" : " write=refused";
      }
      std::fputs((s + "\n").c_str(), stderr);
    });
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, c.expect + "\n");
  }
  // Compared as hex, so that a difference in binary records is readable in the failure text.
  EXPECT_EQ(
      testkit::hex(testkit::read_file(dir.file("in"))), testkit::hex(testkit::RecordBytes().record({1, 2}).bytes()));
  EXPECT_FALSE(testkit::file_exists(dir.file("missing")));
  EXPECT_FALSE(testkit::file_exists(dir.file("nowhere")));
}

// A listing file that begins with a label record's framing is a record file: it is released
// before a line is written to it, and the listing stays on standard output. A text file, or
// one holding a record of another length first, is a listing like any other.
TEST(Jclpnt, ListingFileHoldingRecordPairsIsNotWritten) {
  // A label of eight 8-byte words is 64 bytes; its framing brings the record to 72, which is where
  // the table below cuts it. A cut at 40 leaves the record incomplete, and the file then counts as
  // plain text.
  const std::string pairs =
      testkit::RecordBytes().label(testkit::label("GRID", 6, "TEMP", 1, 1, 1, 0, 1)).doubles({1}).bytes();
  const std::string other = testkit::RecordBytes().record({1, 2}).bytes();
  struct {
    const char* what;
    std::string before;
    bool refused;
  } cases[] = {
      {"record pairs", pairs, true},
      {"a label record alone", pairs.substr(0, 72), true},
      {"cut inside the label record", pairs.substr(0, 40), false},
      {"a record of two words", other, false},
      {"text", "an old line\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testkit::write_file(dir.file("run.lst"), c.before);
    const ChildResult r = testkit::in_child(dir.path(), {"prog", "in", "out", "run.lst"}, [] {
      Word NF = 3;
      jclpnt(NF, KORVAN_UNITS);
      // The word goes where the listing goes, so a refused file shows it on standard output and an
      // accepted one holds it as its last line.
      emit_line(listing_holds_records() ? "refused" : "taken");
    });
    EXPECT_EQ(r.exit_status, 0) << r.err;
    if (c.refused) {
      // The echo form follows the place of the listing: "0**" with nothing behind it on standard
      // output, " ** ... **" in a listing file. A refusal does not end the run.
      EXPECT_EQ(r.out, "0** prog(in,out,output=run.lst)\nrefused\n");
      EXPECT_EQ(r.err,
          "JCLPNT: cannot open listing file \"run.lst\" (it holds record pairs); the listing goes to "
          "standard output\n");
      // The old bytes must be untouched, because even one appended line would spoil the file for a
      // reader of records.
      EXPECT_EQ(testkit::read_file(dir.file("run.lst")), c.before);
    } else {
      EXPECT_EQ(r.out, "");
      // Appending starts right behind the old bytes. No line end is put in first, even when the
      // old content does not close with one.
      EXPECT_EQ(testkit::read_file(dir.file("run.lst")), c.before + " ** prog(in,out,output=run.lst) **\ntaken\n");
    }
  }
}

// The line of a file that cannot be opened names it, control characters escaped, and the
// system's reason.
TEST(Jclpnt, OpenFailureNamesTheFileEscaped) {
  TempDir dir;
  // The directory in the second argument does not exist, so the open of unit 12 fails. The name
  // carries a line end and an escape sequence that would clear a terminal if it were printed raw.
  const ChildResult r = testkit::in_child(dir.path(), {"prog", "in", "no\ndir\x1b[2J/out"}, [] {
    Word NF = 3;
    jclpnt(NF, KORVAN_UNITS);
  });
  EXPECT_EQ(r.exit_status, 134);
  // The whole of standard error is compared: one line, with the name as \n and \x1B, the unit and
  // the system's reason.
  EXPECT_EQ(r.err, "abort: cannot open no\\ndir\\x1B[2J/out (unit 12): No such file or directory\n");
}

}  // namespace
}  // namespace korvan
