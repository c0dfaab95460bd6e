// Files read by position and written whole, through the platform's system-call seam, for
// the layers above that keep no file position of their own (the record-file API): any
// number of threads may read one descriptor at once.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace korvan {

// An existing file opened for reading: its descriptor, or -1 with errno set.
int open_for_reading(const char* path);
// The file's size and whether it is a regular file; false with errno set.
bool file_size(int fd, std::uint64_t& size, bool& regular);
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

}  // namespace korvan
