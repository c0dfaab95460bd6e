// Field access: the data words of a record by packing density (laid out as records/format.h
// says, the codes as bitfield.h packs them), and the calls that read and write a whole
// field. Records are written with densities 0 to 4 only; every density to 32 is read.
#include "packing/field.h"

#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>

#include "packing/fixedpoint.h"
#include "packing/ieee.h"
#include "platform/listing.h"
#include "platform/process.h"
#include "records/format.h"
#include "records/input.h"
#include "records/label.h"
#include "records/levels.h"
#include "records/output.h"
#include "records/search.h"
#include "termination/ending.h"
#include "termination/xit.h"

namespace korvan {

namespace {

constexpr std::string_view DENSITY_LIMIT =
    "0 RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON ALL WRITTEN RECORDS.";
constexpr std::string_view DENSITY3_ADVICE[] = {
    "0 RECPK2 - ADVISORY: A PACKING DENSITY OF 3 IS DETECTED. RECOMMEND THE USE OF A",
    "                     PACKING DENSITY OF 2 INSTEAD; (BETTER ACCURACY FOR THE SAME",
    "                     DATA STORAGE SPACE).",
};

// Set to -1 once their message has been printed; never reset.
Word IPKGT4 = 0;
Word IPK3WR = 0;

// putfld2's copy of the caller's label for the length of one call.
Word callers_label[LABEL_WORDS] = {};

Word sign_of(Word w) { return w < 0 ? -1 : 1; }

// Bit patterns moved as they are, no floating arithmetic; n is within both spans.
void copy_words(std::span<Word> to, std::span<const double> from, Word n) {
  if (n > 0) std::memcpy(to.data(), from.data(), static_cast<std::size_t>(n) * sizeof(Word));
}
void copy_words(std::span<double> to, std::span<const Word> from, Word n) {
  if (n > 0) std::memcpy(to.data(), from.data(), static_cast<std::size_t>(n) * sizeof(Word));
}

// A label as both directions of the codec see it: lblchk's measure, the values it counts
// (none when the count is negative) and the data words those values take.
struct Measure {
  Word LEN = 0;
  Word NPACK = 0;
  Word values = 0;
  Word stored = 0;
  bool SF = false;
};

Measure measure(std::span<const Word> IBUF) {
  Measure m;
  Word NWDS = 0;
  lblchk(m.LEN, NWDS, m.NPACK, IBUF);
  m.SF = IBUF[KIND_WORD] == nc4to8("SPEC");
  m.values = NWDS > 0 ? NWDS : 0;
  if (!data_words(IBUF[KIND_WORD], m.values, m.NPACK, m.stored)) m.stored = OVERSIZE;
  return m;
}

void require_label(std::span<const Word> IBUF, const char* routine) {
  if (IBUF.size() < static_cast<std::size_t>(LABEL_WORDS))
    abort_run(std::string(routine) + ": the record buffer is shorter than a label");
}

bool above_limit(Word word8) { return word8 > MAX_WRITTEN_DENSITY || word8 < -MAX_WRITTEN_DENSITY; }

// Word 8 as a record is written: at most 4 in magnitude, and 1 for text at density 2 or more
// (text is never packed, and its label says so, so that every reader measures it as it was
// written).
Word written_density(Word word8, Word kind) {
  if (above_limit(word8)) word8 = sign_of(word8) * MAX_WRITTEN_DENSITY;
  if (kind == nc4to8("CHAR") && (word8 >= 2 || word8 <= -2)) word8 = sign_of(word8);
  return word8;
}

// recpk2's capacity test on the label it writes: LEN is OVERSIZE when the label's count
// overflows; the field must hold every value.
bool packed_fits(std::span<const Word> IBUF, Word MAXPK, std::size_t field, const Measure& m) {
  const Word room = MAXPK < 0 ? 0
                    : static_cast<std::size_t>(MAXPK) > IBUF.size() - LABEL_WORDS
                        ? static_cast<Word>(IBUF.size() - LABEL_WORDS)
                        : MAXPK;
  return m.LEN - LABEL_WORDS <= room && m.stored <= room && static_cast<std::size_t>(m.values) <= field;
}

}  // namespace

bool recpk2_quiet(std::span<const Word> IBUF, Word MAXPK, std::size_t values) {
  if (IBUF.size() < static_cast<std::size_t>(LABEL_WORDS)) return false;
  const Word word8 = IBUF[DENSITY_WORD];
  if (above_limit(word8) && IPKGT4 == 0) return false;
  const Word lowered = above_limit(word8) ? sign_of(word8) * MAX_WRITTEN_DENSITY : word8;
  if ((lowered == 3 || lowered == -3) && IPK3WR == 0) return false;
  const Word written = written_density(word8, IBUF[KIND_WORD]);
  Word label[LABEL_WORDS];
  std::memcpy(label, IBUF.data(), sizeof label);
  label[DENSITY_WORD] = written;
  return packed_fits(IBUF, MAXPK, values, measure(label));
}

void recpk2(std::span<Word> IBUF, Word MAXPK, std::span<double> LCM) {
  require_label(IBUF, "RECPK2");
  Word& word8 = IBUF[DENSITY_WORD];
  if (above_limit(word8)) {
    word8 = sign_of(word8) * MAX_WRITTEN_DENSITY;
    if (IPKGT4 == 0) {
      emit_line("");
      emit_line(DENSITY_LIMIT);
      emit_line("");
      IPKGT4 = -1;
    }
  }
  if ((word8 == 3 || word8 == -3) && IPK3WR == 0) {
    emit_line("");
    for (std::string_view line : DENSITY3_ADVICE) emit_line(line);
    emit_line("");
    IPK3WR = -1;
  }
  if (!pack_field(IBUF, MAXPK, LCM)) {
    prtlab(IBUF);
    xit("RECPK2", -2);
  }
}

bool pack_field(std::span<Word> IBUF, Word MAXPK, std::span<double> LCM) {
  if (IBUF.size() < static_cast<std::size_t>(LABEL_WORDS)) return false;
  Word& word8 = IBUF[DENSITY_WORD];
  word8 = written_density(word8, IBUF[KIND_WORD]);

  const Measure m = measure(IBUF);
  const auto [LEN, NPACK, values, stored, SF] = m;
  if (!packed_fits(IBUF, MAXPK, LCM.size(), m)) return false;

  const std::span<Word> data = IBUF.subspan(LABEL_WORDS);
  if (NPACK == 0 || (NPACK == 1 && is_text_kind(IBUF[KIND_WORD]))) {
    copy_words(data, LCM, values);
    return true;
  }
  if (NPACK == 1) {
    ieeepk(values, LCM, data);
    return true;
  }

  word8 = NPACK;
  const Word NBITS = code_bits(NPACK);
  const std::size_t first = SF && values > 0 ? 1 : 0;
  const auto codes = static_cast<std::size_t>(header_words(IBUF[KIND_WORD]));
  const Word packed = values - static_cast<Word>(first);
  double XMIN = 0.0;
  double XMAX = 0.0;
  pavolk(LCM.subspan(first, static_cast<std::size_t>(packed)), data.subspan(codes), packed, NBITS, XMIN, XMAX, 1);
  encodr2(data[XMIN_WORD], XMIN);
  encodr2(data[XMAX_WORD], XMAX);
  if (SF) encodr2(data[VALUE1_WORD], values > 0 ? LCM[0] : 0.0);
  return true;
}

bool recup2_fits(std::span<const Word> IBUF, std::size_t capacity) {
  if (IBUF.size() < static_cast<std::size_t>(LABEL_WORDS)) return false;
  const Measure m = measure(IBUF);
  return static_cast<std::size_t>(m.values) <= capacity &&
         static_cast<std::size_t>(m.stored) <= IBUF.size() - LABEL_WORDS;
}

bool recup2(std::span<double> LCM, std::span<Word> IBUF) {
  require_label(IBUF, "RECUP2");
  if (!recup2_fits(IBUF, LCM.size())) return false;
  const auto [LEN, NPACK, values, stored, SF] = measure(IBUF);
  const std::span<Word> data = IBUF.subspan(LABEL_WORDS);

  if (NPACK == 0 || (NPACK == 1 && is_text_kind(IBUF[KIND_WORD]))) {
    copy_words(LCM, data, values);
    return true;
  }
  if (NPACK == 1) {
    ieeeup(values, LCM, data);
    return true;
  }

  double XMIN = 0.0;
  double XMAX = 0.0;
  decodr2(data[XMIN_WORD], XMIN);
  decodr2(data[XMAX_WORD], XMAX);
  // Extremes that are NaN or infinite scale no field: an invalid operation, raised here so
  // that it ends a run under korvan's floating-point environment whatever comparison
  // instructions the compiler chose further on (elsewhere the flag is only set).
  if (!std::isfinite(XMIN) || !std::isfinite(XMAX)) std::feraiseexcept(FE_INVALID);
  std::size_t first = 0;
  if (SF) {
    double value1 = 0.0;
    decodr2(data[VALUE1_WORD], value1);
    if (values > 0) {
      LCM[0] = value1;
      first = 1;
    }
  }
  const auto codes = static_cast<std::size_t>(header_words(IBUF[KIND_WORD]));
  const Word unpacked = values - static_cast<Word>(first);
  pavolk(LCM.subspan(first, static_cast<std::size_t>(unpacked)), data.subspan(codes), unpacked, code_bits(NPACK), XMIN,
      XMAX, -1);

  // The second value of the first LM2/2 pairs, never past the field's last value.
  if (SF) {
    const Word word7 = IBUF[SHAPE_WORD];
    const Word LM2 = word7 <= 99999 ? 2 * (word7 / 1000) : 2 * (word7 / 10000);
    const Word last = LM2 < values ? LM2 : values;
    for (Word i = 2; i <= last; i += 2) LCM[static_cast<std::size_t>(i - 1)] = 0.0;
  }
  // The second value of each row of 2 * word 5 values.
  if (IBUF[KIND_WORD] == nc4to8("FOUR") && IBUF[DIM1_WORD] > 0 && IBUF[DIM2_WORD] > 0) {
    const Word LM2 = 2 * IBUF[DIM1_WORD];  // no overflow: the value count 2 * w5 * w6 fitted
    for (Word i = 2; i <= values; i += LM2) LCM[static_cast<std::size_t>(i - 1)] = 0.0;
  }
  return true;
}

bool add_record_into(std::span<double> SUM, std::span<Word> IBUF) {
  if (IBUF.size() < static_cast<std::size_t>(LABEL_WORDS)) return false;
  const Word word8 = IBUF[DENSITY_WORD];
  if ((word8 != 1 && word8 != -1) || is_text_kind(IBUF[KIND_WORD])) return false;
  const Measure m = measure(IBUF);
  if (static_cast<std::size_t>(m.values) != SUM.size() ||
      static_cast<std::size_t>(m.stored) > IBUF.size() - LABEL_WORDS)
    return false;
  // At density 1 recpk2 leaves the label as it is: the data words are the whole record.
  ieee_sum(m.values, SUM, IBUF.subspan(LABEL_WORDS));
  return true;
}

bool recup2_add(std::span<double> SUM, std::span<Word> IBUF) {
  if (IBUF.size() < static_cast<std::size_t>(LABEL_WORDS)) return false;
  const Measure m = measure(IBUF);
  // The two-value kinds put values of their own into the field after the unpack.
  if (m.NPACK < 2 || m.SF || IBUF[KIND_WORD] == nc4to8("FOUR")) return false;
  if (static_cast<std::size_t>(m.values) != SUM.size() ||
      static_cast<std::size_t>(m.stored) > IBUF.size() - LABEL_WORDS)
    return false;
  const std::span<Word> data = IBUF.subspan(LABEL_WORDS);
  double XMIN = 0.0;
  double XMAX = 0.0;
  decodr2(data[XMIN_WORD], XMIN);
  decodr2(data[XMAX_WORD], XMAX);
  if (!std::isfinite(XMIN) || !std::isfinite(XMAX)) std::feraiseexcept(FE_INVALID);
  const auto codes = static_cast<std::size_t>(header_words(IBUF[KIND_WORD]));
  pavolk_add(SUM, data.subspan(codes), m.values, code_bits(m.NPACK), XMIN, XMAX);
  return true;
}

void getfld2(Word NF, std::span<double> G, Word KIND, Word NSTEP, Word NAME, Word LEVEL, std::span<Word> IBUF,
    Word MAXPK, bool& OK, bool& FITS) {
  FITS = false;
  recget(NF, KIND, NSTEP, NAME, LEVEL, IBUF, MAXPK, OK);
  if (OK) FITS = recup2(G, IBUF);
}

void putfld2(Word NF, std::span<double> G, std::span<Word> IBUF, Word MAXPK) {
  require_label(IBUF, "PUTFLD2");
  std::memcpy(callers_label, IBUF.data(), sizeof callers_label);
  recpk2(IBUF, MAXPK, G);
  recput(NF, IBUF);
  std::memcpy(IBUF.data(), callers_label, sizeof callers_label);
}

}  // namespace korvan
