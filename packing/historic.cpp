// The historic codec and field routines that may end the run: each calls its core
// (packing/core.h) and turns a failed status into the end the system gives it. The only
// ends of the run in this folder are here.
#include <cstring>
#include <string>
#include <string_view>

#include "packing/bitfield.h"
#include "packing/core.h"
#include "packing/field.h"
#include "packing/fixedpoint.h"
#include "packing/ieee.h"
#include "platform/listing.h"
#include "records/format.h"
#include "records/historic.h"
#include "records/levels.h"
#include "records/output.h"
#include "records/search.h"
#include "termination/ending.h"
#include "termination/xit.h"

namespace korvan {

namespace {

constexpr std::string_view SBYTESB_TOO_WIDE = "0*** ERROR *** SBYTESB: NBITS > 32 IS ILLEGAL.";
constexpr std::string_view GBYTESB_TOO_WIDE = "0*** ERROR *** GBYTESB: NBITS > 32 IS ILLEGAL.";

// recpk2's notices (IPKGT4, IPK3WR): each told once a process, never reset.
PackingNotices RECPK2_NOTICES;

// putfld2's copy of the caller's label for the length of one call.
Word callers_label[LABEL_WORDS] = {};

// The abort a routine ends with for a fault of its arrays or of the machine: "ROUTINE: reason".
[[noreturn, gnu::cold]] void abort_for(const Status& s, std::string_view routine) {
  abort_run(std::string(routine) + ": " + s.reason());
}

inline void abort_unless(const Status& s, std::string_view routine) {
  if (!s) [[unlikely]]
    abort_for(s, routine);
}

// sbytesb's and gbytesb's ends: a width above 32 or below 1 is told on the listing first.
[[noreturn, gnu::cold]] void end_bit_fields(const Status& s, std::string_view too_wide, std::string_view routine) {
  if (s.fault() == Fault::width_above_32) emit_line(too_wide);
  if (s.fault() == Fault::width_too_small)
    emit_line("0*** ERROR *** " + std::string(routine) + ": NBITS < 1 IS ILLEGAL.");
  abort_for(s, routine);
}

// pavolk's ends: xit -1 for a width above 32, -2 below 2; an abort for short arrays.
[[noreturn, gnu::cold]] void end_pavolk(const Status& s) {
  if (s.fault() == Fault::width_above_32) xit("PAVOLK", -1);
  if (s.fault() == Fault::width_too_small) xit("PAVOLK", -2);
  abort_for(s, "PAVOLK");
}

}  // namespace

void sbytesb(std::span<Word> jpak, std::span<const Word> j, Word nbits, Word idim) {
  if (const Status s = pack_bit_fields(jpak, j, nbits, idim); !s) end_bit_fields(s, SBYTESB_TOO_WIDE, "SBYTESB");
}

void gbytesb(std::span<const Word> jpak, std::span<Word> j, Word nbits, Word idim) {
  if (const Status s = unpack_bit_fields(jpak, j, nbits, idim); !s) end_bit_fields(s, GBYTESB_TOO_WIDE, "GBYTESB");
}

void pavolk(std::span<double> x, std::span<Word> ixpak, Word nwds, Word nbits, double& xmin, double& xmax, Word kind) {
  const Status s = kind >= 0 ? pack_fixed_point(x, ixpak, nwds, nbits, xmin, xmax)
                             : unpack_fixed_point(x, ixpak, nwds, nbits, xmin, xmax);
  if (!s) end_pavolk(s);
}

void pavolk_add(std::span<double> sum, std::span<const Word> ixpak, Word nwds, Word nbits, double xmin, double xmax) {
  if (const Status s = add_fixed_point(sum, ixpak, nwds, nbits, xmin, xmax); !s) end_pavolk(s);
}

// pack_record calls pack_ieee itself, so a fault met while packing a record ends as recpk2's
// "RECPK2" -2 and not with this abort.
void ieeepk(Word nwds, std::span<const double> lcm, std::span<Word> ieeef) {
  abort_unless(pack_ieee(nwds, lcm, ieeef), "IEEEPK");
}

void ieeeup(Word nwds, std::span<double> lcm, std::span<Word> ieeef) {
  abort_unless(unpack_ieee(nwds, lcm, ieeef), "IEEEUP");
}

void ieee_sum(Word nwds, std::span<double> sum, std::span<Word> ieeef) {
  abort_unless(add_ieee(nwds, sum, ieeef), "IEEESUM");
}

void encodr2(Word& ieeef, double x) { abort_unless(encode_ieee(ieeef, x), "ENCODR2"); }

void decodr2(Word& ieeef, double& x) { abort_unless(decode_ieee(ieeef, x), "DECODR2"); }

bool recpk2_quiet(std::span<const Word> IBUF, Word MAXPK, std::size_t values) {
  if (!check_record_buffer(IBUF)) return false;
  if (!RECPK2_NOTICES.quiet(IBUF[DENSITY_WORD])) return false;
  return check_packing_fits(IBUF, MAXPK, values).ok();
}

void recpk2(std::span<Word> IBUF, Word MAXPK, std::span<double> LCM) {
  abort_unless(check_record_buffer(IBUF), "RECPK2");
  for (std::string_view line : RECPK2_NOTICES.lower(IBUF[DENSITY_WORD])) emit_line(line);
  if (!pack_record(IBUF, MAXPK, LCM)) {
    prtlab(IBUF);
    xit("RECPK2", -2);
  }
}

bool recup2(std::span<double> LCM, std::span<Word> IBUF) {
  const Status s = unpack_record(LCM, IBUF);
  if (s.fault() == Fault::buffer_below_label) abort_for(s, "RECUP2");
  if (s.fault() == Fault::bad_density) end_as_lblchk(s.label());
  if (s.fault() == Fault::does_not_fit) return false;
  abort_unless(s, "RECUP2");
  return true;
}

bool recup2_fits(std::span<const Word> IBUF, std::size_t capacity) {
  const Status s = check_record_fits(IBUF, capacity);
  if (s.fault() == Fault::bad_density) end_as_lblchk(s.label());
  return s.ok();
}

void getfld2(Word NF, std::span<double> G, Word KIND, Word NSTEP, Word NAME, Word LEVEL, std::span<Word> IBUF,
    Word MAXPK, bool& OK, bool& FITS) {
  // Cleared first because recup2 runs only when a pair was found; otherwise the caller's old value
  // would remain.
  FITS = false;
  recget(NF, KIND, NSTEP, NAME, LEVEL, IBUF, MAXPK, OK);
  if (OK) FITS = recup2(G, IBUF);
}

void putfld2(Word NF, std::span<double> G, std::span<Word> IBUF, Word MAXPK) {
  abort_unless(check_record_buffer(IBUF), "PUTFLD2");
  // The size check must come first, since this copy reads all the label words. The copy is shared
  // by all calls, so one call must finish before another starts.
  std::memcpy(callers_label, IBUF.data(), sizeof callers_label);
  recpk2(IBUF, MAXPK, G);
  recput(NF, IBUF);
  // Restored only after recput, so the record goes out with the density it was packed at. A
  // caller's density of 6 is written as 4 and reads 6 again here; the packed data words stay in
  // IBUF, and G keeps its quantised values.
  std::memcpy(IBUF.data(), callers_label, sizeof callers_label);
}

}  // namespace korvan
