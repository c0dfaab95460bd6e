// The file form of the record-file API (markers, word order) and the word model's one-time
// set-up, private to recfile/; its system calls are the platform's (platform/positioned.h).
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/positioned.h"
#include "platform/word.h"

namespace korvan::recfile {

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
