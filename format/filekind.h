// What a file is by its first bytes: a record file, one of the netCDF forms, GRIB, text or
// nothing at all. korvan and the tools name by it a file they were given but cannot read.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvan {

enum class FileKind {
  empty,           // no byte at all
  record,          // starts with the 8-word label record's length (64, big-endian)
  netcdf_classic,  // "CDF" 1
  netcdf_64bit,    // "CDF" 2, the 64-bit offset form
  netcdf_cdf5,     // "CDF" 5
  hdf5,            // the HDF5 signature at 0, 512 or 1024: netCDF-4
  grib,            // "GRIB"
  text,            // printable characters, tabs and line ends only
  other,           // none of these: possibly a record file damaged at its start
};

// The bytes file_kind needs: HDF5's signature may lie 1024 bytes in.
constexpr std::size_t FILE_HEAD_BYTES = 1032;

// The kind of a file whose first bytes (all of them when it is shorter) are `head`.
FileKind file_kind(std::span<const unsigned char> head);

// The kind of the file at `path`; nothing when it cannot be opened or read.
std::optional<FileKind> file_kind_of(const std::string& path);

bool is_netcdf(FileKind kind);

// "a netCDF file", "a GRIB file", "a text file", ...
std::string_view file_kind_phrase(FileKind kind);

// The one line naming a file that is not of the kind the tool reads, with what reads it:
// "TOOL: PATH is a netCDF file, not a record file: nc2rec converts it". `want` is
// FileKind::record for the record-file readers and FileKind::netcdf_classic for the netCDF
// reader (any netCDF form). Empty when `kind` is what the tool reads, or empty or other (the
// reader's own report says more of those).
std::string wrong_file_line(std::string_view tool, std::string_view path, FileKind kind, FileKind want);

}  // namespace korvan
