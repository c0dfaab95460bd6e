// jclpnt: binds the command-line arguments to the caller's units by position, opens the
// files, fills the job-control shared areas and echoes the reconstructed command line.
#include "jobcontrol/jclpnt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

// By unit number: opened for reading alone; named but missing. The listing file not opened
// because it holds record pairs.
bool g_input_unit[MAX_UNIT + 1];
bool g_missing[MAX_UNIT + 1];
std::string g_missing_name[MAX_UNIT + 1];
bool g_listing_records = false;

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

// A label record's framing: its 4-byte big-endian length (the 64 bytes of 8 words) before
// and after it. No text line begins with those bytes.
constexpr unsigned char LABEL_MARKER[4] = {0, 0, 0, 64};
constexpr std::size_t LABEL_RECORD_BYTES = 4 + 64 + 4;

// True when `fd` holds a label record at its start.
bool begins_with_label(int fd) {
  unsigned char head[LABEL_RECORD_BYTES];
  std::size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::pread(fd, head + got, sizeof head - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return std::memcmp(head, LABEL_MARKER, 4) == 0 && std::memcmp(head + 68, LABEL_MARKER, 4) == 0;
}

// True when the file on the listing unit holds a label record at its start, looked at
// through its name; a name that no longer leads to that file counts as one too.
bool listing_holds_pairs(std::string_view name) {
  const int fd = ::open(std::string(name).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  std::uint64_t device = 0, inode = 0;
  bool pairs = false;
  if (::fstat(fd, &st) == 0 && unit_file_identity(6, device, inode)) {
    const bool same = device == static_cast<std::uint64_t>(st.st_dev) && inode == static_cast<std::uint64_t>(st.st_ino);
    pairs = !same || (S_ISREG(st.st_mode) && begins_with_label(fd));
  }
  ::close(fd);
  return pairs;
}

void tell_listing_on_standard_output(std::string_view name, const std::string& why) {
  // The run goes on; say where the listing went so that no line is looked for in vain.
  const std::string notice = "JCLPNT: cannot open listing file \"" + printable(name) + "\" (" + why +
                             "); the listing goes to standard output\n";
  std::fputs(notice.c_str(), stderr);
}

// Opens a listing file on unit 6 for appending. When that fails, or the file holds record
// pairs (released before a line is written to it), the listing stays on standard output,
// and one line on standard error says why.
void open_listing(std::string_view name) {
  Word IOS = 0;
  ofappnd(6, name, "FORMATTED", IOS);
  JCLPNTR.STDOUT = IOS != 0;
  if (IOS != 0) {
    tell_listing_on_standard_output(name, std::strerror(static_cast<int>(IOS)));
  } else if (listing_holds_pairs(name)) {
    unit_abandon(6);
    JCLPNTR.STDOUT = true;
    g_listing_records = true;
    tell_listing_on_standard_output(name, "it holds record pairs");
  }
}

// The line of a file that cannot be opened names it escaped, and the system's reason.
[[noreturn]] void cannot_open(Word unit, std::string_view name, int ios) {
  abort_run("cannot open " + printable(name) + " (unit " + std::to_string(unit) +
            "): " + unit_open_refusal(static_cast<int>(unit), ios));
}

void open_direct(Word unit, std::string_view name, Form form) {
  const int ios = unit_open(static_cast<int>(unit), name, form, OpenStatus::unknown);
  if (ios != 0) cannot_open(unit, name, ios);
}

// An input unit's file, for reading alone; a missing one is left for the caller to tell.
void open_input(Word unit, std::string_view name, Form form) {
  const int ios = unit_open(static_cast<int>(unit), name, form, OpenStatus::read_only);
  if (ios == ENOENT) {
    g_missing[unit] = true;
    g_missing_name[unit] = name;
    return;
  }
  if (ios != 0) cannot_open(unit, name, ios);
}

// The caller's units by position into IU[1..NUNITS], checked: at most 90 positions, all
// present, every unit within 1 to 100 in absolute value. Returns NUNITS.
Word take_unit_list(Word NF, std::span<const Word> IU_LIST, Word (&IU)[MAX_POSITIONS + 1]) {
  if (NF > MAX_POSITIONS) fail(-1);
  const Word NUNITS = NF < 0 ? 0 : NF;
  if (static_cast<std::size_t>(NUNITS) > IU_LIST.size()) fail(-1);
  for (Word k = 1; k <= NUNITS; ++k) {
    IU[k] = IU_LIST[static_cast<std::size_t>(k - 1)];
    if (IU[k] < -MAX_UNIT || IU[k] > MAX_UNIT) fail(-1);
  }
  return NUNITS;
}

// Each unit's position in FD. Units 97 and 98 cannot go with standard input (unit 5).
// Returns whether unit 5 is among the caller's.
bool number_units(const Word (&IU)[MAX_POSITIONS + 1], Word NUNITS) {
  bool STDIN = false;
  for (Word k = 1; k <= NUNITS; ++k)
    if (IU[k] == 5) STDIN = true;
  for (Word k = 1; k <= NUNITS; ++k) {
    const Word u = IU[k] < 0 ? -IU[k] : IU[k];
    if (STDIN && (u == 97 || u == 98)) fail(-3);
    if (u != 0) FD(u) = k + 2;
  }
  return STDIN;
}

// What the binding of the arguments carries from one to the next.
struct Binding {
  Word& NF;                    // the units in use so far, in IUA
  bool STDIN;                  // unit 5 is the caller's and has no file named yet
  const bool probe_requested;  // the caller asked for a probe of the first argument
  bool probed = false;
};

// The file of argument I on a data unit (negative: a text unit): for reading alone on an
// input unit, for appending when the caller asked for it, else as it is.
void open_data_file(Word I, Word unit, std::string_view name, Binding& b) {
  ++b.NF;
  const Word u = unit < 0 ? -unit : unit;
  const Form form = unit < 0 ? Form::formatted : Form::unformatted;
  const bool directory = I == 1 && b.probe_requested && JCLPNTD.LDIR;
  if (!directory) {
    if (g_input_unit[u]) {
      open_input(u, name, form);
    } else if (JCLPNTP.APPNDMD) {
      Word IOS = 0;
      ofappnd(u, name, form == Form::formatted ? "FORMATTED" : "UNFORMATTED", IOS);
    } else {
      open_direct(u, name, form);
    }
  }
  IUST(u) = form == Form::formatted ? -1 : 1;
  IUA(b.NF) = u;
}

// Stores argument I and binds it to `unit`, its position's unit: "_" leaves the unit
// without a file; the listing (unit 6 or "output=") and standard input (unit 5 or "input=")
// take their file; any other unit opens its data file.
void bind_argument(Word I, Word unit, Binding& b) {
  fill_padded(ARG(I), ARG_LENGTH, argument(static_cast<int>(I)));
  const std::string_view arg = stored(I);
  if (only_underscore(arg)) return;

  if (I == 1 && b.probe_requested) {
    dirtst(arg, JCLPNTD.LDIR, JCLPNTD.LENDIR, JCLPNTD.DIRNAM);
    b.probed = true;
  }

  for (Word J = 1; J < I; ++J)
    if (stored(J) == arg) fail(-4);

  if (unit == 6 || arg.starts_with(OUTPUT_PREFIX)) {
    if (arg.starts_with(OUTPUT_PREFIX)) {
      open_listing(trimmed(arg.substr(OUTPUT_PREFIX.size())));
    } else {
      open_listing(trimmed(arg));
      add_prefix(I, OUTPUT_PREFIX);
    }
    return;
  }

  if (unit == 5 || arg.starts_with(INPUT_PREFIX)) {
    if (!b.STDIN) fail(-5);
    if (arg.starts_with(INPUT_PREFIX)) {
      open_direct(5, trimmed(arg.substr(INPUT_PREFIX.size())), Form::formatted);
    } else {
      open_direct(5, trimmed(arg), Form::formatted);
      add_prefix(I, INPUT_PREFIX);
    }
    b.STDIN = false;
    return;
  }

  if (unit == 0) fail(-6);
  open_data_file(I, unit, trimmed(arg), b);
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
      emit_line("    " + listing_printable(stored(I)));
      emit_line("*** TRUNCATED ON RECONSTRUCTED COMMAND LINE.");
      fail(-7);
    }
    // Once the line is full, the later arguments are still checked for a cut name above.
    if (truncated) continue;
    if (N + M + 1 > LINE_LENGTH) {
      std::memcpy(LINE + N, ARG(I), LINE_LENGTH - N);
      emit_line("0** " + listing_printable(std::string_view(LINE, LINE_LENGTH)));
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
    emit_line("0** " + listing_printable(std::string_view(LINE, N)));
  else
    emit_line(" ** " + listing_printable(std::string_view(LINE, N)) + " **");
}

}  // namespace

void set_input_units(std::initializer_list<Word> units) {
  for (bool& b : g_input_unit) b = false;
  for (const Word u : units)
    if (u >= 1 && u <= MAX_UNIT) g_input_unit[u] = true;
}

bool input_missing(Word unit, std::string& name) {
  if (unit < 1 || unit > MAX_UNIT || !g_missing[unit]) return false;
  name = g_missing_name[unit];
  return true;
}

bool listing_holds_records() { return g_listing_records; }

void jclpnt(Word& NF, std::span<const Word> IU_LIST) {
  for (bool& b : g_missing) b = false;
  g_listing_records = false;
  std::memset(JCLPNTU.IUA, 0, sizeof JCLPNTU.IUA);
  std::memset(JCLPNTU.IUST, 0, sizeof JCLPNTU.IUST);
  JCLPNTR.STDOUT = true;

  Word IU[MAX_POSITIONS + 1] = {};  // IU[k] is the k-th unit of the caller
  const Word NUNITS = take_unit_list(NF, IU_LIST, IU);
  const Word NARGS = argument_count();
  if (NARGS > NUNITS) fail(-2);
  const bool STDIN = number_units(IU, NUNITS);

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

  Binding binding{NF, STDIN, JCLPNTD.LDIR};
  for (Word I = 1; I <= NARGS; ++I) bind_argument(I, IU[I], binding);
  // The switch asked for a probe of the first argument; it stays true only for a directory.
  if (binding.probe_requested && !binding.probed) JCLPNTD.LDIR = false;

  echo_command_line(NARGS);

  if (binding.STDIN) capture_cards();
}

}  // namespace korvan
