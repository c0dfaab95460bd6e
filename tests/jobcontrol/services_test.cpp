// Job-control services: append open, the directory probe and the card-input capture.
#include "jobcontrol/services.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "jobcontrol/jclpnt.h"
#include "platform/listing.h"
#include "platform/syscalls.h"
#include "platform/units.h"
#include "termination/ending.h"
#include "tests/jobcontrol/child.h"

namespace korvan {
namespace {

using testkit::ChildResult;
using testkit::TempDir;

// The form in which the capture writes a card: exactly 80 columns and a line end. "A1" gets 78
// blanks, 81 bytes in all; a longer text loses what lies beyond column 80.
std::string card(std::string_view text) {
  std::string c(text.substr(0, 80));
  c.resize(80, ' ');
  return c + "\n";
}
// A run of cards as one file's content; with no texts it is empty.
std::string cards(std::initializer_list<std::string_view> texts) {
  std::string s;
  for (auto t : texts) s += card(t);
  return s;
}

// --- ofappnd ---------------------------------------------------------------------------

TEST(Ofappnd, AddsRecordsAfterAnExistingRecordFile) {
  TempDir dir;
  const std::string path = dir.file("data");
  const std::string old = testkit::RecordBytes().record({1, 2}).bytes();
  testkit::write_file(path, old);
  // Starts at a value that is not success, so the 0 below must come from ofappnd.
  Word IOS = -1;
  // Names reach the job-control routines padded with blanks, so the three at the end must not
  // become part of the file name.
  ofappnd(11, path + "   ", "UNFORMATTED", IOS);
  ASSERT_EQ(IOS, 0);
  const Word words[] = {3};
  ASSERT_TRUE(unit_write_record(11, words));
  // The close is checked too, since data still held in a buffer may fail only here.
  ASSERT_TRUE(unit_close(11));
  EXPECT_EQ(testkit::hex(testkit::read_file(path)), testkit::hex(old + testkit::RecordBytes().record({3}).bytes()));

  // Read back from the start: the old record first, then the new one.
  ASSERT_EQ(unit_open(11, path, Form::unformatted, OpenStatus::old), 0);
  Word w[2] = {};
  ASSERT_EQ(unit_read_record(11, w), ReadStatus::ok);
  EXPECT_EQ(w[0], 1);
  EXPECT_EQ(w[1], 2);
  // The span is cut to the one word of the second record. The value 3 replaces the 1 read before,
  // so a read that left the buffer alone would fail.
  ASSERT_EQ(unit_read_record(11, std::span<Word>(w, 1)), ReadStatus::ok);
  EXPECT_EQ(w[0], 3);
  unit_close(11);
}

TEST(Ofappnd, ReportsFailuresInIos) {
  TempDir dir;
  // One row opens; the others fail for different reasons: a missing directory, a directory in
  // place of a file, an unknown format word, and units 0 and 101 just outside the range of 1 to
  // 100.
  struct {
    Word unit;
    std::string name;
    const char* format;
    bool opens;
  } cases[] = {
      {20, dir.file("new.txt"), "FORMATTED", true},
      {20, dir.file("nodir/x.txt"), "FORMATTED", false},
      {20, dir.path(), "FORMATTED", false},
      {20, dir.file("y.txt"), "SIDEWAYS", false},
      {0, dir.file("z.txt"), "FORMATTED", false},
      {101, dir.file("z.txt"), "FORMATTED", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.format);
    // A negative start value satisfies neither check below, so a routine that forgets to set IOS
    // is caught in both kinds of row.
    Word IOS = -1;
    ofappnd(c.unit, c.name, c.format, IOS);
    if (c.opens) {
      EXPECT_EQ(IOS, 0);
      EXPECT_TRUE(testkit::file_exists(c.name));
      // Frees unit 20, which later rows use again.
      unit_close(static_cast<int>(c.unit));
    } else {
      // The sign is what counts here: failures are reported as a positive number, and the exact
      // value is left open.
      EXPECT_GT(IOS, 0);
    }
  }
}

TEST(Ofappnd, AppendModeOpensDataFilesAfterTheirRecords) {
  TempDir dir;
  const std::string old = testkit::RecordBytes().record({7}).bytes();
  testkit::write_file(dir.file("out.dat"), old);
  const ChildResult r = testkit::in_child(dir.path(), {"prog", "in.dat", "out.dat"}, [] {
    // Has to be set before jclpnt, which opens the files. It is set in the child, so the flag does
    // not leak into other tests.
    JCLPNTP.APPNDMD = true;
    Word NF = 3;
    jclpnt(NF, {11, 12, 6});
    const Word w[] = {8};
    // Needs no close: the body returns, in_child calls stop_run, and the record must be in the
    // file after that.
    unit_write_record(12, w);
  });
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "0** prog(in.dat,out.dat)\n");
  EXPECT_EQ(testkit::hex(testkit::read_file(dir.file("out.dat"))),
      testkit::hex(old + testkit::RecordBytes().record({8}).bytes()));
}

// --- dirtst ----------------------------------------------------------------------------

// Runs dirtst in a child whose search path starts with `bin` (the built tools unless said
// otherwise; empty: no chkfldr at all), and reports "LDIR LENDIR [DIRNAM]" on standard output.
ChildResult probe(const TempDir& dir, const std::string& arg, const std::string& bin = KORVAN_TOOLS_DIR) {
  return testkit::in_child(dir.path(), {"prog"}, [&] {
    // Changes the search path of the child alone. The chosen directory comes first, so its chkfldr
    // wins over one installed elsewhere. The joined string is a temporary that lives until setenv
    // has returned, and setenv makes its own copy.
    setenv("PATH", bin.empty() ? "/nonexistent" : (bin + ":" + std::getenv("PATH")).c_str(), 1);
    char ARG[128], DIRNAM[128];
    // The argument is handed over as a blank-padded field of 128 characters, the form in which
    // jclpnt stores arguments.
    std::string a = arg;
    a.resize(128, ' ');
    std::copy(a.begin(), a.end(), ARG);
    // Filled with a character that no case uses in a name, so the output shows whether dirtst
    // wrote to the field at all.
    std::fill(std::begin(DIRNAM), std::end(DIRNAM), '?');
    // Both results start at values that would be wrong for a file that is not a directory, so a
    // result left unset shows.
    bool LDIR = true;
    Word LENDIR = -1;
    dirtst(std::string_view(ARG, 128), LDIR, LENDIR, DIRNAM);
    std::string trimmed(DIRNAM, 128);
    // Cuts the padding. For a field of blanks alone the search gives npos, which plus one is 0, so
    // the whole string is erased.
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    emit_line(std::string(LDIR ? "T " : "F ") + std::to_string(LENDIR) + " [" + trimmed + "]");
  });
}

TEST(Dirtst, AsksChkfldrWithoutAShell) {
  TempDir dir;
  testkit::write_file(dir.file("plain.txt"), "x\n");
  // Each special character would have an effect if a shell parsed the name: the double blank would
  // shrink, and the two touch commands would leave files that are looked for at the end.
  const std::string odd = "two  words; touch pwned $(touch pwned2) 'q\"";
  const std::string lines = "one\ntwo\n\nthree";  // a name holding line ends, one of them last but one
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file(odd).c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file(lines).c_str(), 0755), 0);
  // LENDIR is the length of the argument without its padding, and it is set for the answer "no" as
  // well: 9 for plain.txt, 7 for missing. DIRNAM is filled only for a directory and otherwise
  // keeps its question marks.
  struct {
    std::string arg;
    std::string expect;
  } cases[] = {
      {"plain.txt", "F 9 [" + std::string(128, '?') + "]"},
      {"missing", "F 7 [" + std::string(128, '?') + "]"},
      {"sub", "T 3 [sub]"},
      {odd, "T " + std::to_string(odd.size()) + " [" + odd + "]"},
      {lines, "T " + std::to_string(lines.size()) + " [" + lines + "]"},
      {dir.file("sub"), "T " + std::to_string(dir.file("sub").size()) + " [" + dir.file("sub") + "]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    const ChildResult r = probe(dir, c.arg);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, c.expect + "\n");
    EXPECT_FALSE(testkit::file_exists(dir.file(".tmp_dirtst")));
    // Looks for leftovers by part of the name, so a work directory with a suffix is found too. The
    // printed count is compared because grep ends with status 1 when it counts nothing.
    EXPECT_EQ(testkit::run("/bin/sh", "sh", {"-c", "ls -A | grep -c tmp_dirtst"}, dir.path()).out, "0\n");
  }
  EXPECT_FALSE(testkit::file_exists(dir.file("pwned")));
  EXPECT_FALSE(testkit::file_exists(dir.file("pwned2")));
}

