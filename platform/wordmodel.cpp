// The word-model probes, the shared area MACHTYP they fill and the factors it gives.
#include "platform/wordmodel.h"

#include <bit>
#include <cstdint>

namespace korvan {

MachTyp MACHTYP{};

namespace {

// The double nearest sqrt(2): its 64-bit pattern survives the trip through an integer word
// only when that word is as wide as the floating word.
constexpr std::uint64_t ROOT2_BITS = 0x3FF6A09E667F3BCDULL;

Word probe_word_width() {
  const double first = std::bit_cast<double>(ROOT2_BITS);
  const Word word = std::bit_cast<Word>(first);
  const double second = std::bit_cast<double>(word);
  return second == first ? 1 : 2;
}

}  // namespace

Word me32o64(Word /*IDUMMY*/) { return probe_word_width(); }

Word inteflt(Word /*IDUMMY*/) { return probe_word_width(); }

Word machine_factor() { return MACHTYP.machine == 2 ? 2 : 1; }
Word intsize_factor() { return MACHTYP.intsize == 2 ? 2 : 1; }

}  // namespace korvan
