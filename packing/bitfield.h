// Bit-field transfer between one value per word and packed 64-bit words.
//
// Each packed word is two 32-bit halves; each half holds 32 div nbits right-aligned fields,
// the first value of a half in its most significant field. Word K holds values
// (K-1)*npack64+1 to K*npack64; at most 31 bits of a value are kept.
#pragma once
#include <span>

#include "platform/word.h"

namespace korvan {

// Packs j[0..idim) into ceil(idim / npack64) words of jpak. nbits above 32 prints
// "0*** ERROR *** SBYTESB: NBITS > 32 IS ILLEGAL." and aborts.
void sbytesb(std::span<Word> jpak, std::span<const Word> j, Word nbits, Word idim);
// Unpacks idim values into j; nothing after j[idim-1] is touched.
void gbytesb(std::span<const Word> jpak, std::span<Word> j, Word nbits, Word idim);

}  // namespace korvan
