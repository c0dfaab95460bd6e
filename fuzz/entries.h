// Entry functions of the fuzz targets: each takes arbitrary bytes and runs one part of korvan
// on them. The libFuzzer programs of this folder and the replay test of the regression inputs
// (tests/fuzz/replay_test.cpp) call the same functions.
#pragma once
#include <cstddef>
#include <cstdint>

namespace korvan::fuzz {

// What an entry returns: the exit status the process would have had when the routines ended
// the run (0 to 255; 134 for an abnormal end or a floating-point trap), or NOT_ENDED when
// the entry got through without the run being ended.
constexpr int NOT_ENDED = -1;

// The record reader: the bytes are a record file on unit 11, read with filev, fbuffin in
// each of its modes and capacities, cmplbl, recget and getfld2.
int record_reader(const std::uint8_t* data, std::size_t size);

// The codecs: byte 0 selects the code width (2 to 32), byte 1 the mode, bytes 2 to 17 XMIN
// and XMAX, and every further 8 bytes one packed word (big-endian). The words are unpacked
// with gbytesb and pavolk, repacked, and packed as a field of doubles; a round trip that
// does not give back what the layout promises stops the program.
int codecs(const std::uint8_t* data, std::size_t size);

// The record-file API (recfile/): the bytes are a record file, opened by path, every pair
// read through every view, written back and read again, and summed in time. Always
// NOT_ENDED: the API never ends the run.
int recfile_reader(const std::uint8_t* data, std::size_t size);

// A whole run of korvan, in-process, on the bytes as its input file, with an output file
// and a listing file in a scratch directory.
int korvan_run(const std::uint8_t* data, std::size_t size);

// nc2rec's netCDF reader on a classic file the bytes describe (fuzz/nc_entry.cpp; built
// where netCDF-C is). Never ends the run: returns 0.
int nc_reader(const std::uint8_t* data, std::size_t size);

}  // namespace korvan::fuzz
