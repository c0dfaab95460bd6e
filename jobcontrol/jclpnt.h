// jclpnt: binds the file names of the command line to the caller's units by position,
// opens the files, fills the job-control shared areas and echoes the command line.
#pragma once
#include <initializer_list>
#include <span>
#include <string>

#include "platform/word.h"

namespace korvan {

constexpr int MAX_POSITIONS = 90;
constexpr int ARG_LENGTH = 128;
constexpr int LINE_LENGTH = 512;

// Units in use, in order (IUA, first NF entries valid), and by unit number (IUST: 0 unused,
// -1 text unit, +1 binary unit). Arrays indexed by unit number use index u - 1.
struct JclpntU {
  Word IUA[100];
  Word IUST[100];
};
// FD: by unit number, the unit's position in the caller's list plus 2.
struct JclpntC {
  Word FD[100];
};
// ARG: the arguments by position, blank-padded to 128 characters, as bound.
struct JclpntA {
  char ARG[MAX_POSITIONS][ARG_LENGTH];
};
struct JclpntR {
  bool STDOUT;  // true while the listing is standard output
};
struct JclpntP {
  bool APPNDMD;  // set by a caller: open every data file for appending
};
struct JclpntD {
  bool LDIR;  // set by a caller: probe the first argument as a directory
  Word LENDIR;
  char DIRNAM[ARG_LENGTH];
};

extern JclpntU JCLPNTU;
extern JclpntC JCLPNTC;
extern JclpntA JCLPNTA;
extern JclpntR JCLPNTR;
extern JclpntP JCLPNTP;
extern JclpntD JCLPNTD;

// Units whose files the caller only reads (korvan's input), set before jclpnt: opened for
// reading alone and never created. A missing file leaves its unit without a file, counted in
// NF all the same; input_missing then tells it, with the name as given.
void set_input_units(std::initializer_list<Word> units);
bool input_missing(Word unit, std::string& name);

// True when the listing file named on the command line holds record pairs (it begins with
// a label record's framing): it is not opened, and the listing stays on standard output.
bool listing_holds_records();

// NF on entry: the number of units in IU; on return: the number of units in use. Never
// returns on an error: xit "JCLPNT" with -1 to -7.
void jclpnt(Word& NF, std::span<const Word> IU);
inline void jclpnt(Word& NF, std::initializer_list<Word> IU) {
  jclpnt(NF, std::span<const Word>(IU.begin(), IU.size()));
}

}  // namespace korvan
