// The unit layer's own state, shared by its files: unit_table.cpp (the table, opening and
// closing), unit_replace.cpp (a record file replaced whole, on replace.h), units.cpp
// (positioning and the settings), unit_block.cpp (the block buffer), unit_records.cpp
// (record framing and byte order) and unit_lines.cpp (text lines).
// Private to the platform layer and its tests.
//
// Buffer model: each unit owns one block. In reading mode the block holds file bytes
// [base, base + len) and the next byte is base + pos; the descriptor stands at base + len.
// In writing mode the block holds len bytes still to be written at base; the descriptor
// stands at base. Idle: empty block, descriptor at base.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/replace.h"
#include "platform/syscalls.h"
#include "platform/units.h"

namespace korvan {

// 256 KiB per unit: small enough that a block filled for writing is still in the
// processor's cache when the kernel copies it out (with 1 MiB blocks a 4 GiB run took 2.9
// times as long as cp, with 256 KiB as long), large enough for few system calls.
constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 18;
// The kernel copies between the page cache and a buffer at full speed only when both sit at
// the same offset within their pages: every read and write of a block starts at a page
// boundary of the file and of the block. A remainder carried from one read block to the
// next goes into the head room in front of the block.
constexpr std::size_t PAGE_BYTES = 4096;
constexpr std::size_t HEAD_ROOM = PAGE_BYTES;

enum class Mode { idle, reading, writing };

// A unit and its block are used by one thread at a time, without a lock: the main thread,
// or a thread it hands the unit to and waits for before it uses the unit again (korvan's
// writer thread for the output).
struct Unit {
  int number = 0;
  bool connected = false;
  bool standard = false;  // units 5 and 6 on the process's standard streams
  bool stream = false;    // not seekable: no positioning, no cutting
  bool regular = false;   // a regular file: positioning and cutting allowed
  bool can_read = false;
  bool can_write = false;
  int fd = -1;
  Form form = Form::formatted;
  std::string path;
  char* area = nullptr;   // HEAD_ROOM + BLOCK_BYTES bytes, page-aligned, allocated once and kept
  char* block = nullptr;  // area + HEAD_ROOM, or in front of it by a carried remainder
  Mode mode = Mode::idle;
  off_t base = 0;
  std::size_t len = 0;
  std::size_t pos = 0;
  off_t size = 0;                     // size of a regular file as far as this unit knows it
  int error = 0;                      // first write-side failure, reported again at close
  int last_error = 0;                 // errno of the last failed operation
  bool deferred = false;              // not a regular file: fd opened at first use, for that use only
  bool fd_writes = false;             // a deferred unit's descriptor was opened for writing
  bool replaceable = false;           // a binary unit opened with status unknown on a regular file
  bool replacing = false;             // fd is repl's new file, which close moves over the output
  bool written = false;               // the new file was written or cut (else it replaces no missing file)
  bool hold_lines = false;            // unit 6 on a file a binary unit holds: lines stay in the block
  std::string failure;                // why the unit failed, when errno alone does not say it
  std::string open_refusal;           // why the last open failed, when its errno would mislead
  int read_only_why = 0;              // a regular file opened for reading only: why it could not be written
  std::unique_ptr<Replacement> repl;  // the output's replacement, prepared at the open
  // The file as named when it was opened: identity and type.
  dev_t dev = 0;
  ino_t ino = 0;
  mode_t perms = 0;
};

// Whether new files are synced before their move.
extern bool g_sync_before_move;

// The unit table (unit_table.cpp).
Unit* unit_at(int unit);
Unit* connected_unit(int unit);  // null (last_error EBADF) when the unit holds no file
bool attach_deferred(Unit& u, bool write);
Unit* unit_table_for_trap();  // the table, or null before its first use; async-signal-safe

// Replacing a record file whole (unit_replace.cpp).
// Prepares the replacement of the output `name` at its open; for a missing output also makes
// the new file, which then is the unit's file. Returns 0 or an errno value.
int prepare_replacing(Unit& u, const std::string& name, bool missing);
bool begin_replacing(Unit& u);  // at the first write or cut at the start
void drop_replacing(Unit& u);
bool finish_replacing(Unit& u, std::string& reason);

// The block buffer (unit_block.cpp).
bool ensure_block(Unit& u);
void block_home(Unit& u);
off_t position(const Unit& u);
bool write_all(Unit& u, const char* data, std::size_t n);
bool flush_block(Unit& u);
bool seek_to(Unit& u, off_t target);
bool reposition(Unit& u, off_t target);
bool begin_reading(Unit& u);
bool begin_writing(Unit& u);
long fill(Unit& u, std::size_t want);
bool put_bytes(Unit& u, const char* bytes, std::size_t n);
bool read_at(Unit& u, off_t offset, char* dst, std::size_t n, bool& moved);

}  // namespace korvan
