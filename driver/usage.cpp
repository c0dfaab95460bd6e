// The usage text and version of korvan, printed for --help, -h and --version alone.
#include "driver/usage.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/notices.h"
#include "platform/listing.h"
#include "records/format.h"

#ifndef KORVAN_VERSION
// A build may define its own value, which must be a string literal: the version answer joins it to
// its neighbours by literal concatenation.
#define KORVAN_VERSION "1.0"
#endif

namespace korvan {
namespace {

// The two capacities in force (records/format.h) are set in where the text names them.
constexpr const char* USAGE_HEAD =
    "usage: korvan input output [listing]\n"
    "       korvan input output output=listing\n"
    "\n"
    "Writes to OUTPUT the running time sum of the time series in the record file INPUT\n"
    "(unit 11 and unit 12); the listing (unit 6) goes to LISTING, opened for appending, or to\n"
    "standard output. output=NAME names the listing in any position, but its position keeps\n"
    "its own unit, which then has no file. _ leaves a position unbound. INPUT is only read:\n"
    "a regular file or a block device, never created when missing. korvan has no options.\n"
    "\n"
    "Every run ends with a status banner, then exit status 0 (status 0) or 134 (abort):\n"
    "  KORVAN  0   normal end: every complete set summed\n"
    "  KORVAN -1   input or output not named\n"
    "  KORVAN -2   no data record in the input, or no input file\n"
    "  KORVAN -3   more than ";
// Follows MAXLEV directly and runs up to where MAXX is put in, so the blanks at both ends are part
// of the sentence.
constexpr const char* USAGE_LEVELS =
    " levels in a set\n"
    "  KORVAN -4   a first record of more than ";
constexpr const char* USAGE_TAIL =
    " values or of unusable dimensions\n"
    "  KORVAN -5   input, output and listing are not three different files, the listing\n"
    "              holds record pairs, or the input is not a regular file or block device\n"
    "  KORVAN -6   no record found at one of the first set's levels\n"
    "  KORVAN -7   a later set ends early, or one of its pairs is damaged\n"
    "  KORVAN -8   a record of another shape than the first\n"
    "  JCLPNT -2   more than three arguments\n"
    "  JCLPNT -4   an argument repeats an earlier one\n"
    "  JCLPNT -5   a card-input file named with input=\n"
    "  JCLPNT -7   an argument fills 128 characters\n"
    "  RECGET -1, LBLCHK -1, RECPUT -1/-2, RECPK2 -2, PAVOLK -1/-2   library routines\n"
    "\n"
    "Exit status 2, with one line on standard error and no file opened: an argument that\n"
    "begins with - and names no file, or KORVAN_THREADS (1 to 64) or KORVAN_SYNC (0 or 1)\n"
    "set to another value.\n"
    "\n"
    "  korvan --help, -h   this text        korvan --version   the version\n"
    "The manual page: man korvan (man -l man/korvan.1 in the source tree).\n";

}  // namespace

// Has to run before refuse_option_arguments, which would refuse a lone --help as an unknown option
// when no file has that name. No file is looked up here, so the request is answered even if one
// exists.
void answer_usage_request(int argc, char** argv) {
  // Exactly one argument counts: "korvan --help x" has argc 3 and returns without an answer.
  if (argc != 2) return;
  const char* a = argv[1];
  std::string text;
  if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0)
    text = std::string(USAGE_HEAD) + std::to_string(MAXLEV) + USAGE_LEVELS + std::to_string(MAXX) + USAGE_TAIL;
  else if (std::strcmp(a, "--version") == 0)
    text = "korvan " KORVAN_VERSION "\n";
  // Still empty means that neither request matched, and the command line is left to the caller.
  if (text.empty()) return;
  // fputs may only fill the buffer, so a full disk or closed output can first show at the flush;
  // either failure gives exit status 1.
  const bool ok = std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
  std::exit(ok ? 0 : 1);
}

void refuse_option_arguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    struct stat st;
    // lstat looks at the name itself, so a symbolic link that leads nowhere still counts as a
    // file. An output or listing that begins with "-" must therefore exist already. An empty
    // argument has the terminating zero as its first character and passes.
    if (a[0] != '-' || ::lstat(a, &st) == 0) continue;
    const std::string line = "korvan: " + printable(a) + ": no such option, and no file of that name\n";
    std::fputs(line.c_str(), stderr);
    std::fputs(USAGE_HINT, stderr);
    // The first such argument ends the process; later ones are not looked at.
    std::exit(2);
  }
}

}  // namespace korvan
