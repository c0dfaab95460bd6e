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
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/word.h"

namespace korvan {

constexpr int MAX_UNIT = 100;

enum class Form { formatted, unformatted };

// unknown: an existing file is opened at its start (read-only when it cannot be written),
// a missing one created empty; old: the file must exist; append: positioned after its last
// record or line, and refused when the file cannot be written.
enum class OpenStatus { unknown, old, append };

enum class ReadStatus { ok, end_of_file, error };

// Connects `path` to `unit`, releasing whatever the unit held before (for units 5 and 6 the
// standard streams). Returns 0 on success, else a positive error code (an errno value).
int unit_open(int unit, std::string_view path, Form form, OpenStatus status);

// Units 5 and 6 count as connected while on the standard streams; their path is then "".
bool unit_connected(int unit);
std::string unit_path(int unit);
// The error code (errno value) of the unit's last failed operation, 0 when none failed.
int unit_last_error(int unit);

// Device and inode of the file on `unit`; false when the unit holds no file.
bool unit_file_identity(int unit, std::uint64_t& device, std::uint64_t& inode);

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
// Flushes and closes every unit (standard output included). Every failure is gathered into
// `failures`, one line per file; true when all went well.
bool units_close_all(std::string* failures);

// The I/O layer's diagnostic for a file that cannot be used where no status is asked for:
// one line on standard error naming the file and the reason, then the abnormal end.
[[noreturn]] void io_failure(int unit, std::string_view path, std::string_view what, int error);

}  // namespace korvan
