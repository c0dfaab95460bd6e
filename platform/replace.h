// Whole-file replacement: a result is written to a new file beside the output and moved over
// it at the end, so that the output name holds the old file or the whole new one at every
// moment. Used by the unit layer for record files, and by tools that write a file whole.
//
//   Replacement r;
//   if (auto s = r.prepare("out.rec"); !s) ...;   // resolves the name, records its file
//   if (auto s = r.create(); !s) ...;             // the new file: r.fd(), r.unfinished_path()
//   ... write through r.fd(), or (created for a library) hand r.unfinished_path() to it ...
//   if (auto s = r.commit(true); !s) ...;         // synced, checked, moved over the output
//
// The new file is "NAME.korvan-unfinished-HOST-PID-N" in the directory of the output's
// target, created with the target's permission bits and, where the process may give it, its
// owner. A new file that a library opens again by name is made instead inside a private
// directory "NAME.korvan-unfinished-HOST-PID-N.XXXXXX" (mode 0700) there, named through the
// directory's open descriptor: whoever may rename entries in the output's directory cannot
// make that name lead anywhere else. Until it is committed or abandoned it is registered for
// removal (with its private directory) by drop_unfinished_files, which the ending-signal
// handler calls.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_status.h"

namespace korvan {

class Replacement {
 public:
  Replacement() = default;
  ~Replacement();  // an uncommitted new file is abandoned
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  // A moved-from object holds no file and no slot (so a writer object can be returned).
  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&& other) noexcept;

  // Resolves `output` once (a symbolic link to the file it names), records that file's
  // identity, permission bits and owner (or that there is none), removes the unfinished files
  // of this output left by dead processes of this host, and decides whether the output can be
  // replaced whole. Fails when the name cannot be resolved.
  FileStatus prepare(std::string_view output);

  // False when the output cannot be replaced whole and must be written in place (or refused):
  // its directory takes no new file, or the output is another user's file in a sticky
  // directory, or it is not a regular file. Known after prepare for the sticky case, after
  // create for a directory that refuses the new file; in_place_reason() then says why.
  bool whole() const { return whole_; }
  const std::string& in_place_reason() const { return in_place_reason_; }

  // Who opens the new file by its name: only this process (through fd()), or also a library
  // handed unfinished_path(), which then names the file inside the private directory.
  enum class Opener { this_process, library };

  // Creates the new file (unless whole() is false: then it returns success and creates
  // nothing). A directory that refuses it (EACCES, EPERM, EROFS) turns whole() false.
  FileStatus create(Opener opener = Opener::this_process);

  int fd() const { return fd_; }  // the new file, open for reading and writing; -1 when none
  const std::string& unfinished_path() const { return unfinished_; }
  // The new file's name for a message (unfinished_path() may name it through a descriptor).
  const std::string& shown_name() const { return shown_; }
  const std::string& output() const { return output_; }  // as the caller named it
  const std::string& target() const { return target_; }  // what it resolved to at prepare
  bool target_existed() const { return existed_; }
  mode_t target_mode() const { return mode_; }
  bool created() const { return fd_ >= 0; }
  // Whether `st` (of a file opened by name) is the file recorded at prepare.
  bool is_target(const struct stat& st) const { return existed_ && st.st_dev == dev_ && st.st_ino == ino_; }

  // Syncs the new file (when `sync`) and closes it, checks that the unfinished path is still
  // the file created and that the output still resolves to the file recorded at prepare (or
  // to nothing, as then), and moves the new file over the target; with `sync` the directory
  // is synced after the move. Any failure removes the new file and leaves the target as it
  // was, except a failed directory sync, which comes after the move. Without `sync` an
  // existing target is swapped with the new file and then removed, which spares ext4 the
  // writeback a rename over an existing file starts.
  FileStatus commit(bool sync);

  // Removes the new file; the target stays as it was.
  void abandon();

  // True once a commit moved the new file over the target (also when it then failed).
  bool moved() const { return moved_; }

  // commit with system calls alone, for the end of a run stopped by a floating-point trap
  // (async-signal-safe); with `keep` false the new file is removed instead. False when the
  // new file was not moved.
  bool commit_in_trap(bool sync, bool keep = true);

  // Marks the output as being written in place (whole() false) until the object goes, so that
  // an ending signal says it is cut rather than left as it was.
  void note_writing_in_place();

 private:
  FileStatus check_still_same(bool& ours) const;
  void release_slot();
  int make_private_directory(int& why);
  void close_private_directory();

  std::string output_;
  std::string target_;
  std::string link_;  // the output's link text when it was a symbolic link
  std::string unfinished_;
  std::string shown_;
  bool prepared_ = false;
  bool existed_ = false;
  bool whole_ = true;
  bool moved_ = false;
  std::string in_place_reason_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  mode_t mode_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  dev_t new_dev_ = 0;
  ino_t new_ino_ = 0;
  int fd_ = -1;
  int dir_fd_ = -1;  // the private directory, when the new file is made in one
  int slot_ = -1;
};

// Removes every registered unfinished file and refuses new ones from now on: the ending-signal
// path, on whatever thread it runs (async-signal-safe). A file being created on another thread
// is waited for and removed; a create that starts later fails. True when a file was removed.
bool drop_unfinished_files();

// The name (escaped for a message) of the first output this process moved into place, or
// null: a run ended after that move leaves it whole. Async-signal-safe.
const char* output_in_place();

// The name (escaped for a message) of an output being written in place, or null: a run ended
// now leaves it cut. Async-signal-safe.
const char* output_written_in_place();

// After drop_unfinished_files, lets new files be created again: for tests and in-process
// harnesses that go on after an ending.
void allow_unfinished_files_again();

// The name part that marks a new file: ".korvan-unfinished-".
inline constexpr std::string_view UNFINISHED_MARK = ".korvan-unfinished-";

}  // namespace korvan
