// Whole-file replacement: the output's identity fixed at prepare, the new file's name, mode
// and owner, the checks at commit, the removal registry and the leftovers of dead processes.
#include "platform/replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/syscalls.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using testkit::read_file;
using testkit::TempDir;
using testkit::write_file;

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void put(int fd, const std::string& text) {
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

std::string host() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class Replace : public ::testing::Test {
 protected:
  void TearDown() override { reset_syscalls(); }
  TempDir dir;
  std::string out = dir.file("out.rec");
};

// The new file sits beside the target under "NAME.korvan-unfinished-HOST-PID-N" with the old
// file's permission bits; the commit moves it over the target, through a link that stays.
TEST_F(Replace, ExistingTargetThroughALinkIsReplacedWithItsMode) {
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "synced" : "unsynced");
    const std::string real = dir.file("real.rec");
    write_file(real, "old");
    ::chmod(real.c_str(), 0640);
    std::filesystem::remove(out);
    std::filesystem::create_symlink("real.rec", out);
    Replacement r;
    ASSERT_TRUE(r.prepare(out).ok());
    char resolved[PATH_MAX];
    ASSERT_TRUE(::realpath(dir.path().c_str(), resolved));
    EXPECT_EQ(r.target(), std::string(resolved) + "/real.rec");
    ASSERT_TRUE(r.create().ok());
    const std::string prefix = "real.rec.korvan-unfinished-" + host() + "-" + std::to_string(::getpid()) + "-";
    EXPECT_EQ(r.unfinished_path().substr(r.unfinished_path().rfind('/') + 1, prefix.size()), prefix);
    EXPECT_EQ(mode_of(r.unfinished_path()), 0640u);
    put(r.fd(), "new");
    EXPECT_EQ(read_file(real), "old");
    ASSERT_TRUE(r.commit(sync).ok());
    EXPECT_EQ(read_file(real), "new");
    EXPECT_EQ(mode_of(real), 0640u);
    EXPECT_TRUE(std::filesystem::is_symlink(out));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"out.rec", "real.rec"}));
  }
}

