// Field access: recpk2/recup2 pack and unpack a record buffer by its packing density,
// getfld2 reads a field, putfld2 writes one.
#pragma once
#include <cstddef>
#include <span>

#include "packing/core.h"
#include "platform/word.h"

namespace korvan {

// Packs LCM into IBUF from word 9 on (buffer index 8), lowering the density to at most 4.
// MAXPK is the data capacity. At densities 2 to 4 LCM is quantised in place.
void recpk2(std::span<Word> IBUF, Word MAXPK, std::span<double> LCM);

// Unpacks IBUF into LCM. Returns false, storing nothing, when the record's value count
// exceeds LCM.size() (or its data words exceed what IBUF holds).
bool recup2(std::span<double> LCM, std::span<Word> IBUF);

// True when recup2 would unpack IBUF into a field of `capacity` values (its value count
// fits, and its data words are within IBUF).
bool recup2_fits(std::span<const Word> IBUF, std::size_t capacity);

// True when recpk2 of a field of `values` values under the label IBUF(1..8) would print no
// message and not end the run: it then only changes IBUF, and the values at densities 2 to 4.
bool recpk2_quiet(std::span<const Word> IBUF, Word MAXPK, std::size_t values);

// OK: recget found and read a matching pair (IBUF holds it). FITS: its values fitted G and
// were unpacked; a pair that does not fit leaves G untouched and reaches the caller with
// OK true and FITS false.
void getfld2(Word NF, std::span<double> G, Word KIND, Word NSTEP, Word NAME, Word LEVEL, std::span<Word> IBUF,
    Word MAXPK, bool& OK, bool& FITS);

// Packs G under the label IBUF(1..8) and appends the pair to unit NF; the caller's label is
// restored on return.
void putfld2(Word NF, std::span<double> G, std::span<Word> IBUF, Word MAXPK);

}  // namespace korvan
