// A record file replaced whole: the new file beside the target, its move at the close, and
// the target left as it was whatever step fails.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/platform/unit_fixture.h"

namespace korvan {
namespace {

// Written from its start, the file keeps its old contents under its name until the close,
// which moves the new file (with the old permission bits) over it; a unit that only read,
// or that cut the file at its start, is handled alike.
TEST_F(Units, FileWrittenFromItsStartIsReplacedAtTheClose) {
  const std::string old = RecordBytes().record({1, 2}).record({3}).bytes();
  write_file(path, old);
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  struct stat before, after;
  ASSERT_EQ(stat(path.c_str(), &before), 0);

  open_binary(path);
  read(2);
  ASSERT_TRUE(unit_close(U));  // read only: the very file, untouched
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  open_binary(path);
  ASSERT_TRUE(unit_write_record(U, std::vector<Word>{9}));
  ASSERT_TRUE(unit_flush(U));
  EXPECT_EQ(read_file(path), old);
  EXPECT_EQ(names_in(dir.path()).size(), 2u);  // the new file beside it
  ASSERT_TRUE(unit_close(U));
  EXPECT_EQ(hex(read_file(path)), hex(RecordBytes().record({9}).bytes()));
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.dat"});

  write_file(path, old);
  open_binary(path);
  ASSERT_TRUE(unit_endfile(U));
  EXPECT_EQ(read_file(path), old);
  ASSERT_TRUE(unit_close(U));
  EXPECT_EQ(read_file(path), "");
}

int failing_fsync(int) {
  errno = EIO;
  return -1;
}
int failing_rename(const char*, const char*) {
  errno = EXDEV;
  return -1;
}
int failing_fchmod(int, mode_t) {
  errno = EPERM;
  return -1;
}
int refused_open(const char* p, int flags, mode_t mode) {
  if (std::string(p).find("unfinished") != std::string::npos) {
    errno = EROFS;
    return -1;
  }
  return ::open(p, flags, mode);
}

// Whatever step fails, the target keeps its old contents whole, the failure is named, and
// no new file stays behind; the same holds when the unit is abandoned.
TEST_F(Units, FailedReplacementLeavesTheTargetAsItWas) {
  const struct {
    const char* what;
    void (*inject)();
    bool write_fails;  // the failure shows at the first write, not at the close
    const char* reason;
  } cases[] = {
      {"write", [] { syscalls().write = full_disk; }, false, "cannot write: No space left on device"},
      {"fsync", [] { syscalls().fsync = failing_fsync; }, false, "cannot sync the new file: Input/output error"},
      {"rename", [] { syscalls().rename = failing_rename; }, false,
          "cannot move the new file over it: Invalid cross-device link"},
      {"fchmod", [] { syscalls().fchmod = failing_fchmod; }, true, nullptr},
      {"open of the new file", [] { syscalls().open = refused_open; }, true, nullptr},
      {"abandon", nullptr, false, nullptr},
  };
  const std::string old = RecordBytes().record({1}).bytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, old);
    open_binary(path);
    if (c.inject && c.write_fails) c.inject();
    EXPECT_EQ(unit_write_record(U, std::vector<Word>{7}), !c.write_fails);
    if (c.inject && !c.write_fails) c.inject();
    std::string failure;
    if (!c.inject) {
      unit_abandon(U);
    } else if (c.reason) {
      EXPECT_FALSE(unit_close(U, &failure));
      EXPECT_EQ(failure, path + " (unit 11): " + c.reason + "; the file is left as it was");
    } else {
      unit_close(U);
    }
    reset_syscalls();
    EXPECT_EQ(read_file(path), old);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.dat"});
  }
}

// The ending-signal handler, run the moment the open of the new file returns (as a signal
// already on its way is delivered by some runtimes), before the unit has done anything more.
int open_then_handle_signal(const char* p, int flags, mode_t mode) {
  const int fd = ::open(p, flags, mode);
  if (std::string(p).find("unfinished") != std::string::npos) units_drop_unfinished();
  return fd;
}

// A run ended by a signal while its new file is being created leaves no new file.
TEST_F(Units, SignalDuringTheCreateOfTheNewFileLeavesNoneBehind) {
  const std::string old = RecordBytes().record({1}).bytes();
  write_file(path, old);
  open_binary(path);
  syscalls().open = open_then_handle_signal;
  unit_write_record(U, std::vector<Word>{7});
  reset_syscalls();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.dat"});
  unit_abandon(U);
  EXPECT_EQ(read_file(path), old);
}

std::vector<std::string> g_calls;  // the syncs and moves seen by the seam, in order
int logged_fsync(int fd) {
  g_calls.push_back("fsync");
  return ::fsync(fd);
}
int logged_rename(const char* from, const char* to) {
  g_calls.push_back("rename");
  return ::rename(from, to);
}
int logged_exchange(const char* a, const char* b) {
  g_calls.push_back("exchange");
  return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}

