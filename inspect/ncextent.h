// How long a netCDF file of the classic forms (classic, 64-bit offset, CDF5) must be for the
// data its header declares: read from the header alone, before the library reads anything,
// which would take bytes past the end of a cut file for zeros.
//
// The header ("CDF" and the version byte 1, 2 or 5; the number of records; the dimensions;
// the global attributes; the variables, each with its dimensions, attributes, type, size and
// first byte) is big-endian; counts and sizes are 4-byte words, 8-byte ones in CDF5, and
// the first byte of a variable 8 bytes from version 2 on. A fixed variable's data is one
// block at its first byte; a record variable has one slice per record, the slices of all
// record variables following each other record by record (each padded to 4 bytes, unless
// there is only one record variable).
#pragma once
#include <cstdint>
#include <string>

namespace korvan::inspect {

struct NcExtent {
  bool known = false;       // false: not a classic-form header this reader can follow
  std::uint64_t bytes = 0;  // the end of the last data byte declared
};

// The extent the header of the file open on `fd` (of `size` bytes) declares.
NcExtent classic_extent(int fd, std::uint64_t size);

// Empty when the file at `path` of `size` bytes holds every data byte its header declares
// (or is not of a classic form); else why it is refused, naming both sizes.
std::string cut_classic_file(const std::string& path, std::uint64_t size);

}  // namespace korvan::inspect