// A probe file, or a link, planted in the working directory under the probe file's name is
// never the answer nor written through: the probe file lives in a directory of the run.
TEST(Dirtst, PlantedProbeFileOrLinkIsNoAnswer) {
  TempDir dir;
  // The link planted below points here, so a probe that wrote through it would change this text.
  testkit::write_file(dir.file("target"), "kept\n");
  for (bool link : {false, true}) {
    SCOPED_TRACE(link ? "link" : "file");
    // Clears what the round before planted; in the first round there is nothing to remove, and the
    // result is ignored.
    std::remove(dir.file(".tmp_dirtst").c_str());
    if (link)
      ASSERT_EQ(symlink("target", dir.file(".tmp_dirtst").c_str()), 0);
    else
      testkit::write_file(dir.file(".tmp_dirtst"), "/old/answer\n");
    const ChildResult r = probe(dir, "plain.txt");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "F 9 [" + std::string(128, '?') + "]\n");
    // The planted file holds a path, which reads like a positive answer. A probe that took it
    // would say T for a directory that does not exist.
    const ChildResult d = probe(dir, "sub");
    EXPECT_EQ(d.out, "F 3 [" + std::string(128, '?') + "]\n");  // no such directory yet
  }
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  // The link is still in place from the last round, and the probe must now give the true answer
  // beside it.
  EXPECT_EQ(probe(dir, "sub").out, "T 3 [sub]\n");
  EXPECT_EQ(testkit::read_file(dir.file("target")), "kept\n");
}

