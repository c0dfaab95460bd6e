// The manual page renders with man -l without a warning and shows every message a run of
// korvan can print, character for character.
#include <gtest/gtest.h>

#include "support/testkit.h"

namespace korvan {
namespace {

// The page is rendered once into captured text, and each expected string is then looked up in it
// as a plain substring. Blanks, punctuation and letter case all count, so a message reworded in
// the program or on the page has to be changed in this list too. Nothing here runs korvan itself;
// the list is the link between the two.
TEST(ManPage, RendersAndShowsEveryMessage) {
  testkit::TempDir dir;
  // `command -v` is built into the shell and fails when the name is not found, so a machine
  // without man is told apart from a page that does not render.
  auto probe = testkit::run("/bin/sh", "sh", {"-c", "command -v man"}, dir.path());
  ASSERT_EQ(probe.exit_status, 0) << "man is missing (Debian man-db)";
  // The C locale keeps the output in ASCII; under UTF-8 a hyphen or quote may come out as another
  // character and no longer match. The width of 200 matters because some messages run to nearly
  // 200 characters, and a line break inside one would defeat the search. With -l, man takes a file
  // path instead of searching the installed pages.
  auto r = testkit::run("/bin/sh", "sh",
      {"-c", std::string("LC_ALL=C MANWIDTH=200 man --warnings -l '") + KORVAN_SOURCE_DIR + "/man/korvan.1'"},
      dir.path());
  // A failed render stops the test here with man's own error text, instead of reporting every
  // string below as missing.
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // A formatter warning need not change the exit status, so standard error is checked separately.
  EXPECT_EQ(r.err, "") << "warnings while rendering";
  // Sample values such as status -6 or unit 12 must match the page's own examples. Entries that
  // end early, such as "floating-point trap: ", cover just the fixed part of a message.
  const char* shown[] = {
      // the run over four sets of three levels
      "0** korvan(in.dat,out.dat)",
      "0LEVELS = 1000  850  500",
      " GRID         6  TEMP      1000    10     5     0     2",
      "0KORVAN READ    4  SETS OF  TEMP",
      " GRID        24  TEMP       500    10     5     0     2",
      "0--------  END  KORVAN  ------------------------------------------------------------------------       0",
      " ** korvan(in.dat,out.dat,output=run.lst) **",
      // the driver
      "0..KORVAN INPUT FILE IS EMPTY",
      "0..KORVAN INPUT ERROR - NAME,L=  TEMP  850",
      "0..KORVAN INPUT AND OUTPUT ARE THE SAME FILE",
      "0..KORVAN LISTING FILE IS A RECORD FILE OF THIS RUN",
      "korvan: floating-point trap: ",
      "abort: KORVAN ended the run with status -6",
      "0..KORVAN INPUT FILE /dev/stdin IS A PIPE, FIFO OR TERMINAL: IT CANNOT BE READ TWICE",
      "0..KORVAN INPUT FILE /dev/urandom IS NOT A REGULAR FILE OR A BLOCK DEVICE",
      "0..KORVAN LISTING FILE HOLDS RECORD PAIRS: IT IS NOT WRITTEN TO",
      "korvan: input file in.dat does not exist; it is not created",
      "is a symbolic link to a file that does not exist",
      "JCLPNT: cannot open listing file \"run.rec\" (it holds record pairs); the listing goes to standard output",
      "korvan: -O: no such option, and no file of that name",
      "usage: korvan input output [listing]    (korvan --help tells more)",
      "korvan: in.nc is a netCDF file, not a record file: nc2rec converts it",
      "korvan: in.grb is a GRIB file, not a record file: cdo -f nc copy and nc2rec convert it",
      "korvan: the first set holds 150 levels, more than korvan's capacity of 100 levels a set; korvan built with "
      "cmake -DKORVAN_MAXLEV=150 sums it, and recinfo, rec2nc and the Python package take any size",
      "korvan: KORVAN_THREADS is \"abc\": give a whole number from 1 to 64, or leave it unset; nothing was run",
      "korvan: KORVAN_SYNC is \"yes\": give 0 (no sync before the move) or 1, or leave it unset; nothing was run",
      "0** out.dat (unit 12): cannot write: No space left on device; the file is left as it was",
      "korvan: ended by SIGTERM: unfinished output removed, older files left as they were",
      // command line
      "*** WARNING: FILE NAME",
      "*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.",
      "*** WARNING: RECONSTRUCTED COMMAND LINE TRUNCATED TO 512 CHARACTERS.",
      // reading, searching, comparing
      "WARNING: ERROR OCCURRED DURING READ",
      "WARNING: UNEXPECTED END OF FILE",
      "WARNING: SPECIFIED SIZE OF BUFFER ARRAY TOO SMALL",
      "         SIZE SPECIFIED:       100, SIZE REQUIRED:       130",
      " GRID         6  TEMP  1000     2     1     0    40",
      "0GRID         6  TEMP  1000   200   100     0     1      BUFFER IS TOO SMALL 18528",
      "  FIRST FILE EMPTY IN CMPLBL",
      " SECOND FILE EMPTY IN CMPLBL",
      " GRID         6  TEMP      1000     200     100       0       1",
      // writing and the codecs
      "0 RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON ALL WRITTEN RECORDS.",
      "0 RECPK2 - ADVISORY: A PACKING DENSITY OF 3 IS DETECTED. RECOMMEND THE USE OF A",
      "                     PACKING DENSITY OF 2 INSTEAD; (BETTER ACCURACY FOR THE SAME",
      "                     DATA STORAGE SPACE).",
      "0*** ERROR *** SBYTESB: NBITS > 32 IS ILLEGAL.",
      "0*** ERROR *** GBYTESB: NBITS > 32 IS ILLEGAL.",
  };
  // The search accepts a match anywhere on the page, so neither order nor section is tested; the
  // groups in the list serve the reader.
  for (const char* s : shown) EXPECT_NE(r.out.find(s), std::string::npos) << s;
  for (const char* name : {"KORVAN", "JCLPNT", "RECGET", "LBLCHK", "RECPUT", "RECPK2", "PAVOLK"})
    EXPECT_NE(r.out.find(name), std::string::npos) << name;
}

// Every tool's page renders without a warning and shows its synopsis, exit statuses and examples.
TEST(ManPage, EveryToolHasAPage) {
  testkit::TempDir dir;
  for (const char* name : {"recinfo", "rec2nc", "nc2rec", "sergen", "chkfldr"}) {
    // The assertions below print no tool name themselves; the trace adds it to their failures.
    SCOPED_TRACE(name);
    auto r = testkit::run("/bin/sh", "sh",
        {"-c", std::string("LC_ALL=C MANWIDTH=120 man --warnings -l '") + KORVAN_SOURCE_DIR + "/man/" + name + ".1'"},
        dir.path());
    // This leaves the whole test, not just the current pass: after one page fails to render, the
    // later tools and the nc2rec check below are not run.
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "warnings while rendering";
    // The line breaks around EXAMPLES demand a line of its own starting in column one, as a
    // section heading has; the other strings may stand anywhere.
    for (const char* s : {"SYNOPSIS", "EXIT STATUS", "--help", "\nEXAMPLES\n"})
      EXPECT_NE(r.out.find(s), std::string::npos) << s;
  }
  // Warnings for this page were already checked in the loop, so the second render leaves out that
  // option. Its status is not tested: a failed render would show up as missing strings.
  auto nc = testkit::run("/bin/sh", "sh",
      {"-c", std::string("LC_ALL=C MANWIDTH=120 man -l '") + KORVAN_SOURCE_DIR + "/man/nc2rec.1'"}, dir.path());
  for (const char* s : {"untrusted", "ulimit", "Steps and levels", "_FillValue", "scale_factor"})
    EXPECT_NE(nc.out.find(s), std::string::npos) << s;
}

// The library's page renders without a warning and lists every entry of the API.
TEST(ManPage, TheLibraryPageListsTheApi) {
  testkit::TempDir dir;
  auto r = testkit::run("/bin/sh", "sh",
      {"-c", std::string("LC_ALL=C MANWIDTH=200 man --warnings -l '") + KORVAN_SOURCE_DIR + "/man/korvanrec.3'"},
      dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "warnings while rendering";
  // The list is fixed, so a new API entry is covered only once its name is added here. Members
  // such as Reader::open must appear on the page with their class name.
  for (const char* s : {"Reader::open", "read_complex", "read_text", "read_words", "Writer::create", "write_complex",
           "write_text", "write_words", "commit", "timesum", "Label::make", "name_word", "run_status", "errnum",
           "0-based", "\nEXAMPLES\n"})
    EXPECT_NE(r.out.find(s), std::string::npos) << s;
}

}  // namespace
}  // namespace korvan