// With the sync on, the new file reaches the disk before it is moved and the directory
// after; with it off, the move alone, as a swap with the old file (a rename over it would
// make the file system start the writeback). The target gets the new contents either way.
TEST_F(Units, SyncBeforeTheMoveCanBeTurnedOff) {
  const struct {
    bool sync;
    std::vector<std::string> calls;
  } cases[] = {{true, {"fsync", "rename", "fsync"}}, {false, {"exchange"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sync);
    write_file(path, RecordBytes().record({1}).bytes());
    set_sync_before_move(c.sync);
    syscalls().fsync = logged_fsync;
    syscalls().rename = logged_rename;
    syscalls().exchange = logged_exchange;
    g_calls.clear();
    open_binary(path);
    ASSERT_TRUE(unit_write_record(U, std::vector<Word>{7, 8}));
    EXPECT_TRUE(unit_close(U));
    set_sync_before_move(true);
    reset_syscalls();
    EXPECT_EQ(g_calls, c.calls);
    EXPECT_EQ(hex(read_file(path)), hex(RecordBytes().record({7, 8}).bytes()));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.dat"});
  }
}

int exchange_unsupported(const char*, const char*) {
  errno = EINVAL;
  return -1;
}
int exchange_failing(const char*, const char*) {
  errno = EIO;
  return -1;
}

// Unsynced, a file system without the swap gets the plain move; a swap that fails
// otherwise is reported and leaves the target as it was.
TEST_F(Units, UnsyncedMoveFallsBackOrFailsWhole) {
  const struct {
    const char* what;
    int (*exchange)(const char*, const char*);
    bool moved;
  } cases[] = {{"no swap on this file system", exchange_unsupported, true}, {"swap fails", exchange_failing, false}};
  const std::string old = RecordBytes().record({1}).bytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(path, old);
    set_sync_before_move(false);
    open_binary(path);
    ASSERT_TRUE(unit_write_record(U, std::vector<Word>{7, 8}));
    syscalls().exchange = c.exchange;
    std::string failure;
    EXPECT_EQ(unit_close(U, &failure), c.moved);
    reset_syscalls();
    set_sync_before_move(true);
    if (c.moved) {
      EXPECT_EQ(hex(read_file(path)), hex(RecordBytes().record({7, 8}).bytes()));
    } else {
      EXPECT_EQ(failure,
          path + " (unit 11): cannot move the new file over it: Input/output error; the file is left as it was");
      EXPECT_EQ(read_file(path), old);
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.dat"});
  }
}

// A directory that takes no new file (no write permission) leaves the unit writing in place.
TEST_F(Units, DirectoryTakingNoNewFileIsWrittenInPlace) {
  write_file(path, RecordBytes().record({1, 2, 3}).bytes());
  open_binary(path);
  syscalls().open = [](const char* p, int flags, mode_t mode) {
    if (std::string(p).find("unfinished") != std::string::npos) {
      errno = EACCES;
      return -1;
    }
    return ::open(p, flags, mode);
  };
  ASSERT_TRUE(unit_write_record(U, std::vector<Word>{9}));
  ASSERT_TRUE(unit_close(U));
  EXPECT_EQ(hex(read_file(path)), hex(RecordBytes().record({9}).bytes()));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"f.dat"});
}

// Every failure of a unit being replaced is told at the close with the file's name (escaped
// as the listing escapes names) and the system's reason, not only by a failed status.
TEST_F(Units, FailureLinesNameTheFileAndTheReason) {
  const struct {
    const char* what;
    int (*open)(const char*, int, mode_t);
    const char* reason;
  } cases[] = {
      {"descriptors used up",
          [](const char* p, int flags, mode_t mode) {
            if (std::string(p).find(UNFINISHED_MARK) == std::string::npos) return ::open(p, flags, mode);
            errno = EMFILE;
            return -1;
          },
          "cannot make a new file beside it: Too many open files"},
      {"every new name taken",
          [](const char* p, int flags, mode_t mode) {
            if (std::string(p).find(UNFINISHED_MARK) == std::string::npos) return ::open(p, flags, mode);
            errno = EEXIST;
            return -1;
          },
          "cannot make a new file beside it: every name for it is taken: File exists"},
      {"read-only filesystem",
          [](const char* p, int flags, mode_t mode) {
            if ((flags & O_ACCMODE) == O_RDONLY) return ::open(p, flags, mode);
            errno = EROFS;
            return -1;
          },
          "cannot write it: Read-only file system"},
  };
  const std::string odd = dir.file("a\nb.dat");
  const std::string old = RecordBytes().record({1}).bytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(odd, old);
    syscalls().open = c.open;
    ASSERT_EQ(unit_open(U, odd, Form::unformatted, OpenStatus::unknown), 0);
    EXPECT_FALSE(unit_write_record(U, std::vector<Word>{7}));
    EXPECT_EQ(unit_failure(U), c.reason);
    std::string failure;
    EXPECT_FALSE(unit_close(U, &failure));
    reset_syscalls();
    EXPECT_EQ(failure, dir.path() + "/a\\nb.dat (unit 11): " + c.reason + "; the file is left as it was");
    EXPECT_EQ(read_file(odd), old);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a\nb.dat"});
  }
}

