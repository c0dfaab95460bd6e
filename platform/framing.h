// The framing of a record file: a record is a 4-byte big-endian length marker n, n bytes of
// 8-byte big-endian words and the marker again; a file ends exactly after a record. Name
// and character words keep their memory bytes on disk (on a little-endian host they are
// byte-reversed once more around the word swap). The platform's record units and the
// record-file API both frame records with these, and with nothing else.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/word.h"

namespace korvan {

constexpr std::size_t MARKER_BYTES = 4;
constexpr std::size_t WORD_BYTES = 8;
// The largest record a marker can frame, in words.
constexpr std::size_t MAX_RECORD_WORDS = UINT32_MAX / WORD_BYTES;

std::uint32_t load_marker(const void* p);
void store_marker(void* p, std::uint32_t bytes);

// `count` file words at `src` into host words at `dst`, and back.
void words_from_file(Word* dst, const void* src, std::size_t count);
void words_to_file(void* dst, const Word* src, std::size_t count);
// File words held in `words` turned into host words in place.
void words_to_host(std::span<Word> words);

// A name or character word as the file holds it after the word swap, or as it must be
// before the swap on the way out: byte-reversed on a little-endian host, else unchanged.
Word char_word_order(Word w);

// The words of a record into their file form at `dst`: character words (`chars`) keep their
// memory bytes, every other word goes big-endian.
void record_words_to_file(void* dst, std::span<const Word> words, bool chars);
// A whole record appended to `out`: the length marker, the words in their file form, the
// marker again.
void append_record(std::vector<unsigned char>& out, std::span<const Word> words, bool chars);

}  // namespace korvan
