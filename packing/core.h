// The core of the codecs and of field access: each reports a failure as a CoreStatus and
// never ends the process. The historic routines over them (packing/historic.cpp) end the run
// where these return a fault. A failed call has stored nothing unless it says otherwise.
#pragma once
#include <cstddef>
#include <span>

#include "platform/word.h"
#include "records/status.h"

namespace korvan {

// sbytesb and gbytesb: width_above_32 or width_too_small for nbits outside 1 to 32 (checked
// even when idim is 0 or less), arrays_too_short for values or words beyond j or jpak.
CoreStatus pack_bit_fields(std::span<Word> jpak, std::span<const Word> j, Word nbits, Word idim);
CoreStatus unpack_bit_fields(std::span<const Word> jpak, std::span<Word> j, Word nbits, Word idim);

// pavolk with kind >= 0 and kind < 0, and pavolk_add: width_above_32 or width_too_small for
// nbits outside 2 to 32, arrays_too_short for values or words beyond the arrays.
CoreStatus pack_fixed_point(
    std::span<double> x, std::span<Word> ixpak, Word nwds, Word nbits, double& xmin, double& xmax);
CoreStatus unpack_fixed_point(
    std::span<double> x, std::span<Word> ixpak, Word nwds, Word nbits, double& xmin, double& xmax);
CoreStatus add_fixed_point(
    std::span<double> sum, std::span<const Word> ixpak, Word nwds, Word nbits, double xmin, double xmax);

// ieeepk, ieeeup, ieee_sum, encodr2 and decodr2: not_ieee when the host's doubles are not
// IEEE 754 double precision, arrays_too_short for nwds values beyond either array.
CoreStatus pack_ieee(Word nwds, std::span<const double> lcm, std::span<Word> ieeef);
CoreStatus unpack_ieee(Word nwds, std::span<double> lcm, std::span<Word> ieeef);
CoreStatus add_ieee(Word nwds, std::span<double> sum, std::span<Word> ieeef);
CoreStatus encode_ieee(Word& ieeef, double x);
CoreStatus decode_ieee(Word& ieeef, double& x);

// buffer_below_label when IBUF is shorter than a label.
CoreStatus check_record_buffer(std::span<const Word> IBUF);

// recpk2 after its density messages (pack_field): buffer_below_label, or does_not_fit with
// word 8 as recpk2 writes it and nothing packed.
CoreStatus pack_record(std::span<Word> IBUF, Word MAXPK, std::span<double> LCM);

// recpk2_quiet's capacity test: ok when pack_record of a field of `values` values under the
// label IBUF(1..8) would pack it; otherwise its fault.
CoreStatus check_packing_fits(std::span<const Word> IBUF, Word MAXPK, std::size_t values);

// recup2: buffer_below_label, bad_density (label: IBUF) where lblchk would end the run, or
// does_not_fit where recup2 returns false.
CoreStatus unpack_record(std::span<double> LCM, std::span<Word> IBUF);

// recup2_fits: ok when unpack_record would unpack IBUF into `capacity` values; otherwise the
// fault it would return.
CoreStatus check_record_fits(std::span<const Word> IBUF, std::size_t capacity);

}  // namespace korvan