// The output is a link that another user points elsewhere at a chosen moment: at a victim
// file or at a missing name, between the open and the first write (the create of the new
// file), between the look-up of the name and its open, or while it is looked up. Whatever the
// moment, no file but the one named at the open is replaced or given a mode, and no open
// creates a file: the victim keeps its contents and mode, the first target its contents, and
// nothing new stays behind. A refused open names the cause.
std::string g_link_dir;
const char* g_link_to = "victim";
bool g_swapped = false;
void point_link_elsewhere() {
  if (g_swapped) return;
  g_swapped = true;
  const std::string tmp = g_link_dir + "/swap";
  if (::symlink(g_link_to, tmp.c_str()) != 0 || ::rename(tmp.c_str(), (g_link_dir + "/f.dat").c_str()) != 0)
    std::abort();
}
int plain_open(const char* p, int flags, mode_t mode) { return ::open(p, flags, mode); }
bool ends_with(const char* p, const char* tail) {
  const std::string s(p), t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

TEST_F(Units, LinkSwappedDuringTheRunHandsNothingToAnotherFile) {
  const std::string moved =
      " (unit 11): it no longer names the file it named when the run began, so the new file is removed and nothing is "
      "replaced; the file is left as it was";
  const struct {
    const char* when;
    const char* to;
    int (*open)(const char*, int, mode_t);
    int (*stat)(const char*, struct stat*);
    int open_error;  // of the unit's open
    const char* refusal;
  } cases[] = {
      {"between the open and the first write", "victim",
          [](const char* p, int flags, mode_t mode) {
            if (std::string(p).find(UNFINISHED_MARK) != std::string::npos) point_link_elsewhere();
            return ::open(p, flags, mode);
          },
          ::stat, 0, ""},
      {"between the look-up and the open", "victim",
          [](const char* p, int flags, mode_t mode) {
            if (ends_with(p, "/mine.dat")) point_link_elsewhere();
            return ::open(p, flags, mode);
          },
          ::stat, 0, ""},
      {"at a missing name between the look-up and the open", "missing",
          [](const char* p, int flags, mode_t mode) {
            if (ends_with(p, "/mine.dat")) point_link_elsewhere();
            return ::open(p, flags, mode);
          },
          ::stat, 0, ""},
      {"while it is looked up", "victim", plain_open,
          [](const char* p, struct stat* st) {
            const int r = ::stat(p, st);
            if (ends_with(p, "/f.dat")) point_link_elsewhere();
            return r;
          },
          EAGAIN, "it was pointed at another file while it was looked up"},
      {"at a missing name while it is looked up", "missing", plain_open,
          [](const char* p, struct stat* st) {
            const int r = ::stat(p, st);
            if (ends_with(p, "/f.dat")) point_link_elsewhere();
            return r;
          },
          EAGAIN, "it was pointed at another file while it was looked up"},
  };
  const std::string mine = RecordBytes().record({1}).bytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    std::filesystem::remove(path);
    write_file(dir.file("mine.dat"), mine);
    write_file(dir.file("victim"), "secret");
    ::chmod(dir.file("victim").c_str(), 0600);
    ::chmod(dir.file("mine.dat").c_str(), 0666);
    std::filesystem::create_symlink("mine.dat", path);
    g_link_dir = dir.path();
    g_link_to = c.to;
    g_swapped = false;
    syscalls().open = c.open;
    syscalls().stat = c.stat;
    const int opened = unit_open(U, path, Form::unformatted, OpenStatus::unknown);
    EXPECT_EQ(opened, c.open_error);
    if (opened == 0) {
      EXPECT_TRUE(unit_write_record(U, std::vector<Word>{7}));
      std::string failure;
      EXPECT_FALSE(unit_close(U, &failure));
      EXPECT_EQ(failure, path + moved);
    } else {
      EXPECT_EQ(unit_open_refusal(U, opened), c.refusal);
    }
    reset_syscalls();
    EXPECT_TRUE(g_swapped);
    EXPECT_EQ(read_file(dir.file("victim")), "secret");
    struct stat st;
    ASSERT_EQ(::stat(dir.file("victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(dir.file("mine.dat")), mine);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"f.dat", "mine.dat", "victim"}));
  }
}

}  // namespace
}  // namespace korvan