// Two runs probing in one directory at once each get their own answer.
TEST(Dirtst, TwoRunsProbingInOneDirectoryGetTheirOwnAnswers) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  testkit::write_file(dir.file("plain.txt"), "x\n");
  const std::string tools = KORVAN_TOOLS_DIR;
  // Set before the forks, so that both children inherit it and find the built chkfldr.
  setenv("PATH", (tools + ":" + std::getenv("PATH")).c_str(), 1);
  int wrong = 0;
  for (int round = 0; round < 30; ++round) {
    pid_t pids[2];
    const char* args[2] = {"sub", "plain.txt"};
    for (int k = 0; k < 2; ++k) {
      // Empties the output buffers first, as the child would otherwise hold a copy of pending text
      // and could print it again.
      std::fflush(nullptr);
      pids[k] = fork();
      if (pids[k] == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        char ARG[128], DIRNAM[128];
        std::fill(std::begin(ARG), std::end(ARG), ' ');
        // Copies the name without its closing null, so the rest of the field stays blank as dirtst
        // expects.
        std::memcpy(ARG, args[k], std::strlen(args[k]));
        bool LDIR = false;
        Word LENDIR = 0;
        dirtst(std::string_view(ARG, 128), LDIR, LENDIR, DIRNAM);
        // Child 0 asks about the directory and must get true, child 1 about the plain file and
        // must get false. An answer swapped between the two runs makes both fail. _exit leaves
        // without running the test program's own exit handlers in the child.
        _exit(LDIR == (k == 0) ? 0 : 1);
      }
    }
    // Both children are collected before the next round starts, so exactly two probes compete at a
    // time.
    for (pid_t pid : pids) {
      int status = 0;
      waitpid(pid, &status, 0);
      // A child that crashed counts as a wrong answer as well.
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << "wrong answers in 60 probes";
  EXPECT_EQ(testkit::run("/bin/sh", "sh", {"-c", "ls -A | grep -c tmp_dirtst"}, dir.path()).out, "0\n");
}

// A chkfldr missing from the search path, or a working directory that takes no file, is
// reported as what it is and ends the run; neither is taken for "not a directory".
TEST(Dirtst, MissingChkfldrOrUnwritableDirectoryIsReported) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  // With an empty tool directory the search path leads nowhere, so starting chkfldr fails. The run
  // must end, because "F" would wrongly say that sub is not a directory.
  ChildResult r = probe(dir, "sub", /*bin=*/"");
  EXPECT_EQ(r.exit_status, 134);
  EXPECT_EQ(r.err, "abort: dirtst: cannot start chkfldr for the directory probe: No such file or directory\n");
  EXPECT_EQ(r.out, "");
  // After the change of user below, the child still has to pass through this directory to reach
  // sub, so others get search permission.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  // Without write permission no work directory can be made inside.
  ASSERT_EQ(chmod(dir.file("sub").c_str(), 0555), 0);
  // The child enters sub before its body changes the user. The group is changed first, since after
  // setuid the process may no longer change it. Status 99 tells a failed change apart from the 134
  // the test expects.
  r = testkit::in_child(dir.file("sub"), {"prog"}, [&] {
    // Unprivileged, so that the directory's mode holds for the child too.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::exit(99);
    char ARG[128], DIRNAM[128];
    std::fill(std::begin(ARG), std::end(ARG), ' ');
    ARG[0] = '.';
    bool LDIR = false;
    Word LENDIR = 0;
    dirtst(std::string_view(ARG, 128), LDIR, LENDIR, DIRNAM);
  });
  EXPECT_EQ(r.exit_status, 134);
  EXPECT_EQ(r.err,
      "abort: dirtst: cannot make the directory probe's work directory in the working directory: "
      "Permission denied\n");
}

