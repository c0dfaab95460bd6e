// Files read by position and written whole, through the platform's system-call seam, for
// the layers above that keep no file position of their own (the record-file API): any
// number of threads may read one descriptor at once.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvan {

// An existing file opened for reading without waiting: a FIFO without a writer opens at
// once (and reads nothing), so that the caller can refuse it. Its descriptor, or -1 with
// errno set.
int open_for_reading(const char* path);
// The file's size and whether it is a regular file; false with errno set.
bool file_size(int fd, std::uint64_t& size, bool& regular);
// What the file is when it is not a regular one, for a message ("a FIFO", "a socket", "a
// terminal", "a directory", "a block device", "a character device", "not a file of a known
// type"); empty for a regular file or when it cannot be told. `once`: its bytes can be read
// only once (a FIFO, a socket, a terminal).
std::string_view non_regular_phrase(int fd, bool& once);
// The same for the file `path` names (through links): a socket, which cannot be opened.
std::string_view non_regular_phrase(const char* path, bool& once);
// Reads count bytes at offset: the bytes read (fewer at the end of the file), or -1 with
// errno set. Interrupted and partial reads are retried.
ssize_t read_at(int fd, void* buf, std::size_t count, std::uint64_t offset);
// Writes every byte; false with errno set.
bool write_all(int fd, const void* buf, std::size_t count);
// An existing file opened for writing in place (never created, never truncated): its
// descriptor, or -1 with errno set.
int open_for_writing(const char* path);
// Writes every byte at offset (the descriptor's position moves); false with errno set.
bool write_at(int fd, const void* buf, std::size_t count, std::uint64_t offset);
void close_file(int fd);
// The device and inode `path` names (through links) and whether it is a regular file; false
// with errno set.
bool path_identity(const char* path, std::uint64_t& device, std::uint64_t& inode, bool& regular);
// True when `a` and `b` name one file (through links) and `b`, the one to be written, is a
// regular file: a run that would replace its own input. Devices such as /dev/null named
// twice lose nothing, and any other file that is not regular is refused as an input.
bool same_file(const std::string& a, const std::string& b);

}  // namespace korvan
