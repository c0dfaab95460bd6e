// Record pair input: rdbuf and rdskip read and pass over records, lblchk measures a label,
// fbuffin reads a pair (or its label only) into a buffer of stated capacity.
#pragma once
#include <cstdint>
#include <span>

#include "format/layout.h"
#include "platform/word.h"

namespace korvan {

// Reads the next record of unit NF, storing its first max(LENGTH, 0) words in IBUF (never
// more than IBUF holds). OK true on success; at end of file OK false and LENGTH 0; on any
// other failure OK false and LENGTH unchanged.
void rdbuf(Word NF, std::span<Word> IBUF, Word& LENGTH, bool& OK);
void rdskip(Word NF, Word& LENGTH, bool& OK);

// LEN: words of the pair, label included; NWDS: the value count; NPACK: |word 8|. A density
// outside 0 to 32 prints the label and ends the run (xit "LBLCHK" -1). A count whose
// product, doubling or length does not fit 64 bits gives NWDS and LEN of OVERSIZE: a
// record larger than any buffer.
void lblchk(Word& LEN, Word& NWDS, Word& NPACK, std::span<const Word> IBUF);

// K: 0 end of file before a label; -1 read, shorter than the buffer; -2 read and exactly
// filling it, or label only; 1 longer than the buffer (truncated, warned); 2 read failure.
// IU < 0 takes the label already in IBUF; IMAX < 0 asks for the label only. The capacity
// used is min(|IMAX|, IBUF.size()).
void fbuffin(Word IU, std::span<Word> IBUF, Word IMAX, Word& K, Word& LEN);

}  // namespace korvan
