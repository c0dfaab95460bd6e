// Whole-file replacement (replace.h). The one global state is the registry of new files that
// an ending signal removes: fixed storage and lock-free atomics, so that the handler, on
// whatever thread it runs, reads it with async-signal-safe calls alone.
#include "platform/replace.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/listing.h"
#include "platform/process.h"
#include "platform/syscalls.h"

namespace korvan {

namespace {

// A slot's life: free -> claimed (paths written by its owner) -> creating (the open under
// way) -> live (the file exists and is removed by an ending) -> taken (by the owner's move or
// by the removal, whichever came first) -> free (only the owner frees, never the removal).
// in_place: the slot holds the escaped name of an output written in place.
enum SlotState : int { FREE, CLAIMED, CREATING, LIVE, TAKEN, IN_PLACE };

struct Slot {
  std::atomic<int> state{FREE};
  std::atomic<pid_t> creator{0};  // the thread in the create, while creating
  char unfinished[PATH_MAX];
  char dir[PATH_MAX];  // the private directory holding the new file, "" when none
  char target[PATH_MAX];
};

constexpr int SLOTS = 128;
Slot g_slots[SLOTS];
std::atomic<bool> g_ending{false};
char g_done_name[PATH_MAX];  // the first output moved into place, escaped; set once
std::atomic<bool> g_done{false};
std::atomic<unsigned> g_serial{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

int claim_slot() {
  for (int i = 0; i < SLOTS; ++i) {
    int expected = FREE;
    if (g_slots[i].state.compare_exchange_strong(expected, CLAIMED)) return i;
  }
  return -1;
}

void copy_to(char (&dst)[PATH_MAX], const std::string& src) {
  const std::size_t n = std::min(src.size(), std::size_t{PATH_MAX - 1});
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

// Removes a slot's new file and its private directory (async-signal-safe). The directory is
// removed by name: had someone put another there, it is removed only if empty, a symbolic
// link not at all.
void remove_new_file(Slot& s) {
  syscalls().unlink(s.unfinished);
  if (s.dir[0] != '\0') syscalls().rmdir(s.dir);
}

// The end of a private directory's name as mkdtemp fills it in.
constexpr std::string_view PRIVATE_SUFFIX = ".XXXXXX";

// The signals that end a run cleanly, held on this thread while a new file is created and
// registered, and while it is moved and forgotten.
class HoldSignals {
 public:
  HoldSignals() {
    sigset_t set;
    sigemptyset(&set);
    each_ending_signal([&](int sig) { sigaddset(&set, sig); });
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~HoldSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  HoldSignals(const HoldSignals&) = delete;
  HoldSignals& operator=(const HoldSignals&) = delete;

 private:
  sigset_t old_;
};

std::string directory_of(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }
std::string base_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// What `name` resolves to: its symbolic links followed to the file (or the missing name)
// they lead to, with the directory part made absolute.
struct Resolved {
  std::string target;
  std::string link;  // the link text of `name` itself, when it is a link
  bool exists = false;
  struct stat st {};
};

FileStatus resolve(const std::string& name, Resolved& r) {
  SysCalls& sys = syscalls();
  std::string at = name;
  r.link.clear();
  r.exists = false;
  for (int hop = 0;; ++hop) {
    if (hop > 40) return FileStatus::failure(name, "cannot resolve it", ELOOP);
    struct stat ls;
    if (sys.lstat(at.c_str(), &ls) != 0) {
      if (errno != ENOENT) return FileStatus::failure(name, "cannot look it up", errno);
      break;
    }
    if (!S_ISLNK(ls.st_mode)) {
      r.exists = true;
      r.st = ls;
      break;
    }
    char text[PATH_MAX];
    const ssize_t n = sys.readlink(at.c_str(), text, sizeof text - 1);
    if (n < 0) return FileStatus::failure(name, "cannot read its link", errno);
    std::string next(text, static_cast<std::size_t>(n));
    if (hop == 0) r.link = next;
    if (!next.empty() && next.front() == '/') {
      at = next;
    } else {
      std::string joined = directory_of(at);
      joined += next;
      at = std::move(joined);
    }
  }
  const std::string base = base_of(at);
  if (base.empty() || base == "." || base == "..") return FileStatus::failure(name, "cannot write it", EISDIR);
  std::string dir = directory_of(at);
  char real[PATH_MAX];
  if (!sys.realpath(dir.empty() ? "." : dir.c_str(), real))
    return FileStatus::failure(name, "cannot look up its directory", errno);
  dir = real;
  r.target = (dir == "/" ? dir : dir + "/") + base;
  return {};
}

// This host's name as it appears in new file names: letters, digits, '.', '_' and '-'.
std::string host_part() {
  char name[256] = {};
  if (syscalls().gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
  std::string out;
  for (const char* p = name; *p && out.size() < 64; ++p) {
    const char c = *p;
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    out.push_back(plain ? c : '_');
  }
  return out;
}

bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 18) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The process number in `entry` when it is a new file of the output named `base` made on
// `host` ("BASE.korvan-unfinished-HOST-PID-N", BASE possibly cut so that the entry, with the
// suffix of a private directory when `directory`, fits a directory entry); 0 when it is not.
pid_t leftover_pid(std::string_view entry, std::string_view base, std::string_view host, bool directory) {
  const std::size_t full = NAME_MAX - (directory ? PRIVATE_SUFFIX.size() : 0);
  std::size_t mark;
  if (entry.size() > base.size() && entry.substr(0, base.size()) == base &&
      entry.substr(base.size()).starts_with(UNFINISHED_MARK)) {
    mark = base.size();
  } else {
    mark = entry.rfind(UNFINISHED_MARK);
    if (mark == std::string_view::npos || mark == 0 || entry.size() != full ||
        base.substr(0, mark) != entry.substr(0, mark))
      return 0;
  }
  std::string_view rest = entry.substr(mark + UNFINISHED_MARK.size());
  const std::size_t last = rest.rfind('-');
  if (last == std::string_view::npos || !all_digits(rest.substr(last + 1))) return 0;
  rest = rest.substr(0, last);
  const std::size_t second = rest.rfind('-');
  if (second == std::string_view::npos || rest.substr(0, second) != host) return 0;
  const std::string_view pid = rest.substr(second + 1);
  if (!all_digits(pid)) return 0;
  long value = 0;
  for (char c : pid) value = value * 10 + (c - '0');
  return value > 0 && value <= INT_MAX ? static_cast<pid_t>(value) : 0;
}

// The process number of `entry` as a leftover of the output `base` (a new file, or a private
// directory "...-N.XXXXXX" holding one), with `directory` telling which; 0 when it is neither.
pid_t leftover_of(std::string_view entry, std::string_view base, std::string_view host, bool& directory) {
  directory = false;
  if (const pid_t pid = leftover_pid(entry, base, host, false)) return pid;
  if (entry.size() <= PRIVATE_SUFFIX.size() || entry[entry.size() - PRIVATE_SUFFIX.size()] != '.') return 0;
  directory = true;
  return leftover_pid(entry.substr(0, entry.size() - PRIVATE_SUFFIX.size()), base, host, true);
}

// Removes a private directory left by a dead process: the one file it may hold (the output's
// base name) and then the directory, only when it is this user's and private, as made.
void remove_private_leftover(const std::string& path, const std::string& base) {
  SysCalls& sys = syscalls();
  const int dfd = sys.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (dfd < 0) return;
  struct stat st;
  const bool ours = sys.fstat(dfd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
  if (ours) sys.unlinkat(dfd, base.c_str(), 0);
  sys.close(dfd);
  if (ours) sys.rmdir(path.c_str());
}

// Removes the new files of the output `target` that processes of this host, now gone, left.
void remove_dead_leftovers(const std::string& target, const std::string& host) {
  SysCalls& sys = syscalls();
  const std::string dir = directory_of(target);
  const std::string base = base_of(target);
  DIR* d = sys.opendir(dir.c_str());
  if (!d) return;
  const pid_t self = ::getpid();
  while (struct dirent* e = sys.readdir(d)) {
    bool directory = false;
    const pid_t pid = leftover_of(e->d_name, base, host, directory);
    if (pid == 0 || pid == self) continue;
    if (sys.kill(pid, 0) == 0 || errno != ESRCH) continue;
    const std::string path = dir + e->d_name;
    struct stat st;
    if (sys.lstat(path.c_str(), &st) != 0) continue;
    if (!directory && S_ISREG(st.st_mode)) sys.unlink(path.c_str());
    if (directory && S_ISDIR(st.st_mode)) remove_private_leftover(path, base);
  }
  sys.closedir(d);
}

// "DIR/NAME.korvan-unfinished-HOST-PID-N", NAME cut so that the whole and `room` more bytes
// fit a directory entry.
std::string unfinished_name(const std::string& target, const std::string& host, unsigned serial, std::size_t room) {
  std::string base = base_of(target);
  const std::string suffix =
      std::string(UNFINISHED_MARK) + host + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial);
  if (base.size() + suffix.size() + room > NAME_MAX) base.resize(NAME_MAX - suffix.size() - room);
  return directory_of(target) + base + suffix;
}

bool same_file(const struct stat& st, dev_t dev, ino_t ino) { return st.st_dev == dev && st.st_ino == ino; }

}  // namespace

Replacement::~Replacement() {
  abandon();
  release_slot();
}

Replacement::Replacement(Replacement&& other) noexcept { *this = std::move(other); }

Replacement& Replacement::operator=(Replacement&& other) noexcept {
  if (this == &other) return *this;
  abandon();
  release_slot();
  output_ = std::move(other.output_);
  target_ = std::move(other.target_);
  link_ = std::move(other.link_);
  unfinished_ = std::move(other.unfinished_);
  shown_ = std::move(other.shown_);
  in_place_reason_ = std::move(other.in_place_reason_);
  prepared_ = other.prepared_;
  existed_ = other.existed_;
  whole_ = other.whole_;
  moved_ = other.moved_;
  dev_ = other.dev_;
  ino_ = other.ino_;
  mode_ = other.mode_;
  uid_ = other.uid_;
  gid_ = other.gid_;
  new_dev_ = other.new_dev_;
  new_ino_ = other.new_ino_;
  fd_ = std::exchange(other.fd_, -1);
  dir_fd_ = std::exchange(other.dir_fd_, -1);
  slot_ = std::exchange(other.slot_, -1);
  other.unfinished_.clear();
  other.prepared_ = false;
  return *this;
}

void Replacement::release_slot() {
  if (slot_ < 0) return;
  Slot& s = g_slots[slot_];
  int state = s.state.load();
  // A slot taken by the removal of an ending stays taken: that removal may still read it.
  if ((state == CLAIMED || state == IN_PLACE) && s.state.compare_exchange_strong(state, FREE)) slot_ = -1;
  if (state == TAKEN) slot_ = -1;
}

FileStatus Replacement::prepare(std::string_view output) {
  abandon();
  release_slot();
  output_ = std::string(output);
  whole_ = true;
  moved_ = false;
  in_place_reason_.clear();
  Resolved r;
  if (FileStatus s = resolve(output_, r); !s) return s;
  target_ = r.target;
  link_ = r.link;
  existed_ = r.exists;
  dev_ = r.st.st_dev;
  ino_ = r.st.st_ino;
  mode_ = r.st.st_mode;
  uid_ = r.st.st_uid;
  gid_ = r.st.st_gid;
  prepared_ = true;
  remove_dead_leftovers(target_, host_part());
  if (existed_ && !S_ISREG(mode_)) {
    whole_ = false;
    in_place_reason_ = "it is not a regular file";
    return {};
  }
  // In a sticky directory only the owner of a file (or of the directory) may move another
  // file over it: the rename at the end would fail after the whole run.
  struct stat dir;
  const uid_t self = ::geteuid();
  if (existed_ && self != 0 && uid_ != self && syscalls().stat(directory_of(target_).c_str(), &dir) == 0 &&
      (dir.st_mode & S_ISVTX) && dir.st_uid != self) {
    whole_ = false;
    in_place_reason_ = "it belongs to another user in a directory where only a file's owner may replace it";
  }
  return {};
}

// Makes the private directory named in the slot's `dir` (under way, signals held) and the
// new file in it; the file's descriptor, or -1 with `why`. The directory is checked to be the
// one made (this user's, mode 0700) through its descriptor, which then names it: the library
// that opens the file by that name reaches it whatever is renamed in the output's directory.
int Replacement::make_private_directory(int& why) {
  SysCalls& sys = syscalls();
  Slot& s = g_slots[slot_];
  if (!sys.mkdtemp(s.dir)) {
    why = errno;
    s.dir[0] = '\0';
    return -1;
  }
  const int dfd = sys.open(s.dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  struct stat st;
  if (dfd < 0 || sys.fstat(dfd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 07777) != 0700) {
    // Not the directory just made: its name was taken over, and it stays where it was put.
    why = EEXIST;
    if (dfd >= 0) sys.close(dfd);
    s.dir[0] = '\0';
    return -1;
  }
  const std::string base = base_of(target_);
  std::string via = "/proc/self/fd/" + std::to_string(dfd);
  struct stat vst;
  // Without /proc the directory is named by its path, which only its owner can fill.
  if (sys.stat(via.c_str(), &vst) != 0 || !same_file(vst, st.st_dev, st.st_ino)) via = s.dir;
  copy_to(s.unfinished, via + "/" + base);
  const int fd =
      sys.openat(dfd, base.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, existed_ ? 0600 : 0666);
  if (fd < 0) {
    why = errno;
    sys.rmdir(s.dir);
    sys.close(dfd);
    s.dir[0] = '\0';
    return -1;
  }
  dir_fd_ = dfd;
  return fd;
}

void Replacement::close_private_directory() {
  if (dir_fd_ < 0) return;
  syscalls().close(dir_fd_);
  dir_fd_ = -1;
}

FileStatus Replacement::create(Opener opener) {
  if (!prepared_) return FileStatus::failure(output_, "cannot replace it: it was not looked up first", EINVAL);
  if (!whole_ || fd_ >= 0) return {};
  SysCalls& sys = syscalls();
  if (slot_ < 0) slot_ = claim_slot();
  if (slot_ < 0) return FileStatus::failure(output_, "cannot make a new file beside it", ENFILE);
  Slot& s = g_slots[slot_];
  const std::string host = host_part();
  const bool in_directory = opener == Opener::library;
  int why = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = unfinished_name(target_, host, g_serial.fetch_add(1), in_directory ? PRIVATE_SUFFIX.size() : 0);
    if (in_directory) name += PRIVATE_SUFFIX;
    if (name.size() + (in_directory ? 1 + base_of(target_).size() : 0) >= PATH_MAX) {
      why = ENAMETOOLONG;
      break;
    }
    int fd;
    {
      HoldSignals hold;
      copy_to(s.unfinished, in_directory ? std::string() : name);
      copy_to(s.dir, in_directory ? name : std::string());
      copy_to(s.target, target_);
      // Marked before the open, checked against an ending after the mark: either the removal
      // sees this slot creating (and waits to remove the file) or this create sees the ending.
      s.creator.store(::gettid());
      s.state.store(CREATING);
      if (g_ending.load()) {
        s.state.store(CLAIMED);
        return FileStatus::failure(output_, "cannot make a new file beside it: the run is ending", EINTR);
      }
      // The old file's permission bits are given once the file is ours alone (0600 until then).
      if (in_directory) {
        fd = make_private_directory(why);
      } else {
        fd = sys.open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, existed_ ? 0600 : 0666);
        why = errno;
      }
      s.state.store(fd >= 0 ? LIVE : CLAIMED);
      if (fd >= 0 && g_ending.load()) {
        // Removed by the ending, or to be removed here if the ending has not come to it.
        int live = LIVE;
        if (s.state.compare_exchange_strong(live, CLAIMED))
          remove_new_file(s);
        else
          slot_ = -1;  // the removal's now
        sys.close(fd);
        close_private_directory();
        return FileStatus::failure(output_, "cannot make a new file beside it: the run is ending", EINTR);
      }
    }
    if (fd < 0 && why == EEXIST) continue;
    if (fd < 0) {
      if (why == EACCES || why == EPERM) {
        whole_ = false;
        in_place_reason_ = std::string("no new file can be made beside it (") + std::strerror(why) + ")";
        return {};
      }
      return FileStatus::failure(output_, "cannot make a new file beside it", why);
    }
    unfinished_ = s.unfinished;
    shown_ = in_directory ? std::string(s.dir) + "/" + base_of(target_) : name;
    fd_ = fd;
    struct stat st;
    if (sys.fstat(fd, &st) != 0) {
      const int e = errno;
      abandon();
      return FileStatus::failure(output_, "cannot look up its new file", e);
    }
    new_dev_ = st.st_dev;
    new_ino_ = st.st_ino;
    if (existed_) {
      // The owner first: giving a file away clears its set-user-ID and set-group-ID bits.
      if (uid_ != ::geteuid() || gid_ != st.st_gid) {
        if (sys.fchown(fd, uid_, gid_) != 0) sys.fchown(fd, static_cast<uid_t>(-1), gid_);
      }
      if (sys.fchmod(fd, mode_ & 07777) != 0) {
        const int e = errno;
        abandon();
        return FileStatus::failure(output_, "cannot give its new file the permission bits of the old one", e);
      }
    }
    return {};
  }
  return FileStatus::failure(output_, "cannot make a new file beside it: every name for it is taken", why);
}

// Whether the new file and the output are still what they were: the unfinished name holds
// the file created, and the output resolves to the file recorded at prepare (or to none).
FileStatus Replacement::check_still_same(bool& ours) const {
  SysCalls& sys = syscalls();
  struct stat st;
  ours = sys.lstat(unfinished_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && same_file(st, new_dev_, new_ino_);
  if (!ours)
    return FileStatus::failure(output_, "its new file " + printable(shown_) + " was replaced during the run", 0);
  Resolved now;
  const bool same = resolve(output_, now).ok() && now.target == target_ && now.exists == existed_ &&
                    (!existed_ || same_file(now.st, dev_, ino_));
  if (!same)
    return FileStatus::failure(output_,
        "it no longer names the file it named when the run began, so the new file is removed and nothing is replaced",
        0);
  return {};
}

FileStatus Replacement::commit(bool sync) {
  if (fd_ < 0) return {};
  SysCalls& sys = syscalls();
  if (sync && sys.fsync(fd_) != 0) {
    const int e = errno;
    abandon();
    return FileStatus::failure(output_, "cannot sync the new file", e);
  }
  const int fd = fd_;
  fd_ = -1;
  if (sys.close(fd) != 0) {
    const int e = errno;
    abandon();
    return FileStatus::failure(output_, "cannot close the new file", e);
  }
  Slot& s = g_slots[slot_];
  {
    HoldSignals hold;
    bool ours = true;
    if (FileStatus still = check_still_same(ours); !still) {
      // A new file that is no longer ours under its name is left to whoever put it there.
      if (!ours) {
        int live = LIVE;
        s.state.compare_exchange_strong(live, CLAIMED);
        unfinished_.clear();
      }
      abandon();
      return still;
    }
    int live = LIVE;
    if (!s.state.compare_exchange_strong(live, TAKEN)) {
      slot_ = -1;  // the removal's now, and so the private directory's descriptor
      dir_fd_ = -1;
      unfinished_.clear();
      return FileStatus::failure(output_, "cannot move the new file over it: the run is ending", EINTR);
    }
    bool moved = false;
    int why = 0;
    if (!sync && existed_) {
      if (sys.exchange(unfinished_.c_str(), target_.c_str()) == 0) {
        sys.unlink(unfinished_.c_str());  // the old file, now under the new file's name
        moved = true;
      } else if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        why = errno;
      }
    }
    if (!moved && why == 0) {
      if (sys.rename(unfinished_.c_str(), target_.c_str()) == 0)
        moved = true;
      else
        why = errno;
    }
    if (!moved) sys.unlink(unfinished_.c_str());
    if (s.dir[0] != '\0') sys.rmdir(s.dir);
    moved_ = moved;
    if (moved && !g_done.load()) {
      copy_to(g_done_name, printable(output_));
      g_done.store(true);
    }
    s.state.store(CLAIMED);
    unfinished_.clear();
    close_private_directory();
    if (!moved) return FileStatus::failure(output_, "cannot move the new file over it", why);
  }
  if (sync) {
    const std::string dir = directory_of(target_);
    const int dfd = sys.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    // A directory this process may not read cannot be opened to be synced; nothing failed.
    if (dfd < 0 && errno != EACCES)
      return FileStatus::failure(output_, "moved into place, but its directory cannot be synced", errno);
    if (dfd >= 0) {
      const int failed = sys.fsync(dfd) != 0 ? errno : 0;
      sys.close(dfd);
      if (failed) return FileStatus::failure(output_, "moved into place, but its directory cannot be synced", failed);
    }
  }
  return {};
}

void Replacement::abandon() {
  SysCalls& sys = syscalls();
  if (fd_ >= 0) {
    sys.close(fd_);
    fd_ = -1;
  }
  if (slot_ >= 0 && !unfinished_.empty()) {
    HoldSignals hold;
    int live = LIVE;
    if (g_slots[slot_].state.compare_exchange_strong(live, CLAIMED)) {
      remove_new_file(g_slots[slot_]);
    } else if (live == TAKEN) {
      slot_ = -1;    // removed by an ending, which may still read the slot and name the
      dir_fd_ = -1;  // file through the private directory's descriptor
    }
  }
  unfinished_.clear();
  close_private_directory();
}

bool Replacement::commit_in_trap(bool sync, bool keep) {
  if (fd_ < 0 || slot_ < 0) return false;
  SysCalls& sys = syscalls();
  Slot& s = g_slots[slot_];
  bool ok = keep && (!sync || sys.fsync(fd_) == 0);
  sys.close(fd_);
  fd_ = -1;
  int live = LIVE;
  if (!s.state.compare_exchange_strong(live, TAKEN)) return false;
  slot_ = -1;
  struct stat st;
  ok = ok && sys.lstat(s.unfinished, &st) == 0 && same_file(st, new_dev_, new_ino_);
  if (ok && existed_)
    ok = sys.lstat(s.target, &st) == 0 && same_file(st, dev_, ino_);
  else if (ok)
    ok = sys.lstat(s.target, &st) != 0 && errno == ENOENT;
  if (ok && !link_.empty()) {
    char text[PATH_MAX];
    const ssize_t n = sys.readlink(output_.c_str(), text, sizeof text);
    ok = n == static_cast<ssize_t>(link_.size()) && std::memcmp(text, link_.data(), link_.size()) == 0;
  }
  if (ok && sys.rename(s.unfinished, s.target) != 0) ok = false;
  if (!ok) sys.unlink(s.unfinished);
  if (s.dir[0] != '\0') sys.rmdir(s.dir);
  s.state.store(FREE);
  return ok;
}

void Replacement::note_writing_in_place() {
  if (whole_) return;
  if (slot_ < 0) slot_ = claim_slot();
  if (slot_ < 0 || g_slots[slot_].state.load() != CLAIMED) return;
  copy_to(g_slots[slot_].target, printable(output_));
  g_slots[slot_].state.store(IN_PLACE);
}

bool drop_unfinished_files() {
  g_ending.store(true);
  bool removed = false;
  const pid_t self = ::gettid();
  for (Slot& s : g_slots) {
    for (;;) {
      int state = s.state.load();
      if (state == CREATING) {
        // This thread's own create, interrupted (its signals were not held): the create
        // sees the ending when it returns and removes what it made; the name goes now.
        if (s.creator.load() == self) {
          remove_new_file(s);
          removed = true;
          break;
        }
        continue;  // another thread's create, with its signals held: it ends soon
      }
      if (state == LIVE) {
        if (!s.state.compare_exchange_strong(state, TAKEN)) continue;
        remove_new_file(s);
        removed = true;
      }
      break;
    }
  }
  return removed;
}

const char* output_in_place() { return g_done.load() ? g_done_name : nullptr; }

const char* output_written_in_place() {
  for (Slot& s : g_slots)
    if (s.state.load() == IN_PLACE) return s.target;
  return nullptr;
}

void allow_unfinished_files_again() {
  g_ending.store(false);
  // Slots taken by the removal are given back: nothing reads them any more.
  for (Slot& s : g_slots) {
    int taken = TAKEN;
    s.state.compare_exchange_strong(taken, FREE);
  }
}

}  // namespace korvan