TEST(Dirtst, EmptyProbeFileEndsTheRun) {
  TempDir dir, bin;
  // A replacement tool that empties its second argument, the probe file, and reports success. The
  // status alone would look like an answer, so dirtst has to notice that the file holds none.
  testkit::write_file(bin.file("chkfldr"), "#!/bin/sh\n: > \"$2\"\n");
  ASSERT_EQ(chmod(bin.file("chkfldr").c_str(), 0755), 0);
  const ChildResult r = probe(dir, "sub", bin.path());
  EXPECT_EQ(r.exit_status, 134);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("abort: "), std::string::npos) << r.err;
  // The message must name the probe file, so that the reader learns which step gave nothing.
  EXPECT_NE(r.err.find(".tmp_dirtst"), std::string::npos) << r.err;
}

TEST(Dirtst, JclpntSkipsTheOpenOfADirectory) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("tree").c_str(), 0755), 0);
  // A directory as first argument stays bound, as NF=3 shows, but is not opened as a data file.
  // "in" is probed and answered F with its length of 2. An underscore is not probed: the length
  // stays 0 and the unit drops out of NF.
  struct {
    std::vector<std::string> argv;
    std::string expect;
  } cases[] = {
      {{"prog", "tree", "out"}, "0** prog(tree,out)\nT 4 [tree] NF=3\n"},
      {{"prog", "in", "out"}, "0** prog(in,out)\nF 2 [] NF=3\n"},
      {{"prog", "_", "out"}, "0** prog(_,out)\nF 0 [] NF=2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[1]);
    const ChildResult r = testkit::in_child(dir.path(), c.argv, [&] {
      const std::string tools = KORVAN_TOOLS_DIR;
      setenv("PATH", (tools + ":" + std::getenv("PATH")).c_str(), 1);
      // Used in both directions: true before the call asks jclpnt for the probe, and afterwards
      // the flag holds the answer.
      JCLPNTD.LDIR = true;
      Word NF = 3;
      jclpnt(NF, {11, 12, 6});
      std::string name(JCLPNTD.DIRNAM, 128);  // zero until a probe fills it
      // Trims blanks and nulls, as the field is padded with blanks after a positive answer and
      // still zero without one. The length 2 is needed because the null would otherwise end the
      // set of characters.
      name.erase(name.find_last_not_of(std::string_view(" \0", 2)) + 1);
      emit_line(std::string(JCLPNTD.LDIR ? "T " : "F ") + std::to_string(JCLPNTD.LENDIR) + " [" + name +
                "] NF=" + std::to_string(NF));
    });
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, c.expect);
  }
}

// --- card-input capture ----------------------------------------------------------------

