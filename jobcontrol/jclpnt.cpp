// jclpnt: binds the command-line arguments to the caller's units by position, opens the
// files, fills the job-control shared areas and echoes the reconstructed command line.
#include "jobcontrol/jclpnt.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "jobcontrol/padded.h"
#include "jobcontrol/services.h"
#include "platform/listing.h"
#include "platform/process.h"
#include "platform/units.h"
#include "platform/wordmodel.h"
#include "termination/ending.h"
#include "termination/xit.h"

namespace korvan {

JclpntU JCLPNTU{};
JclpntC JCLPNTC{};
JclpntA JCLPNTA{};
JclpntR JCLPNTR{};
JclpntP JCLPNTP{};
JclpntD JCLPNTD{};

namespace {

constexpr std::string_view OUTPUT_PREFIX = "output=";
constexpr std::string_view INPUT_PREFIX = "input=";
constexpr char UNDSCOR = '_';
constexpr char LPAREN = '(';
constexpr char RPAREN = ')';
constexpr char COMMA = ',';

[[noreturn]] void fail(Word status) { xit("JCLPNT", status); }

// The tables count units from 1; entry u lives at index u - 1.
Word& IUST(Word u) { return JCLPNTU.IUST[u - 1]; }
Word& IUA(Word k) { return JCLPNTU.IUA[k - 1]; }
Word& FD(Word u) { return JCLPNTC.FD[u - 1]; }
char* ARG(Word i) { return JCLPNTA.ARG[i - 1]; }

std::string_view stored(Word i) { return std::string_view(ARG(i), ARG_LENGTH); }

bool only_underscore(std::string_view arg) { return arg[0] == UNDSCOR && trimmed_length(arg) == 1; }

// Puts `prefix` in front of the stored argument, keeping 128 characters.
void add_prefix(Word i, std::string_view prefix) {
  char* a = ARG(i);
  std::memmove(a + prefix.size(), a, ARG_LENGTH - prefix.size());
  std::memcpy(a, prefix.data(), prefix.size());
}

// Opens a listing file on unit 6 for appending. When that fails the listing stays on
// standard output, and one line on standard error says why.
void open_listing(std::string_view name) {
  Word IOS = 0;
  ofappnd(6, name, "FORMATTED", IOS);
  JCLPNTR.STDOUT = IOS != 0;
  if (IOS != 0) {
    // The run goes on; say where the listing went so that no line is looked for in vain.
    std::string notice = "JCLPNT: cannot open listing file \"" + printable(name) + "\" (" +
                         std::strerror(static_cast<int>(IOS)) + "); the listing goes to standard output\n";
    std::fputs(notice.c_str(), stderr);
  }
}

void open_direct(Word unit, std::string_view name, Form form) {
  const int ios = unit_open(static_cast<int>(unit), name, form, OpenStatus::unknown);
  if (ios != 0) io_failure(static_cast<int>(unit), name, "cannot open", ios);
}

// The echo of the command line: "0** " and the line on standard output, " ** ", the line
// and " **" in a listing file. An argument of 128 characters ends the run with -7.
void echo_command_line(Word NARGS) {
  char LINE[LINE_LENGTH];
  fill_padded(LINE, LINE_LENGTH, argument(0));
  std::size_t N = trimmed_length(std::string_view(LINE, LINE_LENGTH));

  bool truncated = false;
  if (NARGS > 0 && N < LINE_LENGTH) LINE[N++] = LPAREN;
  for (Word I = 1; I <= NARGS; ++I) {
    const std::size_t M = trimmed_length(stored(I));
    if (M >= static_cast<std::size_t>(ARG_LENGTH)) {
      emit_line("");
      emit_line("*** WARNING: FILE NAME ");
      emit_line("    " + printable(stored(I)));
      emit_line("*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.");
      fail(-7);
    }
    // Once the line is full, the later arguments are still checked for a cut name above.
    if (truncated) continue;
    if (N + M + 1 > LINE_LENGTH) {
      std::memcpy(LINE + N, ARG(I), LINE_LENGTH - N);
      emit_line("0** " + printable(std::string_view(LINE, LINE_LENGTH)));
      emit_line("");
      emit_line("*** WARNING: RECONSTRUCTED COMMAND LINE TRUNCATED TO 512 CHARACTERS.");
      truncated = true;
      continue;
    }
    std::memcpy(LINE + N, ARG(I), M);
    LINE[N + M] = I == NARGS ? RPAREN : COMMA;
    N += M + 1;
  }
  if (truncated) return;

  // A control character in a name is shown escaped: a name never starts a line of its own.
  if (JCLPNTR.STDOUT)
    emit_line("0** " + printable(std::string_view(LINE, N)));
  else
    emit_line(" ** " + printable(std::string_view(LINE, N)) + " **");
}

}  // namespace

void jclpnt(Word& NF, std::span<const Word> IU_LIST) {
  std::memset(JCLPNTU.IUA, 0, sizeof JCLPNTU.IUA);
  std::memset(JCLPNTU.IUST, 0, sizeof JCLPNTU.IUST);
  bool STDIN = false;
  JCLPNTR.STDOUT = true;

  // The unit list must be one the tables can hold: at most 90 positions, all present, and
  // every unit within 1 to 100 in absolute value.
  if (NF > MAX_POSITIONS) fail(-1);
  const Word NUNITS = NF < 0 ? 0 : NF;
  if (static_cast<std::size_t>(NUNITS) > IU_LIST.size()) fail(-1);
  Word IU[MAX_POSITIONS + 1] = {};  // IU[k] is the k-th unit of the caller
  for (Word k = 1; k <= NUNITS; ++k) {
    IU[k] = IU_LIST[static_cast<std::size_t>(k - 1)];
    if (IU[k] < -MAX_UNIT || IU[k] > MAX_UNIT) fail(-1);
  }

  const Word NARGS = argument_count();
  if (NARGS > NUNITS) fail(-2);

  for (Word k = 1; k <= NUNITS; ++k)
    if (IU[k] == 5) STDIN = true;
  for (Word k = 1; k <= NUNITS; ++k) {
    const Word u = IU[k] < 0 ? -IU[k] : IU[k];
    if (STDIN && (u == 97 || u == 98)) fail(-3);
    if (u != 0) FD(u) = k + 2;
  }

  MACHTYP.machine = me32o64();
  MACHTYP.intsize = inteflt();

  NF = 0;
  for (Word k = 1; k <= NUNITS; ++k) {
    if (IU[k] == 5 || IU[k] == 6) {
      ++NF;
      IUA(NF) = IU[k];
      IUST(IU[k]) = -1;
    }
  }

  const bool probe_requested = JCLPNTD.LDIR;
  bool probed = false;
  for (Word I = 1; I <= NARGS; ++I) {
    fill_padded(ARG(I), ARG_LENGTH, argument(static_cast<int>(I)));
    const std::string_view arg = stored(I);
    if (only_underscore(arg)) continue;

    if (I == 1 && probe_requested) {
      dirtst(arg, JCLPNTD.LDIR, JCLPNTD.LENDIR, JCLPNTD.DIRNAM);
      probed = true;
    }

    for (Word J = 1; J < I; ++J)
      if (stored(J) == arg) fail(-4);

    if (IU[I] == 6 || arg.starts_with(OUTPUT_PREFIX)) {
      if (arg.starts_with(OUTPUT_PREFIX)) {
        open_listing(trimmed(arg.substr(OUTPUT_PREFIX.size())));
      } else {
        open_listing(trimmed(arg));
        add_prefix(I, OUTPUT_PREFIX);
      }
      continue;
    }

    if (IU[I] == 5 || arg.starts_with(INPUT_PREFIX)) {
      if (!STDIN) fail(-5);
      if (arg.starts_with(INPUT_PREFIX)) {
        open_direct(5, trimmed(arg.substr(INPUT_PREFIX.size())), Form::formatted);
      } else {
        open_direct(5, trimmed(arg), Form::formatted);
        add_prefix(I, INPUT_PREFIX);
      }
      STDIN = false;
      continue;
    }

    if (IU[I] == 0) fail(-6);

    ++NF;
    const Word u = IU[I] < 0 ? -IU[I] : IU[I];
    const Form form = IU[I] < 0 ? Form::formatted : Form::unformatted;
    const bool directory = I == 1 && probe_requested && JCLPNTD.LDIR;
    if (!directory) {
      if (JCLPNTP.APPNDMD) {
        Word IOS = 0;
        ofappnd(u, trimmed(arg), form == Form::formatted ? "FORMATTED" : "UNFORMATTED", IOS);
      } else {
        open_direct(u, trimmed(arg), form);
      }
    }
    IUST(u) = form == Form::formatted ? -1 : 1;
    IUA(NF) = u;
  }
  // The switch asked for a probe of the first argument; it stays true only for a directory.
  if (probe_requested && !probed) JCLPNTD.LDIR = false;

  echo_command_line(NARGS);

  if (STDIN) capture_cards();
}

}  // namespace korvan
