// The core of the codecs and of field access: each reports a failure as a Status and
// never ends the process. The historic routines over them (packing/historic.cpp) end the run
// where these return a fault. A failed call has stored nothing unless it says otherwise.
#pragma once
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "format/status.h"
#include "platform/word.h"

namespace korvan {

// sbytesb and gbytesb: width_above_32 or width_too_small for nbits outside 1 to 32 (checked
// even when idim is 0 or less), arrays_too_short for values or words beyond j or jpak.
Status pack_bit_fields(std::span<Word> jpak, std::span<const Word> j, Word nbits, Word idim);
Status unpack_bit_fields(std::span<const Word> jpak, std::span<Word> j, Word nbits, Word idim);

// pavolk with kind >= 0 and kind < 0, and pavolk_add: width_above_32 or width_too_small for
// nbits outside 2 to 32, arrays_too_short for values or words beyond the arrays.
Status pack_fixed_point(std::span<double> x, std::span<Word> ixpak, Word nwds, Word nbits, double& xmin, double& xmax);
Status unpack_fixed_point(
    std::span<double> x, std::span<Word> ixpak, Word nwds, Word nbits, double& xmin, double& xmax);
Status add_fixed_point(
    std::span<double> sum, std::span<const Word> ixpak, Word nwds, Word nbits, double xmin, double xmax);

// ieeepk, ieeeup, ieee_sum, encodr2 and decodr2: not_ieee when the host's doubles are not
// IEEE 754 double precision, arrays_too_short for nwds values beyond either array.
Status pack_ieee(Word nwds, std::span<const double> lcm, std::span<Word> ieeef);
Status unpack_ieee(Word nwds, std::span<double> lcm, std::span<Word> ieeef);
Status add_ieee(Word nwds, std::span<double> sum, std::span<Word> ieeef);
Status encode_ieee(Word& ieeef, double x);
Status decode_ieee(Word& ieeef, double& x);

// buffer_below_label when IBUF is shorter than a label.
Status check_record_buffer(std::span<const Word> IBUF);

// The notices of the packing of written records, each told once by whoever keeps the
// object (recpk2 keeps one for the process, a tool one for its run).
struct PackingNotices {
  Word IPKGT4 = 0;  // -1 once the density limit has been told
  Word IPK3WR = 0;  // -1 once the density-3 advice has been told
  // Word 8 lowered to at most 4 in magnitude, and the listing lines to print before the
  // packing: the limit the first time a density above 4 is lowered, the advice the first
  // time a record is written at density 3.
  std::vector<std::string_view> lower(Word& word8);
  // True when lower(word8) would tell nothing.
  bool quiet(Word word8) const;
};

// recpk2 after its density messages (pack_field): buffer_below_label, or does_not_fit with
// word 8 as recpk2 writes it and nothing packed. Word 8 is written as recpk2 writes it: at
// most 4 in magnitude, positive at 2 or more, unless `keep_sign` keeps a negative one
// negative (the density's absolute value is what counts to every reader).
Status pack_record(std::span<Word> IBUF, Word MAXPK, std::span<double> LCM, bool keep_sign = false);

// `data`: the data words the label IBUF(1..8) measures, from IBUF[8] on (the data record
// recput writes after the label).
Status pair_data(std::span<const Word> IBUF, std::span<const Word>& data);

// pack_record, then `data`: the data words the packed label measures, from IBUF[8] on (the
// data record recput writes).
Status pack_pair(
    std::span<Word> IBUF, Word MAXPK, std::span<double> LCM, std::span<const Word>& data, bool keep_sign = false);

// recpk2_quiet's capacity test: ok when pack_record of a field of `values` values under the
// label IBUF(1..8) would pack it; otherwise its fault.
Status check_packing_fits(std::span<const Word> IBUF, Word MAXPK, std::size_t values);

// recup2: buffer_below_label, bad_density (label: IBUF) where lblchk would end the run, or
// does_not_fit where recup2 returns false.
Status unpack_record(std::span<double> LCM, std::span<Word> IBUF);

// recup2_fits: ok when unpack_record would unpack IBUF into `capacity` values; otherwise the
// fault it would return.
Status check_record_fits(std::span<const Word> IBUF, std::size_t capacity);

// recpk2 after its density messages, for a label whose density is 0 to 4 in magnitude:
// packs without printing or ending the run, and returns false, packing nothing (word 8 as
// recpk2 writes it), where recpk2 would end the run with "RECPK2" -2.
bool pack_field(std::span<Word> IBUF, Word MAXPK, std::span<double> LCM);

// For a record of density 1 (or -1) of a numeric kind with as many values as SUM: recup2
// of IBUF, the values added into SUM (SUM(I) = SUM(I) + value I) and recpk2 of SUM under
// IBUF's label, in one pass, leaving IBUF and SUM as those three steps leave them. False,
// changing nothing, for any other record: the caller then takes the three steps.
bool add_record_into(std::span<double> SUM, std::span<Word> IBUF);

// For a record of density 2 to 4 of a one-value kind with as many values as SUM: recup2 of
// IBUF into a field and that field added into SUM, in one pass and without the field,
// leaving SUM as those two steps leave it. False, changing nothing, for any other record.
bool recup2_add(std::span<double> SUM, std::span<Word> IBUF);

}  // namespace korvan
