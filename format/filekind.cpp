// The first-bytes recogniser of record files and the formats they are confused with.
#include "format/filekind.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "format/layout.h"
#include "platform/listing.h"
#include "platform/positioned.h"

namespace korvan {

namespace {

// Classifies a file by comparing its leading bytes with fixed signatures, and words the message
// for a tool given the wrong kind. file_kind_of reads the head from disk and hands it to
// file_kind, which tries the signatures before the text test, so that printable ones such as GRIB
// are not taken for text. wrong_file_line then builds its line from is_netcdf and
// file_kind_phrase.
constexpr unsigned char HDF5_SIGNATURE[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t HDF5_PLACES[] = {0, 512, 1024};

bool starts(std::span<const unsigned char> head, std::size_t at, const unsigned char* bytes, std::size_t n) {
  // The size test comes first, so a head shorter than the signature is a mismatch and memcmp never
  // reads past its end.
  return head.size() >= at + n && std::memcmp(head.data() + at, bytes, n) == 0;
}

// Printable ASCII, tab, line feed, form feed, carriage return, and any byte of a UTF-8
// sequence; never NUL nor another control byte.
bool text_byte(unsigned char c) { return c >= 0x20 ? c != 0x7f : c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

FileKind file_kind(std::span<const unsigned char> head) {
  if (head.empty()) return FileKind::empty;
  // A fourth byte other than 1, 2 or 5 decides nothing here: "CDFs" goes on to the later tests and
  // can still end as text.
  if (head.size() >= 4 && head[0] == 'C' && head[1] == 'D' && head[2] == 'F') {
    if (head[3] == 1) return FileKind::netcdf_classic;
    if (head[3] == 2) return FileKind::netcdf_64bit;
    if (head[3] == 5) return FileKind::netcdf_cdf5;
  }
  // The last place needs 1024 + 8 = 1032 bytes, which is FILE_HEAD_BYTES; a new place further in
  // needs that constant raised too.
  for (const std::size_t at : HDF5_PLACES)
    if (starts(head, at, HDF5_SIGNATURE, sizeof HDF5_SIGNATURE)) return FileKind::hdf5;
  const unsigned char grib[4] = {'G', 'R', 'I', 'B'};
  if (starts(head, 0, grib, 4)) return FileKind::grib;
  // A record file begins with its first label record's length marker.
  constexpr std::uint32_t label_bytes = LABEL_WORDS * sizeof(std::uint64_t);
  // The label's 8 words of 8 bytes make 64, which fits the last byte of the big-endian length, so
  // the other three are 0.
  const unsigned char marker[4] = {0, 0, 0, label_bytes};
  if (starts(head, 0, marker, 4)) return FileKind::record;
  // Bytes are judged singly, so a UTF-8 character cut by the end of the head still counts as text.
  for (const unsigned char c : head)
    if (!text_byte(c)) return FileKind::other;
  return FileKind::text;
}

std::optional<FileKind> file_kind_of(const std::string& path) {
  // A pipe or a terminal is never opened here: its bytes are the reader's, once.
  std::uint64_t device = 0, inode = 0;
  bool regular = false;
  if (!path_identity(path.c_str(), device, inode, regular) || !regular) return std::nullopt;
  const int fd = open_for_reading(path.c_str());
  if (fd < 0) return std::nullopt;
  std::array<unsigned char, FILE_HEAD_BYTES> head{};
  const ssize_t n = read_at(fd, head.data(), head.size(), 0);
  close_file(fd);
  if (n < 0) return std::nullopt;
  // Only the n bytes read are passed on: the zero-filled rest of the array would turn a short text
  // file into other. With n = 0 the span is empty and the kind is empty.
  return file_kind(std::span<const unsigned char>(head.data(), static_cast<std::size_t>(n)));
}

bool is_netcdf(FileKind kind) {
  return kind == FileKind::netcdf_classic || kind == FileKind::netcdf_64bit || kind == FileKind::netcdf_cdf5 ||
         kind == FileKind::hdf5;
}

std::string_view file_kind_phrase(FileKind kind) {
  switch (kind) {
    case FileKind::empty: return "an empty file";
    case FileKind::record: return "a record file";
    case FileKind::netcdf_classic: return "a netCDF file";
    case FileKind::netcdf_64bit:
    case FileKind::netcdf_cdf5: return "a netCDF file";
    case FileKind::hdf5: return "a netCDF-4/HDF5 file";
    case FileKind::grib: return "a GRIB file";
    case FileKind::text: return "a text file";
    case FileKind::other: break;
  }
  return "a file of unknown kind";
}

std::string wrong_file_line(std::string_view tool, std::string_view path, FileKind kind, FileKind want) {
  const bool want_netcdf = is_netcdf(want);
  // When netCDF is wanted, any of its forms counts as a match, not just the one named in want.
  if (kind == FileKind::empty || kind == FileKind::other || (want_netcdf ? is_netcdf(kind) : kind == want)) return {};
  std::string line = std::string(tool) + ": " + printable(path) + " is " + std::string(file_kind_phrase(kind)) +
                     (want_netcdf ? ", not a netCDF file" : ", not a record file");
  if (is_netcdf(kind)) line += ": nc2rec converts it";
  if (kind == FileKind::record) line += ": rec2nc converts it";
  if (kind == FileKind::grib)
    line += want_netcdf ? ": cdo -f nc copy converts it" : ": cdo -f nc copy and nc2rec convert it";
  return line;
}

}  // namespace korvan
