// The system calls of the record-file API (positioned reads, whole writes, the word model's
// one-time set-up), private to recfile/.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/word.h"

namespace korvan::recfile {

// Reads count bytes at offset: the bytes read (fewer at the end of the file), or -1 with
// errno set. Retries interrupted and partial reads.
ssize_t read_at(int fd, void* buf, std::size_t count, std::uint64_t offset);
// Writes every byte: false with errno set.
bool write_all(int fd, const void* buf, std::size_t count);

// Sets the word model (MACHTYP) and nc4to8's byte order once per process, before any record
// routine runs on any thread: afterwards those routines only read them.
void start_word_model();

// Big-endian 4-byte markers and 8-byte words of the file form.
std::uint32_t load_be32(const unsigned char* p);
void store_be32(unsigned char* p, std::uint32_t v);
// Words between file form and host order: in place, and into a block of file bytes.
void swap_to_host(std::span<Word> words);
void store_words(unsigned char* dst, std::span<const Word> words);
// Doubles whose storage holds density-1 file words, turned into their values in place as
// ieeeup takes them (a negative zero read as 0).
void interchange_from_file(std::span<double> values);
// A name or character word keeps its memory bytes on disk: on a little-endian host it is
// byte-reversed once more after swap_to_host (and before the swap on the way out).
void reverse_char_word(Word& w);

}  // namespace korvan::recfile
