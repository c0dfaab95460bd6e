// Name words, the byte-order probe and reversal, the level correction and the label lines.
//
// A name word holds 4 characters followed by 4 blanks in memory order; on a little-endian
// host the first character is the least significant byte. Character words keep reading
// order in memory, so the record routines reverse them around every transfer.
#include "records/label.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/listing.h"
#include "platform/wordmodel.h"
#include "records/core.h"
#include "records/views.h"

namespace korvan {

namespace {

// nc4to8's saved state: the byte order it works out on its first call.
struct Nc4to8State {
  int IORDR[4];
  int KSTRT;
  int KFNSH;
  int KINCR;
  Word IFLAG;
  bool FRSTCLL;
};
Nc4to8State nc4;
constexpr char CBLANK[4] = {' ', ' ', ' ', ' '};

}  // namespace

Word nc4to8(std::string_view CHO4) {
  if (nc4.FRSTCLL || nc4.IFLAG != -99) {
    MACHTYP.machine = me32o64();
    MACHTYP.intsize = inteflt();
    const int KUPPR = (MACHTYP.machine == 1 && MACHTYP.intsize == 1) ? 2 : 1;
    if (lendian()) {
      const int order[4] = {4, 3, 2, 1};
      std::memcpy(nc4.IORDR, order, sizeof order);
      nc4.KSTRT = KUPPR;
      nc4.KFNSH = 1;
      nc4.KINCR = -1;
    } else {
      const int order[4] = {1, 2, 3, 4};
      std::memcpy(nc4.IORDR, order, sizeof order);
      nc4.KSTRT = 1;
      nc4.KFNSH = KUPPR;
      nc4.KINCR = 1;
    }
    nc4.IFLAG = -99;
    nc4.FRSTCLL = false;
  }
  // Every caller passes 4 characters; a shorter name is taken as padded with blanks. The
  // characters are the call's own, so calls on several threads share only the first call's
  // byte order.
  char C4[2][4];
  for (std::size_t i = 0; i < 4; ++i) C4[0][i] = i < CHO4.size() ? CHO4[i] : ' ';
  std::memcpy(C4[1], CBLANK, 4);

  std::uint64_t I8 = 0;
  for (int K = nc4.KSTRT; nc4.KINCR > 0 ? K <= nc4.KFNSH : K >= nc4.KFNSH; K += nc4.KINCR) {
    for (int p : nc4.IORDR) {
      I8 = (I8 << 8) | static_cast<unsigned char>(C4[K - 1][p - 1]);
    }
  }
  return std::bit_cast<Word>(I8);
}

bool lendian() {
  const std::int32_t ENDIAN4 = 16909060;  // 0x01020304
  unsigned char CENDIAN[4];
  std::memcpy(CENDIAN, &ENDIAN4, 4);
  return CENDIAN[2] == 2;
}

CoreStatus reverse_bytes(Word& IX, Word NBYTES) {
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

Word level_correction(Word level) {
  // Cannot overflow: level > 2^31 - 1 leaves level - 2^32 above -2^31 - 1.
  return level > 2147483647 ? level - 4294967296 : level;
}

bool is_text_kind(Word kind) { return kind == nc4to8("LABL") || kind == nc4to8("CHAR"); }

namespace {

// Lead, word 1 in 4 characters, word 2 in 10 columns, two blanks, word 3 in 4 characters,
// then word 4 in `w4` columns and words 5 to 8 in `rest` columns each.
std::string label_line(std::span<const Word> IBUF, std::string_view lead, int w4, int rest) {
  const auto l = load_label(IBUF);
  ListingLine line;
  line.text(lead).word_chars(l.w[KIND_WORD], 4).integer(l.w[STEP_WORD], 10).blanks(2);
  line.word_chars(l.w[NAME_WORD], 4).integer(l.w[LEVEL_WORD], w4);
  for (std::size_t i = DIM1_WORD; i < LABEL_WORDS; ++i) line.integer(l.w[i], rest);
  return line.str();
}

}  // namespace

std::string lblchk_label_line(std::span<const Word> IBUF) { return label_line(IBUF, " ", 6, 6); }
std::string prtlab_label_line(std::span<const Word> IBUF) { return label_line(IBUF, " ", 10, 8); }
std::string recget_label_line(std::span<const Word> IBUF) { return label_line(IBUF, "0", 6, 6); }
std::string driver_label_line(std::span<const Word> IBUF) { return label_line(IBUF, " ", 10, 6); }

}  // namespace korvan
