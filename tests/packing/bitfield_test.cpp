// sbytesb and gbytesb: the packed-word layout, masking, partial last words and bad widths.
#include "packing/bitfield.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/units.h"
#include "support/testkit.h"

namespace korvan {
namespace {

// Checks the packed layout twice: against words written out by hand for chosen widths, then
// against a position formula for widths 1 to 32. Both tests go through pack and unpack, which give
// the routine one spare element holding SENTINEL, so a store past the end is noticed, and both
// require unpacking to return the values cut to their low bits. A width of 33 ends the process, so
// that test runs the call in a child and the parent judges its exit and its listing.
constexpr Word SENTINEL = 0x5A5A5A5A5A5A5A5A;

bool aborts(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT; }

void transfer_with_width(bool packing, Word nbits) {
  std::vector<Word> words(4, 0);
  std::vector<Word> values(4, 1);
  if (packing)
    sbytesb(words, values, nbits, 4);
  else
    gbytesb(words, values, nbits, 4);
}

std::vector<Word> pack(const std::vector<Word>& values, Word nbits, std::size_t words) {
  // With no values the spare element is the whole array, so the routine still gets real storage
  // and a stray store would show.
  std::vector<Word> out(words + 1, SENTINEL);
  sbytesb(out, values, nbits, static_cast<Word>(values.size()));
  EXPECT_EQ(out.back(), SENTINEL) << "word written past the packed length";
  out.pop_back();
  return out;
}

std::vector<Word> unpack(const std::vector<Word>& words, Word nbits, std::size_t idim) {
  std::vector<Word> out(idim + 1, SENTINEL);
  gbytesb(words, out, nbits, static_cast<Word>(idim));
  EXPECT_EQ(out.back(), SENTINEL) << "value written past idim";
  out.pop_back();
  return out;
}

// The layouts of the record densities and of other widths, as words on a 64-bit word model.
TEST(Bitfield, LayoutOfPackedWords) {
  struct Case {
    Word nbits;
    std::vector<Word> values;
    std::vector<std::uint64_t> words;
  };
  // Each 32-bit half of a word holds 32 / nbits codes, the first one highest and the last ending
  // at the half's lowest bit. At 21 bits a half has room for one code, so three values take two
  // words. Positions left over in the last word are zero.
  const Case cases[] = {
      {16, {1, 2, 3}, {0x0001000200030000}},
      {21, {1, 2, 3}, {0x0000000100000002, 0x0000000300000000}},
      {32, {0xFFFFFFFF, 5}, {0x7FFFFFFF00000005}},
      {8, {1, 2, 3, 4, 5, 6, 7, 8}, {0x0102030405060708}},
      {10, {1, 2, 3, 4, 5, 6}, {0x0010080300401406}},  // bits 63-62 and 31-30 unused
      {12, {0xABC, 0x123, 0x456, 0x789}, {0x00ABC12300456789}},
      {16, {1, 2, 3, 4, 5}, {0x0001000200030004, 0x0005000000000000}},
      {16, {0xBEEF}, {0xBEEF000000000000}},
      {16, {0x12345, -1, 0, 0}, {0x2345FFFF00000000}},  // low bits only
      {31, {-1, 0x80000001}, {0x7FFFFFFF00000001}},
      {2, std::vector<Word>(32, 3), {0xFFFFFFFFFFFFFFFF}},
  };
  for (const auto& c : cases) {
    const std::vector<Word> words = pack(c.values, c.nbits, c.words.size());
    ASSERT_EQ(words.size(), c.words.size());
    // Widths 31 and 32 both keep 31 bits, so 0xFFFFFFFF packed at width 32 comes back as
    // 0x7FFFFFFF.
    const Word mask = (Word{1} << (c.nbits < 31 ? c.nbits : 31)) - 1;
    std::vector<Word> masked;
    for (Word v : c.values) masked.push_back(v & mask);
    for (std::size_t k = 0; k < words.size(); ++k)
      EXPECT_EQ(static_cast<std::uint64_t>(words[k]), c.words[k]) << c.nbits << " bits, word " << k;
    EXPECT_EQ(unpack(words, c.nbits, c.values.size()), masked) << c.nbits << " bits";
  }
}

TEST(Bitfield, NoValuesTouchNothing) {
  EXPECT_TRUE(pack({}, 16, 0).empty());
  EXPECT_TRUE(unpack({}, 16, 0).empty());
}

// Every width and every length of a partial last word against the layout rules written
// out position by position.
TEST(Bitfield, AgreesWithThePositionRuleForEveryWidth) {
  std::mt19937_64 rng(7);
  for (Word nbits = 1; nbits <= 32; ++nbits) {
    const Word npack32 = 32 / nbits;
    const Word npack64 = 2 * npack32;
    const std::uint64_t mask = (std::uint64_t{1} << (nbits < 31 ? nbits : 31)) - 1;
    // The lengths end inside the first half, at its end, one short of a full word, on a full word,
    // and a little way into a later word. At the larger widths some of them coincide: width 32
    // gives 1, 1, 1, 2, 7 and 203.
    for (Word idim : {Word{1}, npack32, npack64 - 1, npack64, 3 * npack64 + 1, 100 * npack64 + 3}) {
      std::vector<Word> values(static_cast<std::size_t>(idim));
      // Full 64-bit random values leave bits set above the width, which packing has to drop.
      for (Word& v : values) v = static_cast<Word>(rng());
      const std::size_t len64 = static_cast<std::size_t>((idim + npack64 - 1) / npack64);
      std::vector<std::uint64_t> expected(len64, 0);
      for (Word n = 0; n < idim; ++n) {
        const Word p = n % npack64;
        // At 10 bits a half holds 3 codes, so position 4 is the middle one of the low half: 0 + (3
        // - 1 - 1) * 10 = shift 10. The largest shift is 63, at width 1.
        const Word shift = (p < npack32 ? 32 : 0) + (npack32 - 1 - p % npack32) * nbits;
        expected[static_cast<std::size_t>(n / npack64)] |=
            (static_cast<std::uint64_t>(values[static_cast<std::size_t>(n)]) & mask) << shift;
      }
      const std::vector<Word> words = pack(values, nbits, len64);
      for (std::size_t k = 0; k < len64; ++k)
        ASSERT_EQ(static_cast<std::uint64_t>(words[k]), expected[k]) << nbits << " bits, idim " << idim;
      const std::vector<Word> back = unpack(words, nbits, values.size());
      for (std::size_t n = 0; n < values.size(); ++n)
        ASSERT_EQ(static_cast<std::uint64_t>(back[n]), static_cast<std::uint64_t>(values[n]) & mask)
            << nbits << " bits, idim " << idim << ", value " << n;
    }
  }
}

TEST(BitfieldDeathTest, WidthAbove32PrintsItsLineAndAborts) {
  struct Case {
    bool packing;
    const char* line;
  };
  const Case cases[] = {{true, "0*** ERROR *** SBYTESB: NBITS > 32 IS ILLEGAL.\n"},
      {false, "0*** ERROR *** GBYTESB: NBITS > 32 IS ILLEGAL.\n"}};
  for (const auto& c : cases) {
    testkit::TempDir dir;
    const std::string listing = dir.file("run.lst");
    EXPECT_EXIT(
        {
          unit_open(6, listing, Form::formatted, OpenStatus::unknown);
          transfer_with_width(c.packing, 33);
        },
        aborts, "^abort: ");
    // The parent reads the file after the child has died, so the line must have reached it before
    // the abort.
    EXPECT_EQ(testkit::read_file(listing), c.line);
  }
}

}  // namespace
}  // namespace korvan
