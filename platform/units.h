// File units: numbered connections (1 to 100) to files, either as text lines ("FORMATTED")
// or as framed binary records ("UNFORMATTED").
//
// A binary record on disk is a 4-byte big-endian length marker n, n payload bytes (whole
// 8-byte words, each stored big-endian), and the same marker again. Words are converted
// between that form and host order here, in bulk; nothing above this layer swaps bytes
// except the explicit character-word reversal of the record routines.
//
// Unit 6 writes to standard output and unit 5 reads standard input until a file is
// connected to them. Reads and writes go through large blocks, never one system call per
// record.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/word.h"

namespace korvan {

constexpr int MAX_UNIT = 100;

enum class Form { formatted, unformatted };

// unknown: an existing file is opened at its start (read-only when it cannot be written),
// a missing one created empty; old: the file must exist; append: positioned after its last
// record or line, and refused when the file cannot be written; work: as unknown, but never
// through a symbolic link (ELOOP); fresh: created here and now, an existing file or link of
// that name being an error (EEXIST). work and fresh are for job control's work files.
// read_only: the file must exist and is opened for reading alone (never created, never
// through a dangling link, also when immutable or append-only); writes fail with EBADF.
//
// A binary unit opened with status unknown on a regular file is replaced whole
// (platform/replace.h): its name is resolved and its file recorded at the open; the first
// write (or cut) at its start goes to a new file beside the target,
// "NAME.korvan-unfinished-HOST-PID-N", created with the target's permission bits and owner
// and moved over the target when the unit is closed, after checking that the name still
// leads to the file recorded. A missing file is not created: the new file is made at the open
// and its name appears only at the close, and only when the unit was written. A unit whose
// writes failed, or that is abandoned, leaves the target as it was. A symbolic link is
// written through: the file it points to is replaced, the link stays. Where the file cannot be
// replaced whole (its directory takes no new file; another user's file in a sticky
// directory), the first write says so on standard error and the unit writes in place.
//
// A file that is not a regular one (a FIFO, a terminal, a device) is opened only when it is
// first used, for reading or for writing as that use needs, never both; so reading a FIFO
// sees its end when the writer closes it.
enum class OpenStatus { unknown, old, append, work, fresh, read_only };

enum class ReadStatus { ok, end_of_file, error };

// Connects `path` to `unit`, releasing whatever the unit held before (for units 5 and 6 the
// standard streams). Returns 0 on success, else a positive error code (an errno value).
int unit_open(int unit, std::string_view path, Form form, OpenStatus status);

// Units 5 and 6 count as connected while on the standard streams; their path is then "".
bool unit_connected(int unit);
std::string unit_path(int unit);
// The error code (errno value) of the unit's last failed operation, 0 when none failed.
int unit_last_error(int unit);
// Why the unit's last operation failed, as a line's reason: what failed and the errno text
// where the layer knows more than the errno ("cannot make a new file beside it: ..."), else
// the errno text alone.
std::string unit_failure(int unit);
// Why the last unit_open of `unit` failed with `ios`: the layer's own words where the errno
// would mislead (the output's name led elsewhere between its look-up and its open), else the
// errno text.
std::string unit_open_refusal(int unit, int ios);

// Device and inode of the file on `unit` (as named, not the new file that replaces it;
// standard output for unit 6 on the standard streams); false when the unit holds no file.
bool unit_file_identity(int unit, std::uint64_t& device, std::uint64_t& inode);

// True when the unit's file can be read again from its start: a regular file, or a device
// that is not a terminal (/dev/null). A pipe, a FIFO, a socket or a terminal gives what it
// holds once.
bool unit_rereadable(int unit);

// The byte of the unit's file its next read or write starts at (0 when not connected).
std::uint64_t unit_offset(int unit);

// Binary records. Reads the next record and stores its first words.size() words in host
// order; a longer record has the rest passed over, a shorter one is a read error. A file
// cut inside a marker or a payload, a trailing marker that differs from the leading one,
// a marker running past the end of the file, or a length that is not a whole number of
// words is a read error. end_of_file means no record was left at a record boundary.
ReadStatus unit_read_record(int unit, std::span<Word> words);
ReadStatus unit_skip_record(int unit);

// Appends one record holding `words` at the unit's position. Writing after a rewind or a
// move back replaces everything that followed. False when the write (or the flush of a
// full block it caused) failed.
bool unit_write_record(int unit, std::span<const Word> words);

// Text lines, without their line end.
ReadStatus unit_read_line(int unit, std::string& line);
bool unit_write_line(int unit, std::string_view line);

// Positioning.
void unit_rewind(int unit);
bool unit_backspace(int unit);  // back one record (or line); false at the start
bool unit_endfile(int unit);    // cut the file at the unit's position
bool unit_flush(int unit);
// Flushes and closes one unit; false (with a message in `failure`) when that failed.
bool unit_close(int unit, std::string* failure = nullptr);
// Releases one unit without writing what is still buffered for it (units 5 and 6 go back
// to the standard streams): for a listing that turned out to be a file the run must not
// change.
void unit_abandon(int unit);
// Flushes and closes every unit (standard output included), the listing (unit 6) last, so
// that a failure of a record file can still be printed on it. Every failure is gathered
// into `failures`, one line per file; true when all went well. With `keep_listing` unit 6
// stays open.
bool units_close_all(std::string* failures, bool keep_listing = false);

// Removes the unfinished new files of units being replaced (and of every other Replacement),
// leaving every target as it was, also one being created on another thread at that moment.
// Async-signal-safe: drop_unfinished_files of platform/replace.h.
bool units_drop_unfinished();

// Units 6 and 5 on the standard streams. When standard output is a regular file that a
// binary unit holds (`korvan in out >> in`), unit 6 writes to standard error instead, so
// that no listing line lands in a record file.
bool listing_diverted();

// Writes what is buffered for every unit and moves every new file over its target (after the
// same checks as a close; a file whose write-out failed is removed instead), with system
// calls alone through the seam (async-signal-safe): the end of a run stopped by a
// floating-point trap, which comes from the run's arithmetic and never from inside this layer.
void units_finish_in_trap();

// Whether a new file is synced to disk (fsync) before it is moved over its target, and the
// directory after the move. On by default; see the README for its cost.
void set_sync_before_move(bool on);
bool sync_before_move();

}  // namespace korvan
