// nc4to8 and the byte-order probe and reversal.
#include "records/label.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/wordmodel.h"
#include "records/core.h"

namespace korvan {

namespace {

// nc4to8's saved state: the word model and byte order it works out on its first call.
struct Nc4to8State {
  bool FRSTCLL = true;
  Word IFLAG = 0;
  bool upper_blanks = true;  // the 4 blanks after the characters (a word of 64 bits)
};
Nc4to8State nc4;

}  // namespace

Word nc4to8(std::string_view CHO4) {
  if (nc4.FRSTCLL || nc4.IFLAG != -99) {
    MACHTYP.machine = me32o64();
    MACHTYP.intsize = inteflt();
    nc4.upper_blanks = MACHTYP.machine == 1 && MACHTYP.intsize == 1;
    nc4.IFLAG = -99;
    nc4.FRSTCLL = false;
  }
  // The name word itself (format/kinds.h); a model of 32-bit words keeps the 4 characters
  // alone, in the word's memory bytes that come first.
  const Word word = name_word(CHO4);
  if (nc4.upper_blanks) return word;
  const auto bits = std::bit_cast<std::uint64_t>(word);
  return std::bit_cast<Word>(std::endian::native == std::endian::little ? bits & 0xFFFFFFFFu : bits >> 32);
}

bool lendian() {
  const std::int32_t ENDIAN4 = 16909060;  // 0x01020304
  unsigned char CENDIAN[4];
  std::memcpy(CENDIAN, &ENDIAN4, 4);
  return CENDIAN[2] == 2;
}

Status reverse_bytes(Word& IX, Word NBYTES) {
  const auto bits = std::bit_cast<std::uint64_t>(IX);
  if (NBYTES == 8) {
    IX = std::bit_cast<Word>(__builtin_bswap64(bits));
  } else if (NBYTES == 4) {
    const auto low = static_cast<std::uint32_t>(bits);
    IX = static_cast<Word>(__builtin_bswap32(low));
  } else {
    return failure(Fault::bad_byte_count, "the byte count is neither 4 nor 8");
  }
  return {};
}

}  // namespace korvan
