// Job-control services: the append open, the directory probe through chkfldr and the
// card-input capture that moves the next section of "Input_Cards" onto unit 5.
#include "jobcontrol/services.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "jobcontrol/padded.h"
#include "platform/process.h"
#include "platform/units.h"

extern char** environ;

namespace korvan {

namespace {

bool form_named(std::string_view FORMAT, Form& form) {
  const std::string_view name = trimmed(FORMAT);
  if (name == "FORMATTED") {
    form = Form::formatted;
    return true;
  }
  if (name == "UNFORMATTED") {
    form = Form::unformatted;
    return true;
  }
  return false;
}

constexpr const char* PROBE_FILE = ".tmp_dirtst";
constexpr int PROBE_UNIT = 98;

// Starts chkfldr on the search path with PATH and the probe file as its two arguments,
// without a shell, and waits for it. Its exit status carries no answer: the probe file does.
void run_chkfldr(const std::string& path) {
  std::string command = "chkfldr";
  std::string probe = PROBE_FILE;
  char* argv[] = {command.data(), const_cast<char*>(path.c_str()), probe.data(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "chkfldr", nullptr, nullptr, argv, environ) != 0) return;
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Card-input capture files and their units.
constexpr const char* DECK = "Input_Cards";
constexpr const char* SECTION = "Ftn_Unit_5";
constexpr const char* SCRATCH = "Scratch";
constexpr int DECK_UNIT = 97;
constexpr int SECTION_UNIT = 5;
constexpr int SCRATCH_UNIT = 98;
constexpr std::size_t CARD = 80;

void open_or_fail(int unit, const char* path, OpenStatus status) {
  const int ios = unit_open(unit, path, Form::formatted, status);
  if (ios != 0) io_failure(unit, path, "cannot open", ios);
}

// The next card of the deck, cut or padded to 80 columns; false at the end of the deck.
bool read_card(std::string& line, char (&card)[CARD]) {
  switch (unit_read_line(DECK_UNIT, line)) {
    case ReadStatus::ok:
      fill_padded(card, CARD, line);
      return true;
    case ReadStatus::end_of_file:
      return false;
    case ReadStatus::error:
      break;
  }
  io_failure(DECK_UNIT, DECK, "cannot read", unit_last_error(DECK_UNIT));
}

void write_card(int unit, const char* path, const char (&card)[CARD]) {
  if (!unit_write_line(unit, std::string_view(card, CARD)))
    io_failure(unit, path, "cannot write", unit_last_error(unit));
}

void end_file(int unit, const char* path) {
  if (!unit_endfile(unit)) io_failure(unit, path, "cannot write", unit_last_error(unit));
}

void close_or_fail(int unit) {
  std::string failure;
  if (!unit_close(unit, &failure)) abort_run(failure);
}

bool section_marker(const char (&card)[CARD]) {
  const std::string_view c(card, CARD);
  return c.starts_with("+W 00") || c.starts_with("*EOR");
}

}  // namespace

void ofappnd(Word UNIT, std::string_view FILNAME, std::string_view FORMAT, Word& IOS) {
  Form form;
  if (!form_named(FORMAT, form)) {
    IOS = EINVAL;
    return;
  }
  if (UNIT < 1 || UNIT > MAX_UNIT) {
    IOS = EBADF;
    return;
  }
  IOS = unit_open(static_cast<int>(UNIT), trimmed(FILNAME), form, OpenStatus::append);
}

void dirtst(std::string_view ARG, bool& LDIR, Word& LENDIR, char (&DIRNAM)[128]) {
  LDIR = false;
  const std::string path(trimmed(ARG));
  LENDIR = static_cast<Word>(path.size());

  // A probe file left behind by an earlier run must not answer for this one.
  std::remove(PROBE_FILE);
  run_chkfldr(path);

  if (unit_open(PROBE_UNIT, PROBE_FILE, Form::formatted, OpenStatus::old) != 0) return;
  unit_rewind(PROBE_UNIT);
  std::string line;
  const ReadStatus status = unit_read_line(PROBE_UNIT, line);
  if (status == ReadStatus::end_of_file) io_failure(PROBE_UNIT, PROBE_FILE, "cannot read", ENODATA);
  if (status == ReadStatus::error) io_failure(PROBE_UNIT, PROBE_FILE, "cannot read", unit_last_error(PROBE_UNIT));
  fill_padded(DIRNAM, sizeof DIRNAM, line);
  unit_close(PROBE_UNIT);
  std::remove(PROBE_FILE);

  LENDIR = static_cast<Word>(trimmed_length(std::string_view(DIRNAM, sizeof DIRNAM)));
  LDIR = true;
}

void capture_cards() {
  open_or_fail(SECTION_UNIT, SECTION, OpenStatus::unknown);
  open_or_fail(DECK_UNIT, DECK, OpenStatus::unknown);
  open_or_fail(SCRATCH_UNIT, SCRATCH, OpenStatus::unknown);
  unit_rewind(SECTION_UNIT);
  unit_rewind(DECK_UNIT);
  unit_rewind(SCRATCH_UNIT);

  std::string line;
  char card[CARD];
  bool marker = false;
  while (read_card(line, card)) {
    if (section_marker(card)) {
      marker = true;  // consumed: written nowhere
      break;
    }
    write_card(SECTION_UNIT, SECTION, card);
  }
  end_file(SECTION_UNIT, SECTION);
  unit_rewind(SECTION_UNIT);

  if (marker) {
    while (read_card(line, card)) write_card(SCRATCH_UNIT, SCRATCH, card);
    end_file(SCRATCH_UNIT, SCRATCH);
    close_or_fail(DECK_UNIT);
    close_or_fail(SCRATCH_UNIT);
    // The new deck replaces the old one; when the rename fails the run goes on with the old
    // deck whole and the rest of it in "Scratch".
    std::rename(SCRATCH, DECK);
    return;
  }

  // No marker: the whole deck was taken, so it is left empty; "Scratch" stays, empty.
  unit_rewind(DECK_UNIT);
  end_file(DECK_UNIT, DECK);
  end_file(SCRATCH_UNIT, SCRATCH);
  close_or_fail(DECK_UNIT);
  close_or_fail(SCRATCH_UNIT);
}

}  // namespace korvan
