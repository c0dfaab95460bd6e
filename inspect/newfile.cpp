// The unfinished netCDF output of the tools, and the signal handler that removes it.
#include "inspect/newfile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/process.h"
#include "platform/units.h"

namespace korvan::inspect {
namespace {

// Paths of unfinished files, in fixed storage for the handler; live set once complete.
constexpr int SLOTS = 4;
char g_paths[SLOTS][PATH_MAX];
// sig_atomic_t lets the handler read a flag that the main program may have been writing, and
// volatile makes each access a real one.
volatile sig_atomic_t g_live[SLOTS];

// The handler calls unlink, which is allowed in a signal handler. A slot may be live before its
// file exists, and then unlink merely fails.
void on_ending_signal(int sig) {
  for (int k = 0; k < SLOTS; ++k)
    if (g_live[k]) ::unlink(g_paths[k]);
  end_by_signal(sig);
}

// The ending signals held while a file is created and registered, or moved and forgotten,
// so the handler sees either no file or a registered one.
class HoldSignals {
 public:
  HoldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ENDING_SIGNALS) sigaddset(&set, sig);
    // The previous mask is saved and restored, not simply cleared, so a signal that the caller had
    // already blocked stays blocked. One that arrives meanwhile stays pending until the destructor
    // runs.
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~HoldSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  HoldSignals(const HoldSignals&) = delete;
  HoldSignals& operator=(const HoldSignals&) = delete;

 private:
  sigset_t old_;
};

std::string directory_of(const std::string& path) {
  // "out/a.nc" gives "out", "a.nc" gives "." and "/a.nc" gives "/".
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string host_name() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "host";
  // The name becomes part of a file name, where a slash would be read as a directory separator.
  for (char* c = host; *c; ++c)
    if (*c == '/') *c = '_';
  return host;
}

// A free slot holding `path`, live; -1 when none is free or the path is too long. Called
// with the signals held.
int claim_slot(const std::string& path) {
  // A path of exactly PATH_MAX characters is refused too, because the slot must also hold the
  // terminating NUL.
  if (path.size() >= PATH_MAX) return -1;
  for (int k = 0; k < SLOTS; ++k)
    if (!g_live[k]) {
      std::memcpy(g_paths[k], path.c_str(), path.size() + 1);
      g_live[k] = 1;
      return k;
    }
  return -1;
}

}  // namespace

RemovedOnSignal::RemovedOnSignal(const std::string& path) {
  HoldSignals hold;
  // When no slot is free, slot_ is -1: the path is not registered and keep() has nothing to
  // release.
  slot_ = claim_slot(path);
}

void RemovedOnSignal::keep() {
  if (slot_ >= 0) g_live[slot_] = 0;
  slot_ = -1;
}

void catch_tool_signals() {
  catch_termination_signals();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  // All ending signals are blocked while the handler runs, so a second one cannot interrupt the
  // removal of the files.
  for (int sig : ENDING_SIGNALS) sigaddset(&action.sa_mask, sig);
  for (int sig : ENDING_SIGNALS) {
    struct sigaction old;
    // A signal ignored at the start stays ignored, as SIGHUP is under nohup.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

NewFile::~NewFile() { drop(); }

void NewFile::drop() {
  // After a successful commit() slot_ is -1, so the destructor leaves the moved file alone.
  if (slot_ < 0) return;
  HoldSignals hold;
  ::unlink(path_.c_str());
  g_live[slot_] = 0;
  slot_ = -1;
}

bool NewFile::begin(const std::string& output, std::string& error) {
  drop();
  target_ = output;
  struct stat st;
  // rename() would replace the link itself, so the file it names becomes the target. A relative
  // link starts from the link's own directory: out/cur.nc pointing to run1.nc gives out/run1.nc.
  if (::lstat(output.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char link[PATH_MAX];
    const ssize_t n = ::readlink(output.c_str(), link, sizeof link - 1);
    if (n < 0) {
      error = std::string("cannot read the link: ") + std::strerror(errno);
      return false;
    }
    target_.assign(link, static_cast<std::size_t>(n));
    if (target_[0] != '/') target_ = directory_of(output) + "/" + target_;
  }
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && !S_ISREG(st.st_mode)) {
    error = "not a regular file";
    return false;
  }
  // The new file lies in the target's directory because rename() cannot cross file systems. Host
  // and process id keep apart runs that share the directory.
  const std::string stem = target_ + ".korvan-unfinished-" + host_name() + "-" + std::to_string(getpid()) + "-";
  for (int n = 1; n <= 100; ++n) {
    const std::string name = stem + std::to_string(n);
    if (name.size() >= PATH_MAX) {
      error = std::string("cannot create the new file beside it: ") + std::strerror(ENAMETOOLONG);
      return false;
    }
    HoldSignals hold;
    const int slot = claim_slot(name);
    if (slot < 0) {
      error = "too many new files at once";
      return false;
    }
    // O_EXCL makes creation fail if the name exists, so another file is never overwritten. Only
    // that failure moves on to the next number.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int why = errno;
      g_live[slot] = 0;
      if (why == EEXIST) continue;
      error = std::string("cannot create the new file beside it: ") + std::strerror(why);
      return false;
    }
    // The umask limits the mode given to open(): with 022, 0666 becomes 0644. fchmod() is not
    // subject to it and can restore an existing output's 0664.
    if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) {
      const int why = errno;
      ::close(fd);
      ::unlink(name.c_str());
      g_live[slot] = 0;
      error = std::string("cannot give the new file the output's permissions: ") + std::strerror(why);
      return false;
    }
    ::close(fd);
    path_ = name;
    slot_ = slot;
    return true;
  }
  error = "cannot create the new file beside it: every unfinished name is taken";
  return false;
}

bool NewFile::commit(std::string& error) {
  if (slot_ < 0) {
    error = "no new file to move";
    return false;
  }
  const bool sync = sync_before_move_wanted();
  if (sync) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    // The data must reach the disk before the rename, or a crash could leave the output's name on
    // an incomplete file.
    if (fd < 0 || ::fsync(fd) != 0) {
      error = std::string("cannot sync the new file: ") + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      drop();
      return false;
    }
    ::close(fd);
  }
  {
    HoldSignals hold;
    if (::rename(path_.c_str(), target_.c_str()) != 0) {
      error = std::string("cannot move the new file over it: ") + std::strerror(errno);
      ::unlink(path_.c_str());
      g_live[slot_] = 0;
      slot_ = -1;
      return false;
    }
    g_live[slot_] = 0;
    slot_ = -1;
  }
  if (sync) {
    const int fd = ::open(directory_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // By now the output has been replaced and the slot released, so false here does not mean that
    // the old file is still in place.
    if (fd < 0 || ::fsync(fd) != 0) {
      error = std::string("moved, but the directory cannot be synced: ") + std::strerror(errno);
      if (fd >= 0) ::close(fd);
      return false;
    }
    ::close(fd);
  }
  return true;
}

}  // namespace korvan::inspect