TEST(CaptureCards, TakesTheNextSection) {
  // 79 times a and then b fill the 80 columns; c, d, e and f must be lost in both the section
  // taken and the deck left behind.
  const std::string wide = std::string(79, 'a') + "bcdef";  // 84 columns
  // A marker text, so that a missing deck can be told from one that exists and is empty.
  const std::string NO_DECK = "<none>";
  // Cards before the first marker go to Ftn_Unit_5 and those after it become the new deck, while
  // the marker itself is dropped: A1, *EOR, B1 leaves A1 in one and B1 in the other. Without a
  // marker the whole deck is the section and the new deck is empty. Both parts come out as
  // 80-column cards.
  struct {
    const char* what;
    std::string deck;  // NO_DECK: no "Input_Cards" in the directory
    std::string old_section, old_scratch;
    std::string section, rest;
    bool scratch_left;  // "Scratch" stays, empty, when no marker was found
  } cases[] = {
      {"no deck", NO_DECK, "", "", "", "", true},
      {"two sections", "A1\nA2\n*EOR\nB1\nB2\n", "", "", cards({"A1", "A2"}), cards({"B1", "B2"}), false},
      {"+W 00 marker with text after it", "A1\n+W 00 next\nB1\n", "", "", cards({"A1"}), cards({"B1"}), false},
      {"marker first", "*EOR\nB1\nB2\n", "", "", "", cards({"B1", "B2"}), false},
      {"marker last", "A1\nA2\n+W 00", "", "", cards({"A1", "A2"}), "", false},
      {"near-markers are ordinary cards", "*eor\n *EOR\n+W00\n+w 00\n*EO\n", "", "",
          cards({"*eor", " *EOR", "+W00", "+w 00", "*EO"}), "", true},
      {"long cards cut to 80", wide + "\n*EOR\n" + wide + "\n", "", "", card(wide), card(wide), false},
      {"old longer files lose their tails", "A1\n*EOR\nB1\n", cards({"o", "o", "o", "o"}), cards({"s", "s", "s", "s"}),
          cards({"A1"}), cards({"B1"}), false},
      {"old scratch emptied when the deck has no marker", "A1\n", cards({"o", "o"}), cards({"s", "s"}), cards({"A1"}),
          "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.deck != NO_DECK) testkit::write_file(dir.file("Input_Cards"), c.deck);
    // Old contents are longer than the new ones in the rows that have them, so cards surviving
    // behind the new end would show.
    if (!c.old_section.empty()) testkit::write_file(dir.file("Ftn_Unit_5"), c.old_section);
    if (!c.old_scratch.empty()) testkit::write_file(dir.file("Scratch"), c.old_scratch);
    // jclpnt runs the capture for a list with unit 5 and no card-input file; the program
    // then reads the section from the start of unit 5.
    const ChildResult r = testkit::in_child(dir.path(), {"prog"}, [] {
      Word NF = 2;
      // Unit 5 is in the list and there is no argument to bind it, which is what makes jclpnt
      // capture cards.
      jclpnt(NF, {5, 6});
      std::string line;
      while (unit_read_line(5, line) == ReadStatus::ok) emit_line("read " + line);
    });
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(testkit::read_file(dir.file("Ftn_Unit_5")), c.section);
    // The deck has to exist afterwards in each row, even where there was none before; it is then
    // empty.
    ASSERT_TRUE(testkit::file_exists(dir.file("Input_Cards")));
    EXPECT_EQ(testkit::read_file(dir.file("Input_Cards")), c.rest);
    ASSERT_EQ(testkit::file_exists(dir.file("Scratch")), c.scratch_left);
    if (c.scratch_left) {
      EXPECT_EQ(testkit::read_file(dir.file("Scratch")), "");
    }
    std::string expect_out = "0** prog\n";
    // Builds the expected reading from the expected section, so the cards must come back from unit
    // 5 in full width, starting with the first.
    for (const auto& l : ChildResult{0, c.section, ""}.out_lines()) expect_out += "read " + l + "\n";
    EXPECT_EQ(r.out, expect_out);
  }
}

// A link planted as a work file is never written through: as "Ftn_Unit_5" or "Scratch" it
// is replaced by a fresh file, as the deck "Input_Cards" it is refused.
TEST(CaptureCards, PlantedLinksAreNeverWrittenThrough) {
  for (const char* name : {"Ftn_Unit_5", "Scratch", "Input_Cards"}) {
    SCOPED_TRACE(name);
    TempDir dir;
    testkit::write_file(dir.file("target"), "kept\n");
    // The deck itself is written only when the link does not take its name; otherwise the link
    // would be followed here and the target overwritten by the test.
    if (std::string(name) != "Input_Cards") testkit::write_file(dir.file("Input_Cards"), "A1\n*EOR\nB1\n");
    ASSERT_EQ(symlink("target", dir.file(name).c_str()), 0);
    const ChildResult r = testkit::in_child(dir.path(), {"prog"}, [] {
      Word NF = 2;
      jclpnt(NF, {5, 6});
    });
    // Holds for the three names alike, whether the link was replaced or the run refused.
    EXPECT_EQ(testkit::read_file(dir.file("target")), "kept\n");
    // A link in place of the deck ends the run, while the other two names are work files whose old
    // content does not matter and which can be replaced.
    if (std::string(name) == "Input_Cards") {
      EXPECT_EQ(r.exit_status, 134);
      EXPECT_EQ(r.err,
          "abort: cannot open Input_Cards (unit 97): it is a symbolic link, which job control never "
          "follows for its work files\n");
      continue;
    }
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // "Scratch" has become the new deck.
    struct stat st;
    // lstat looks at the name itself; stat would follow a surviving link and report a regular
    // file.
    ASSERT_EQ(lstat(dir.file(std::string(name) == "Scratch" ? "Input_Cards" : name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(testkit::read_file(dir.file("Ftn_Unit_5")), cards({"A1"}));
    EXPECT_EQ(testkit::read_file(dir.file("Input_Cards")), cards({"B1"}));
  }
}

// Runs capturing cards at once in one directory take one section each, none twice.
TEST(CaptureCards, TwoRunsInOneDirectoryTakeOneSectionEach) {
  TempDir dir;
  constexpr int SECTIONS = 20;
  std::string deck;
  // Each section is one card with a number of its own, so a section lost or taken twice can be
  // told from the cards.
  for (int i = 0; i < SECTIONS; ++i) deck += "S" + std::to_string(i) + "\n*EOR\n";
  testkit::write_file(dir.file("Input_Cards"), deck);
  std::vector<std::string> taken;
  // Ten rounds of two runs use up the 20 sections exactly.
  for (int round = 0; round < SECTIONS / 2; ++round) {
    pid_t pids[2];
    for (int k = 0; k < 2; ++k) {
      // The names are used again in each round, which works because the lines are read before the
      // next round starts and the file is emptied when opened.
      const std::string out = dir.file("out" + std::to_string(k));
      std::fflush(nullptr);
      pids[k] = fork();
      if (pids[k] == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Standard output is redirected before jclpnt runs, so the echo and the card both land in
        // the run's own file.
        dup2(fd, 1);
        if (chdir(dir.path().c_str()) != 0) _exit(127);
        static char prog[] = "prog";
        // Static, so the argument list stays valid until the child ends, however long the job
        // control refers to it.
        static char* argv[] = {prog, nullptr};
        set_arguments(1, argv);
        Word NF = 2;
        jclpnt(NF, {5, 6});
        std::string line;
        while (unit_read_line(5, line) == ReadStatus::ok) emit_line(line.substr(0, line.find(' ')));
        stop_run(0);
      }
    }
    for (int k = 0; k < 2; ++k) {
      int status = 0;
      waitpid(pids[k], &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      const auto lines = ChildResult{0, testkit::read_file(dir.file("out" + std::to_string(k))), ""}.out_lines();
      // A run that found no section would print one line, and one that took two would print three.
      ASSERT_EQ(lines.size(), 2u) << "round " << round;  // the echo, then one card
      taken.push_back(lines[1]);
    }
  }
  // Which run gets which section is left open, so both lists are sorted before the comparison.
  // They are sorted as text, S10 before S2, which does no harm as the rule is the same for both.
  std::sort(taken.begin(), taken.end());
  std::vector<std::string> all;
  for (int i = 0; i < SECTIONS; ++i) all.push_back("S" + std::to_string(i));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(taken, all);
  // The last run took the last section and its marker, so nothing may remain.
  EXPECT_EQ(testkit::read_file(dir.file("Input_Cards")), "");
}

// A deck with a second name is refused before anything is taken: cutting it in place would
// empty the other name too.
TEST(CaptureCards, HardLinkedDeckIsRefused) {
  TempDir dir;
  const std::string deck = "A1\n*EOR\nB1\n";
  testkit::write_file(dir.file("other"), deck);
  // Gives the deck a second name for the same file, which the message below counts as 2 names.
  ASSERT_EQ(link(dir.file("other").c_str(), dir.file("Input_Cards").c_str()), 0);
  const ChildResult r = testkit::in_child(dir.path(), {"prog"}, [] {
    Word NF = 2;
    jclpnt(NF, {5, 6});
  });
  EXPECT_EQ(r.exit_status, 134);
  EXPECT_EQ(r.err,
      "abort: cannot take the next section of Input_Cards (unit 97): it has 2 names (a hard link), and the "
      "others would lose the cards taken\n");
  // Both names must still show the full deck, which proves that the refusal came before the first
  // card was taken.
  EXPECT_EQ(testkit::read_file(dir.file("other")), deck);
  EXPECT_EQ(testkit::read_file(dir.file("Input_Cards")), deck);
}

// In a directory that cannot be read (mode 0333), runs started at once still take turns:
// each of 30 takes one section, none is read twice or lost. Run as nobody when the tests run
// as root, for whom the mode would not hold.
TEST(CaptureCards, RunsTakeTurnsInADirectoryThatCannotBeRead) {
  // Output goes to a second directory, which stays readable whatever the mode of the first.
  TempDir dir, results;
  constexpr int RUNS = 30;
  std::string deck;
  for (int i = 0; i < RUNS; ++i) deck += "S" + std::to_string(i) + "\n*EOR\n";
  testkit::write_file(dir.file("Input_Cards"), deck);
  // The children may run as another user, who needs to read the deck and also to change it.
  ASSERT_EQ(chmod(dir.file("Input_Cards").c_str(), 0666), 0);
  ASSERT_EQ(chmod(results.path().c_str(), 0777), 0);
  // Set after the deck has been written. Mode 0333 still lets a run open and create files by name,
  // but the directory itself cannot be opened for reading, so taking turns must not depend on
  // that.
  ASSERT_EQ(chmod(dir.path().c_str(), 0333), 0);
  std::vector<pid_t> pids;
  // The runs are started without waiting in between, so that up to 30 of them compete for the
  // deck.
  for (int k = 0; k < RUNS; ++k) {
    const std::string out = results.file("out" + std::to_string(k));
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      // Comes after the output file was opened, so that file is opened with the rights of the
      // test's own user. The group goes first, because after setuid it could no longer be changed.
      if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
      if (chdir(dir.path().c_str()) != 0) _exit(127);
      static char prog[] = "prog";
      static char* argv[] = {prog, nullptr};
      set_arguments(1, argv);
      Word NF = 2;
      jclpnt(NF, {5, 6});
      std::string line;
      while (unit_read_line(5, line) == ReadStatus::ok) emit_line(line.substr(0, line.find(' ')));
      stop_run(0);
    }
    pids.push_back(pid);
  }
  std::vector<std::string> taken;
  // Waits in the order of starting; a run that ends sooner keeps its status until it is asked for.
  for (int k = 0; k < RUNS; ++k) {
    int status = 0;
    waitpid(pids[static_cast<std::size_t>(k)], &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << k;
    const auto lines = ChildResult{0, testkit::read_file(results.file("out" + std::to_string(k))), ""}.out_lines();
    // The number of cards is not checked per run; the comparison of the collected cards below
    // shows any that are missing or doubled.
    for (std::size_t i = 1; i < lines.size(); ++i) taken.push_back(lines[i]);  // after the echo
  }
  // Gives back the read permission, without which the directory could not be listed, for example
  // to empty it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::sort(taken.begin(), taken.end());
  std::vector<std::string> all;
  for (int i = 0; i < RUNS; ++i) all.push_back("S" + std::to_string(i));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(taken, all);
  EXPECT_EQ(testkit::read_file(dir.file("Input_Cards")), "");
}

TEST(CaptureCards, AFullDiskEndsTheRunNamingTheFile) {
  TempDir dir;
  testkit::write_file(dir.file("Input_Cards"), "A1\n*EOR\nB1\n");
  const ChildResult r = testkit::in_child(dir.path(), {"prog"}, [] {
    // Every file write fails; standard output and standard error still work.
    syscalls().write = [](int fd, const void* buf, size_t n) -> ssize_t {
      // Descriptors up to 2 still work, because the abort message has to reach standard error for
      // the test to read it. errno is set since the message takes its reason from there.
      if (fd > 2) {
        errno = ENOSPC;
        return -1;
      }
      return ::write(fd, buf, n);
    };
    Word NF = 2;
    jclpnt(NF, {5, 6});
  });
  EXPECT_EQ(r.exit_status, 134);
  EXPECT_NE(r.err.find("abort: "), std::string::npos) << r.err;
  // The section file is the one that must be named, although the deck and Scratch take part in the
  // capture too.
  EXPECT_NE(r.err.find("Ftn_Unit_5"), std::string::npos) << r.err;
  // Asks the C library for the text rather than spelling it out, so the test does not depend on
  // its wording.
  EXPECT_NE(r.err.find(std::strerror(ENOSPC)), std::string::npos) << r.err;
}

}  // namespace
}  // namespace korvan
