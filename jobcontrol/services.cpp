// Job-control services: the append open, the directory probe through chkfldr and the
// card-input capture that moves the next section of "Input_Cards" onto unit 5.
#include "jobcontrol/services.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "jobcontrol/padded.h"
#include "platform/process.h"
#include "platform/units.h"
#include "termination/ending.h"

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
// A chkfldr that cannot be started ends the run, naming it: no answer is no "not a directory".
void run_chkfldr(const std::string& path, std::string probe) {
  std::string command = "chkfldr";
  char* argv[] = {command.data(), const_cast<char*>(path.c_str()), probe.data(), nullptr};
  pid_t pid;
  if (const int e = posix_spawnp(&pid, "chkfldr", nullptr, nullptr, argv, environ); e != 0)
    abort_run(std::string("dirtst: cannot start chkfldr for the directory probe: ") + std::strerror(e));
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The probe file lives in a directory of this run alone, made in the working directory, so
// that no other run, and no file or link planted there, is taken for the answer.
std::string make_probe_directory() {
  std::string dir = std::string(PROBE_FILE) + ".XXXXXX";
  if (!::mkdtemp(dir.data()))
    abort_run(std::string("dirtst: cannot make the directory probe's work directory in the working directory: ") +
              std::strerror(errno));
  return dir;
}

// Card-input capture files and their units.
constexpr const char* DECK = "Input_Cards";
constexpr const char* SECTION = "Ftn_Unit_5";
constexpr const char* SCRATCH = "Scratch";
constexpr int DECK_UNIT = 97;
constexpr int SECTION_UNIT = 5;
constexpr int SCRATCH_UNIT = 98;
constexpr std::size_t CARD = 80;

// The work files are opened without following a symbolic link; a link or a file planted
// under a name created afresh is reported as what it is.
[[noreturn]] void open_failure(int unit, const char* path, int ios) {
  if (ios == ELOOP)
    abort_run(std::string("cannot open ") + path + " (unit " + std::to_string(unit) +
              "): it is a symbolic link, which job control never follows for its work files");
  if (ios == EEXIST)
    abort_run(std::string("cannot open ") + path + " (unit " + std::to_string(unit) +
              "): another process made a file of that name while it was created");
  io_failure(unit, path, "cannot open", ios);
}

void open_or_fail(int unit, const char* path, OpenStatus status) {
  const int ios = unit_open(unit, path, Form::formatted, status);
  if (ios != 0) open_failure(unit, path, ios);
}

std::string deck_refusal(const std::string& why) {
  return std::string("cannot take the next section of ") + DECK + " (unit " + std::to_string(DECK_UNIT) + "): " + why;
}

// Holds an exclusive lock on the deck while its next section is taken, so that runs
// capturing cards in one directory take one section each. The lock is on the deck itself,
// which needs no read permission on the directory (mode 0333). A run that took a section
// has renamed a new deck over the old one: the lock is taken again until the file locked is
// the one the name holds. A deck that cannot be locked is not taken unlocked.
class DeckLock {
 public:
  DeckLock() {
    for (;;) {
      // Open for writing where it may be: a file system that makes the lock a byte-range one
      // (NFS) takes an exclusive lock on such a descriptor only.
      constexpr int FLAGS = O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
      fd_ = ::open(DECK, O_RDWR | FLAGS, 0666);
      if (fd_ < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) fd_ = ::open(DECK, O_RDONLY | FLAGS, 0666);
      if (fd_ < 0) open_failure(DECK_UNIT, DECK, errno);
      int locked;
      while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
      }
      if (locked != 0)
        abort_run(deck_refusal(std::string("it cannot be locked (") + std::strerror(errno) +
                               "), and two runs taking cards at once could take one section twice"));
      struct stat named;
      if (::fstat(fd_, &held_) == 0 && ::lstat(DECK, &named) == 0 && named.st_dev == held_.st_dev &&
          named.st_ino == held_.st_ino)
        return;
      ::close(fd_);
    }
  }
  ~DeckLock() { ::close(fd_); }
  DeckLock(const DeckLock&) = delete;
  DeckLock& operator=(const DeckLock&) = delete;

  // The deck as locked: device, inode and number of names.
  const struct stat& held() const { return held_; }

 private:
  int fd_ = -1;
  struct stat held_ = {};
};

// A deck with a second name (a hard link) would be cut in place under that name too; the deck
// on unit 97 must be the file locked.
void check_deck(const DeckLock& lock) {
  if (lock.held().st_nlink > 1)
    abort_run(deck_refusal("it has " + std::to_string(lock.held().st_nlink) +
                           " names (a hard link), and the others would lose the cards taken"));
  std::uint64_t device = 0, inode = 0;
  if (!unit_file_identity(DECK_UNIT, device, inode) || device != static_cast<std::uint64_t>(lock.held().st_dev) ||
      inode != static_cast<std::uint64_t>(lock.held().st_ino))
    abort_run(deck_refusal("another file was put in its place while it was opened"));
}

// An earlier run's work file (or a link planted in its place) is removed, never written
// through: the file is then created afresh.
void open_fresh(int unit, const char* path) {
  if (::unlink(path) != 0 && errno != ENOENT) io_failure(unit, path, "cannot remove", errno);
  open_or_fail(unit, path, OpenStatus::fresh);
}

// The next card of the deck, cut or padded to 80 columns; false at the end of the deck.
bool read_card(std::string& line, char (&card)[CARD]) {
  switch (unit_read_line(DECK_UNIT, line)) {
    case ReadStatus::ok: fill_padded(card, CARD, line); return true;
    case ReadStatus::end_of_file: return false;
    case ReadStatus::error: break;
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

  const std::string dir = make_probe_directory();
  const std::string probe = dir + "/" + PROBE_FILE;
  run_chkfldr(path, probe);

  if (unit_open(PROBE_UNIT, probe, Form::formatted, OpenStatus::old) != 0) {
    ::rmdir(dir.c_str());
    return;
  }
  unit_rewind(PROBE_UNIT);
  std::string line;
  ReadStatus status = unit_read_line(PROBE_UNIT, line);
  const int error = status == ReadStatus::end_of_file ? ENODATA : unit_last_error(PROBE_UNIT);
  // A name that holds line ends goes on over as many more lines of the probe file.
  for (auto k = std::count(path.begin(), path.end(), '\n'); status == ReadStatus::ok && k > 0; --k) {
    std::string more;
    const ReadStatus next = unit_read_line(PROBE_UNIT, more);
    if (next != ReadStatus::ok) break;
    line += '\n' + more;
  }
  unit_close(PROBE_UNIT);
  ::unlink(probe.c_str());
  ::rmdir(dir.c_str());
  if (status != ReadStatus::ok) io_failure(PROBE_UNIT, probe, "cannot read", error);
  fill_padded(DIRNAM, sizeof DIRNAM, line);

  LENDIR = static_cast<Word>(trimmed_length(std::string_view(DIRNAM, sizeof DIRNAM)));
  LDIR = true;
}

void capture_cards() {
  const DeckLock lock;
  open_fresh(SECTION_UNIT, SECTION);
  open_or_fail(DECK_UNIT, DECK, OpenStatus::work);
  check_deck(lock);
  open_fresh(SCRATCH_UNIT, SCRATCH);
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