// An output that did not exist appears only at the commit; abandoning (or dropping the object)
// leaves nothing.
TEST_F(Replace, MissingOutputAppearsOnlyAtTheCommit) {
  {
    Replacement r;
    ASSERT_TRUE(r.prepare(out).ok());
    EXPECT_FALSE(r.target_existed());
    ASSERT_TRUE(r.create().ok());
    put(r.fd(), "x");
    EXPECT_FALSE(testkit::file_exists(out));
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
  Replacement r;
  ASSERT_TRUE(r.prepare(out).ok());
  ASSERT_TRUE(r.create().ok());
  r.abandon();
  EXPECT_TRUE(names_in(dir.path()).empty());
  {
    // A moved object carries the new file; the one moved from no longer removes it.
    Replacement first;
    ASSERT_TRUE(first.prepare(out).ok());
    ASSERT_TRUE(first.create().ok());
    Replacement second(std::move(first));
    first.abandon();
    EXPECT_EQ(names_in(dir.path()).size(), 1u);
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
  ASSERT_TRUE(r.prepare(out).ok());
  ASSERT_TRUE(r.create().ok());
  put(r.fd(), "whole");
  ASSERT_TRUE(r.commit(true).ok());
  EXPECT_EQ(read_file(out), "whole");
}

// Whatever the output name came to stand for after prepare (a link pointed elsewhere, another
// file moved over it, a file where there was none, the new file replaced under its name), the
// commit refuses with a line naming the output, the new file goes and nothing is touched.
TEST_F(Replace, OutputChangedSinceThePrepareIsNotReplaced) {
  const std::string victim = dir.file("victim");
  const struct {
    const char* what;
    bool link;     // out.rec starts as a link to mine.rec
    bool existed;  // the output's file exists at prepare
    void (*change)(const std::string& dir, const std::string& unfinished);
  } cases[] = {
      {"link swapped", true, true,
          [](const std::string& d, const std::string&) {
            std::filesystem::remove(d + "/out.rec");
            std::filesystem::create_symlink("victim", d + "/out.rec");
          }},
      {"file moved over it", false, true,
          [](const std::string& d, const std::string&) {
            write_file(d + "/other", "other");
            std::filesystem::rename(d + "/other", d + "/out.rec");
          }},
      {"file made where there was none", false, false,
          [](const std::string& d, const std::string&) { write_file(d + "/out.rec", "other"); }},
      {"new file replaced under its name", false, true,
          [](const std::string&, const std::string& unfinished) {
            std::filesystem::remove(unfinished);
            write_file(unfinished, "someone else's");
          }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& n : names_in(dir.path())) std::filesystem::remove(dir.file(n));
    write_file(victim, "precious");
    ::chmod(victim.c_str(), 0600);
    if (c.link) {
      write_file(dir.file("mine.rec"), "mine");
      std::filesystem::create_symlink("mine.rec", out);
    } else if (c.existed) {
      write_file(out, "mine");
    }
    const std::vector<std::string> before = names_in(dir.path());
    Replacement r;
    ASSERT_TRUE(r.prepare(out).ok());
    ASSERT_TRUE(r.create().ok());
    put(r.fd(), "new");
    const std::string unfinished = r.unfinished_path();
    c.change(dir.path(), unfinished);
    const FileStatus s = r.commit(true);
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.path, out);
    EXPECT_EQ(read_file(victim), "precious");
    EXPECT_EQ(mode_of(victim), 0600u);
    if (std::string(c.what) == "new file replaced under its name") {
      EXPECT_EQ(s.message(), out + ": its new file " + unfinished + " was replaced during the run");
      EXPECT_EQ(read_file(unfinished), "someone else's");  // not ours: left alone
      EXPECT_EQ(read_file(out), "mine");
    } else {
      EXPECT_EQ(s.message(), out +
                                 ": it no longer names the file it named when the run began, so the new file is "
                                 "removed and nothing is replaced");
      EXPECT_FALSE(testkit::file_exists(unfinished));
    }
    if (c.link) {
      EXPECT_EQ(read_file(dir.file("mine.rec")), "mine");
    }
  }
}

int failing_fsync_of_directories(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

// A failed step before the move leaves the target as it was and no new file; a failed sync of
// the directory comes after the move and is a failure all the same. Each line names the file
// and the reason.
TEST_F(Replace, FailuresNameTheFileAndTheReason) {
  const struct {
    const char* what;
    void (*inject)();
    const char* message;  // after "OUT: "
    const char* left;     // the output's contents afterwards
  } cases[] = {
      {"fsync of the file",
          [] {
            syscalls().fsync = [](int) {
              errno = EIO;
              return -1;
            };
          },
          "cannot sync the new file: Input/output error", "old"},
      {"rename",
          [] {
            syscalls().rename = [](const char*, const char*) {
              errno = EXDEV;
              return -1;
            };
          },
          "cannot move the new file over it: Invalid cross-device link", "old"},
      {"fsync of the directory", [] { syscalls().fsync = failing_fsync_of_directories; },
          "moved into place, but its directory cannot be synced: Input/output error", "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(out, "old");
    Replacement r;
    ASSERT_TRUE(r.prepare(out).ok());
    ASSERT_TRUE(r.create().ok());
    put(r.fd(), "new");
    c.inject();
    const FileStatus s = r.commit(true);
    reset_syscalls();
    EXPECT_EQ(s.message(), out + ": " + c.message);
    EXPECT_EQ(read_file(out), c.left);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.rec"});
  }
  // Every name taken: the create fails and says so.
  write_file(out, "old");
  syscalls().open = [](const char* p, int flags, mode_t mode) {
    if (std::string(p).find(UNFINISHED_MARK) != std::string::npos) {
      errno = EEXIST;
      return -1;
    }
    return ::open(p, flags, mode);
  };
  Replacement r;
  ASSERT_TRUE(r.prepare(out).ok());
  EXPECT_EQ(r.create().message(), out + ": cannot make a new file beside it: every name for it is taken: File exists");
  // A name with a newline is printed escaped.
  Replacement odd;
  syscalls().rename = [](const char*, const char*) {
    errno = EIO;
    return -1;
  };
  reset_syscalls();
  const std::string strange = dir.file("a\nb");
  ASSERT_TRUE(odd.prepare(strange).ok());
  ASSERT_TRUE(odd.create().ok());
  syscalls().rename = [](const char*, const char*) {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(odd.commit(false).message(), dir.path() + "/a\\nb: cannot move the new file over it: Input/output error");
}

// Without the sync an existing target is swapped with the new file and the old one removed.
TEST_F(Replace, UnsyncedCommitSwapsAndRemovesTheOldFile) {
  static int swaps;
  swaps = 0;
  syscalls().exchange = [](const char* a, const char* b) {
    ++swaps;
    return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
  };
  write_file(out, "old");
  Replacement r;
  ASSERT_TRUE(r.prepare(out).ok());
  ASSERT_TRUE(r.create().ok());
  put(r.fd(), "new");
  ASSERT_TRUE(r.commit(false).ok());
  EXPECT_EQ(swaps, 1);
  EXPECT_EQ(read_file(out), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.rec"});
}

// A directory that takes no new file is found at the create, before anything is written: the
// caller then writes in place (or refuses), with the reason to tell.
TEST_F(Replace, DirectoryTakingNoNewFileIsKnownBeforeWriting) {
  write_file(out, "old");
  syscalls().open = [](const char* p, int flags, mode_t mode) {
    if (std::string(p).find(UNFINISHED_MARK) != std::string::npos) {
      errno = EACCES;
      return -1;
    }
    return ::open(p, flags, mode);
  };
  Replacement r;
  ASSERT_TRUE(r.prepare(out).ok());
  EXPECT_TRUE(r.whole());
  ASSERT_TRUE(r.create().ok());
  EXPECT_FALSE(r.whole());
  EXPECT_EQ(r.in_place_reason(), "no new file can be made beside it (Permission denied)");
  EXPECT_EQ(r.fd(), -1);
  EXPECT_EQ(output_written_in_place(), nullptr);
  r.note_writing_in_place();
  ASSERT_NE(output_written_in_place(), nullptr);
  EXPECT_EQ(std::string(output_written_in_place()), out);
}

// Unfinished files of this output left by dead processes of this host go at prepare; a live
// process's, another host's and another output's stay.
TEST_F(Replace, LeftoversOfDeadProcessesOfThisHostAreRemoved) {
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  const std::string mark(UNFINISHED_MARK);
  const std::string h = host();
  const std::vector<std::string> gone = {"out.rec" + mark + h + "-" + std::to_string(dead) + "-0"};
  const std::vector<std::string> kept = {
      "out.rec" + mark + h + "-" + std::to_string(::getppid()) + "-3",
      "out.rec" + mark + "elsewhere-" + std::to_string(dead) + "-0",
      "other.rec" + mark + h + "-" + std::to_string(dead) + "-0",
      "out.rec" + mark + h + "-" + std::to_string(dead),
  };
  for (const auto& n : gone) write_file(dir.file(n), "left");
  for (const auto& n : kept) write_file(dir.file(n), "left");
  // Private directories holding a new file, as a library's new file is made.
  const std::string dead_dir = "out.rec" + mark + h + "-" + std::to_string(dead) + "-1.a1B2c3";
  const std::string live_dir = "out.rec" + mark + h + "-" + std::to_string(::getppid()) + "-1.a1B2c3";
  for (const auto& d : {dead_dir, live_dir}) {
    ASSERT_TRUE(std::filesystem::create_directory(dir.file(d)));
    ASSERT_EQ(::chmod(dir.file(d).c_str(), 0700), 0);
    write_file(dir.file(d) + "/out.rec", "left");
  }
  Replacement r;
  ASSERT_TRUE(r.prepare(out).ok());
  std::vector<std::string> expected = kept;
  expected.push_back(live_dir);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
}

// A new file a library opens by name lies in a private directory beside the output, named
// through the directory's descriptor: once that directory's name is moved aside and a link
// to another directory put in its place, the name still leads to the new file. The commit
// moves it over the output, and every end (commit, abandon, an ending) removes the directory.
TEST_F(Replace, NewFileForALibraryLiesInAPrivateDirectoryItsNameCannotLeave) {
  const std::string elsewhere = dir.file("elsewhere");
  ASSERT_TRUE(std::filesystem::create_directory(elsewhere));
  write_file(elsewhere + "/out.rec", "not to be touched");
  const struct {
    const char* what;
    bool swapped;
    int end;  // 0 commit, 1 abandon, 2 the ending's removal
  } cases[] = {
      {"committed", false, 0},
      {"committed after a swap of the directory's name", true, 0},
      {"abandoned", false, 1},
      {"removed by an ending", false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(out, "old");
    Replacement r;
    ASSERT_TRUE(r.prepare(out).ok());
    ASSERT_TRUE(r.create(Replacement::Opener::library).ok());
    std::string made;
    for (const auto& n : names_in(dir.path()))
      if (n.find(UNFINISHED_MARK) != std::string::npos) made = n;
    const std::string prefix = "out.rec.korvan-unfinished-" + host() + "-" + std::to_string(::getpid()) + "-";
    ASSERT_EQ(made.substr(0, prefix.size()), prefix);
    EXPECT_EQ(made[made.size() - 7], '.');
    struct stat st;
    ASSERT_EQ(::lstat(dir.file(made).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(r.shown_name(), dir.file(made) + "/out.rec");
    if (c.swapped) {
      std::filesystem::rename(dir.file(made), dir.file("aside"));
      std::filesystem::create_directory_symlink(elsewhere, dir.file(made));
    }
    // As the library opens it: by name, truncating.
    const int fd = ::open(r.unfinished_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    struct stat mine, theirs;
    ASSERT_EQ(::fstat(fd, &theirs), 0);
    ASSERT_EQ(::fstat(r.fd(), &mine), 0);
    EXPECT_EQ(theirs.st_ino, mine.st_ino);
    put(fd, "new");
    ::close(fd);
    if (c.end == 0) {
      ASSERT_TRUE(r.commit(true).ok());
      EXPECT_EQ(read_file(out), "new");
    } else if (c.end == 1) {
      r.abandon();
      EXPECT_EQ(read_file(out), "old");
    } else {
      drop_unfinished_files();
      allow_unfinished_files_again();
      EXPECT_EQ(read_file(out), "old");
    }
    EXPECT_EQ(read_file(elsewhere + "/out.rec"), "not to be touched");
    std::vector<std::string> left = {"elsewhere", "out.rec"};
    if (c.swapped) left = {"aside", "elsewhere", "out.rec", made};
    EXPECT_EQ(names_in(dir.path()), left);
    if (c.swapped) {
      EXPECT_TRUE(names_in(dir.file("aside")).empty());
      std::filesystem::remove(dir.file("aside"));
      std::filesystem::remove(dir.file(made));
    }
  }
}

// The ending's removal takes every registered new file, also one being created on another
// thread at that moment, and no create succeeds after it: whatever the interleaving, nothing
// stays behind.
TEST_F(Replace, RemovalRacingCreatesOnAnotherThreadLeavesNothing) {
  for (int round = 0; round < 300; ++round) {
    std::atomic<int> stage{0};  // 1: the maker started, 2: its creates are done, 3: it may end
    std::thread maker([&] {
      std::vector<Replacement> made(4);
      stage = 1;
      for (auto& r : made)
        if (!r.prepare(out).ok() || !r.create().ok()) break;
      stage = 2;
      while (stage != 3) std::this_thread::yield();
    });
    while (stage == 0) std::this_thread::yield();
    drop_unfinished_files();
    while (stage != 2) std::this_thread::yield();
    // Looked at before the objects go, so that their own abandon cannot hide a missed file.
    EXPECT_TRUE(names_in(dir.path()).empty()) << "round " << round;
    stage = 3;
    maker.join();
    for (const auto& n : names_in(dir.path())) std::filesystem::remove(dir.file(n));
    allow_unfinished_files_again();
  }
}

}  // namespace
}  // namespace korvan
