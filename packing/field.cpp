// Field access: the data words of a record by packing density (laid out as format/layout.h
// says, the codes as bitfield.h packs them): the cores of recpk2 and recup2, and the one-pass
// sums of the run. The historic routines over them are in packing/historic.cpp. Records are
// written with densities 0 to 4 only; every density to 32 is read.
#include "packing/core.h"

#include <cfenv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "format/kinds.h"
#include "format/layout.h"
#include "format/measure.h"

namespace korvan {

namespace {

Word sign_of(Word w) { return w < 0 ? -1 : 1; }

// Bit patterns moved as they are, no floating arithmetic; n is within both spans.
void copy_words(std::span<Word> to, std::span<const double> from, Word n) {
  if (n > 0) std::memcpy(to.data(), from.data(), static_cast<std::size_t>(n) * sizeof(Word));
}
void copy_words(std::span<double> to, std::span<const Word> from, Word n) {
  if (n > 0) std::memcpy(to.data(), from.data(), static_cast<std::size_t>(n) * sizeof(Word));
}

[[gnu::cold]] Status short_buffer() {
  return failure(Fault::buffer_below_label, "the record buffer is shorter than a label");
}
[[gnu::cold]] Status no_fit() {
  return failure(Fault::does_not_fit, "the field's values or words exceed the field or the buffer");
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

Status measure(std::span<const Word> IBUF, Measure& m) {
  Word NWDS = 0;
  if (Status s = check_label(m.LEN, NWDS, m.NPACK, IBUF); !s) return s;
  m.SF = keeps_first_value(IBUF[KIND_WORD]);
  m.values = NWDS > 0 ? NWDS : 0;
  if (!data_words(IBUF[KIND_WORD], m.values, m.NPACK, m.stored)) m.stored = OVERSIZE;
  return {};
}

// Word 8 as a record is written: at most 4 in magnitude, and 1 for text at density 2 or more
// (text is never packed, and its label says so, so that every reader measures it as it was
// written).
Word written_density(Word word8, Word kind) {
  word8 = lowered_density(word8);
  if (never_packed(kind) && (word8 >= 2 || word8 <= -2)) word8 = sign_of(word8);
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

constexpr std::string_view DENSITY_LIMIT =
    "0 RECPK2 - WARNING: A MAXIMUM PACKING DENSITY OF 4 IS ENFORCED ON ALL WRITTEN RECORDS.";
constexpr std::string_view DENSITY3_ADVICE[] = {
    "0 RECPK2 - ADVISORY: A PACKING DENSITY OF 3 IS DETECTED. RECOMMEND THE USE OF A",
    "                     PACKING DENSITY OF 2 INSTEAD; (BETTER ACCURACY FOR THE SAME",
    "                     DATA STORAGE SPACE).",
};

}  // namespace

std::vector<std::string_view> PackingNotices::lower(Word& word8) {
  std::vector<std::string_view> lines;
  if (lowered_density(word8) != word8) {
    word8 = lowered_density(word8);
    if (IPKGT4 == 0) {
      lines = {"", DENSITY_LIMIT, ""};
      IPKGT4 = -1;
    }
  }
  if ((word8 == 3 || word8 == -3) && IPK3WR == 0) {
    lines.emplace_back("");
    lines.insert(lines.end(), std::begin(DENSITY3_ADVICE), std::end(DENSITY3_ADVICE));
    lines.emplace_back("");
    IPK3WR = -1;
  }
  return lines;
}

bool PackingNotices::quiet(Word word8) const {
  const Word lowered = lowered_density(word8);
  if (lowered != word8 && IPKGT4 == 0) return false;
  return !((lowered == 3 || lowered == -3) && IPK3WR == 0);
}

Status check_record_buffer(std::span<const Word> IBUF) {
  return IBUF.size() < static_cast<std::size_t>(LABEL_WORDS) ? short_buffer() : Status{};
}

Status check_packing_fits(std::span<const Word> IBUF, Word MAXPK, std::size_t values) {
  if (Status s = check_record_buffer(IBUF); !s) return s;
  Word label[LABEL_WORDS];
  std::memcpy(label, IBUF.data(), sizeof label);
  label[DENSITY_WORD] = written_density(IBUF[DENSITY_WORD], IBUF[KIND_WORD]);
  Measure m;
  // A written density is within 4: no label of a fault, which would be this local copy.
  if (Status s = measure(label, m); !s) return failure(s.fault(), s.reason());
  return packed_fits(IBUF, MAXPK, values, m) ? Status{} : no_fit();
}

bool pack_field(std::span<Word> IBUF, Word MAXPK, std::span<double> LCM) { return pack_record(IBUF, MAXPK, LCM).ok(); }

Status pack_record(std::span<Word> IBUF, Word MAXPK, std::span<double> LCM, bool keep_sign) {
  if (Status s = check_record_buffer(IBUF); !s) return s;
  Word& word8 = IBUF[DENSITY_WORD];
  word8 = written_density(word8, IBUF[KIND_WORD]);

  Measure m;
  if (Status s = measure(IBUF, m); !s) return s;
  const auto [LEN, NPACK, values, stored, SF] = m;
  if (!packed_fits(IBUF, MAXPK, LCM.size(), m)) return no_fit();

  const std::span<Word> data = IBUF.subspan(LABEL_WORDS);
  if (NPACK == 0 || (NPACK == 1 && is_text_kind(IBUF[KIND_WORD]))) {
    copy_words(data, LCM, values);
    return {};
  }
  if (NPACK == 1) return pack_ieee(values, LCM, data);

  if (!keep_sign || word8 > 0) word8 = NPACK;
  const Word NBITS = code_bits(NPACK);
  const std::size_t first = SF && values > 0 ? 1 : 0;
  const auto codes = static_cast<std::size_t>(header_words(IBUF[KIND_WORD]));
  const Word packed = values - static_cast<Word>(first);
  double XMIN = 0.0;
  double XMAX = 0.0;
  Status s = pack_fixed_point(
      LCM.subspan(first, static_cast<std::size_t>(packed)), data.subspan(codes), packed, NBITS, XMIN, XMAX);
  if (!s) return s;
  if (Status e = encode_ieee(data[XMIN_WORD], XMIN); !e) return e;
  if (Status e = encode_ieee(data[XMAX_WORD], XMAX); !e) return e;
  if (SF) return encode_ieee(data[VALUE1_WORD], values > 0 ? LCM[0] : 0.0);
  return {};
}

Status pack_pair(std::span<Word> IBUF, Word MAXPK, std::span<double> LCM, std::span<const Word>& data, bool keep_sign) {
  if (Status s = pack_record(IBUF, MAXPK, LCM, keep_sign); !s) return s;
  return pair_data(IBUF, data);
}

Status pair_data(std::span<const Word> IBUF, std::span<const Word>& data) {
  LabelMeasure m;
  if (Status s = measure_label(IBUF, m); !s) return s;
  data = IBUF.subspan(LABEL_WORDS, static_cast<std::size_t>(m.data_words()));
  return {};
}

Status check_record_fits(std::span<const Word> IBUF, std::size_t capacity) {
  if (Status s = check_record_buffer(IBUF); !s) return s;
  Measure m;
  if (Status s = measure(IBUF, m); !s) return s;
  if (static_cast<std::size_t>(m.values) > capacity || static_cast<std::size_t>(m.stored) > IBUF.size() - LABEL_WORDS)
    return no_fit();
  return {};
}

Status unpack_record(std::span<double> LCM, std::span<Word> IBUF) {
  if (Status s = check_record_fits(IBUF, LCM.size()); !s) return s;
  Measure m;
  if (Status s = measure(IBUF, m); !s) return s;
  const auto [LEN, NPACK, values, stored, SF] = m;
  const std::span<Word> data = IBUF.subspan(LABEL_WORDS);

  if (NPACK == 0 || (NPACK == 1 && is_text_kind(IBUF[KIND_WORD]))) {
    copy_words(LCM, data, values);
    return {};
  }
  if (NPACK == 1) return unpack_ieee(values, LCM, data);

  double XMIN = 0.0;
  double XMAX = 0.0;
  if (Status s = decode_ieee(data[XMIN_WORD], XMIN); !s) return s;
  if (Status s = decode_ieee(data[XMAX_WORD], XMAX); !s) return s;
  // Extremes that are NaN or infinite scale no field: an invalid operation, raised here so
  // that it ends a run under korvan's floating-point environment whatever comparison
  // instructions the compiler chose further on (elsewhere the flag is only set).
  if (!std::isfinite(XMIN) || !std::isfinite(XMAX)) std::feraiseexcept(FE_INVALID);
  std::size_t first = 0;
  if (SF) {
    double value1 = 0.0;
    if (Status s = decode_ieee(data[VALUE1_WORD], value1); !s) return s;
    if (values > 0) {
      LCM[0] = value1;
      first = 1;
    }
  }
  const auto codes = static_cast<std::size_t>(header_words(IBUF[KIND_WORD]));
  const Word unpacked = values - static_cast<Word>(first);
  Status s = unpack_fixed_point(LCM.subspan(first, static_cast<std::size_t>(unpacked)), data.subspan(codes), unpacked,
      code_bits(NPACK), XMIN, XMAX);
  if (!s) return s;

  // The second value of the first LM2/2 pairs, never past the field's last value.
  if (SF) {
    const Word word7 = IBUF[SHAPE_WORD];
    const Word LM2 = word7 <= 99999 ? 2 * (word7 / 1000) : 2 * (word7 / 10000);
    const Word last = LM2 < values ? LM2 : values;
    for (Word i = 2; i <= last; i += 2) LCM[static_cast<std::size_t>(i - 1)] = 0.0;
  }
  // The second value of each row of 2 * word 5 values.
  if (IBUF[KIND_WORD] == KIND_FOUR && IBUF[DIM1_WORD] > 0 && IBUF[DIM2_WORD] > 0) {
    const Word LM2 = 2 * IBUF[DIM1_WORD];  // no overflow: the value count 2 * w5 * w6 fitted
    for (Word i = 2; i <= values; i += LM2) LCM[static_cast<std::size_t>(i - 1)] = 0.0;
  }
  return {};
}

// A label that cannot be measured is a record of another sort here: false, and the caller's
// recup2 then ends the run as lblchk ends it.
bool add_record_into(std::span<double> SUM, std::span<Word> IBUF) {
  if (IBUF.size() < static_cast<std::size_t>(LABEL_WORDS)) return false;
  const Word word8 = IBUF[DENSITY_WORD];
  if ((word8 != 1 && word8 != -1) || is_text_kind(IBUF[KIND_WORD])) return false;
  Measure m;
  if (!measure(IBUF, m)) return false;
  if (static_cast<std::size_t>(m.values) != SUM.size() ||
      static_cast<std::size_t>(m.stored) > IBUF.size() - LABEL_WORDS)
    return false;
  // At density 1 recpk2 leaves the label as it is: the data words are the whole record.
  return add_ieee(m.values, SUM, IBUF.subspan(LABEL_WORDS)).ok();
}

bool recup2_add(std::span<double> SUM, std::span<Word> IBUF) {
  if (IBUF.size() < static_cast<std::size_t>(LABEL_WORDS)) return false;
  Measure m;
  if (!measure(IBUF, m)) return false;
  // The two-value kinds put values of their own into the field after the unpack.
  if (m.NPACK < 2 || m.SF || IBUF[KIND_WORD] == KIND_FOUR) return false;
  if (static_cast<std::size_t>(m.values) != SUM.size() ||
      static_cast<std::size_t>(m.stored) > IBUF.size() - LABEL_WORDS)
    return false;
  const std::span<Word> data = IBUF.subspan(LABEL_WORDS);
  double XMIN = 0.0;
  double XMAX = 0.0;
  if (!decode_ieee(data[XMIN_WORD], XMIN) || !decode_ieee(data[XMAX_WORD], XMAX)) return false;
  if (!std::isfinite(XMIN) || !std::isfinite(XMAX)) std::feraiseexcept(FE_INVALID);
  const auto codes = static_cast<std::size_t>(header_words(IBUF[KIND_WORD]));
  return add_fixed_point(SUM, data.subspan(codes), m.values, code_bits(m.NPACK), XMIN, XMAX).ok();
}

}  // namespace korvan
