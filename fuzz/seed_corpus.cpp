// Writes the seed corpus of the fuzz targets: small valid inputs made by the library itself.
// Usage: fuzz_seed_corpus DIR, which receives DIR/record_reader, DIR/recfile_reader, DIR/codecs,
// DIR/korvan_run.
#include <bit>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "packing/field.h"
#include "packing/fixedpoint.h"
#include "packing/ieee.h"
#include "platform/units.h"
#include "platform/wordmodel.h"
#include "records/format.h"
#include "records/label.h"
#include "records/output.h"

namespace {

using namespace korvan;

// Every writer below opens this one unit and closes it before returning, so no two files are ever
// open on it at once.
constexpr int UNIT = 12;

// Shared workspace: 8 label words followed by the data words. Each put and each recput sequence
// refills it from the start, so a label set earlier does not survive the next put.
Word g_buf[8 + MAXX];
double g_field[MAXX];

// One generated file: sets × levels records that share a kind, dimensions, word 7 and density.
struct Series {
  const char* file;
  const char* kind;
  Word dim1, dim2, word7, density;
  std::vector<Word> levels;
  int sets;
};

// Builds one record: the label goes into the head of g_buf, the values into g_field, and putfld2
// writes them at the label's density. The values are quarters from -1.0 to 2.0, exact in binary:
// step 6 starts 0.5, -1.0, 0.75 (remainders 6, 0, 7). nvalues is not checked here and must not
// exceed MAXX.
void put(const char* kind, Word step, const char* name, Word level, Word dim1, Word dim2, Word word7, Word density,
    Word nvalues) {
  const Word label[8] = {nc4to8(kind), step, nc4to8(name), level, dim1, dim2, word7, density};
  std::copy(label, label + 8, g_buf);
  for (Word i = 0; i < nvalues; ++i) g_field[i] = 0.25 * static_cast<double>((i * 7 + step) % 13) - 1.0;
  putfld2(UNIT, std::span<double>(g_field, static_cast<std::size_t>(nvalues)), g_buf, MAXX);
}

// Records go out set by set, with all levels inside a set, and the step is 6, 12, 18 for sets 1,
// 2, 3. SPEC and FOUR hold two numbers per coefficient, so the value count doubles: dimensions 2
// by 2 give 8 values, not 4.
void write_series(const std::string& dir, const Series& s) {
  unit_open(UNIT, dir + "/" + s.file, Form::unformatted, OpenStatus::unknown);
  unit_endfile(UNIT);
  Word n = s.dim1 * s.dim2;
  if (std::string(s.kind) == "SPEC" || std::string(s.kind) == "FOUR") n *= 2;
  for (int set = 1; set <= s.sets; ++set) {
    for (Word level : s.levels) put(s.kind, 6 * set, "TEMP", level, s.dim1, s.dim2, s.word7, s.density, n);
  }
  unit_close(UNIT);
}

// A record of density 8 as another program writes it: 8-bit codes, 8 per word.
void write_density8(const std::string& dir) {
  unit_open(UNIT, dir + "/grid_density8", Form::unformatted, OpenStatus::unknown);
  unit_endfile(UNIT);
  for (int set = 1; set <= 2; ++set) {
    const Word label[8] = {nc4to8("GRID"), set, nc4to8("TEMP"), 500, 5, 2, 0, 8};
    double x[10];
    for (int i = 0; i < 10; ++i) x[i] = set * 0.5 + i;
    // Four words for ten values: ten 8-bit codes need two words at 8 per word, and they are packed
    // from data + 2 so that the two words in front stay free for the range. The range is encoded
    // from lo and hi after the pavolk call that takes them, so that order has to stay.
    Word data[2 + 2] = {};
    double lo = 0, hi = 0;
    pavolk(x, std::span<Word>(data + 2, 2), 10, 8, lo, hi, 1);
    encodr2(data[XMIN_WORD], lo);
    encodr2(data[XMAX_WORD], hi);
    bool ok = false;
    // Label and data go out as two separate writes of 8 and 4 words, bypassing putfld2.
    wrtbuf(UNIT, label, 8, ok);
    wrtbuf(UNIT, data, 4, ok);
  }
  unit_close(UNIT);
}

// Text records: a "LABL" before the series and a "CHAR" record after it.
void write_text(const std::string& dir) {
  unit_open(UNIT, dir + "/labl_grid_char", Form::unformatted, OpenStatus::unknown);
  unit_endfile(UNIT);
  const std::string text = "RUN 4 OF 12 SAMPLE SERIES FOR THE FUZZ CORPUS";
  // Ten words are 80 characters, matching the label's first dimension of 10. They start as blanks
  // because the text fills only 45 characters and the rest must still be text.
  std::vector<Word> words(10, nc4to8("    "));
  for (std::size_t i = 0; i < text.size() && i < 80; ++i) reinterpret_cast<char*>(words.data())[i] = text[i];
  const Word labl[8] = {nc4to8("LABL"), 0, nc4to8("INFO"), 0, 10, 1, 0, 0};
  std::copy(labl, labl + 8, g_buf);
  std::copy(words.begin(), words.end(), g_buf + 8);
  recput(UNIT, g_buf);
  put("GRID", 6, "TEMP", 1000, 3, 1, 0, 1, 3);
  put("GRID", 6, "TEMP", 850, 3, 1, 0, 1, 3);
  put("GRID", 12, "TEMP", 1000, 3, 1, 0, 1, 3);
  put("GRID", 12, "TEMP", 850, 3, 1, 0, 1, 3);
  // The CHAR record carries only the first two words, the 16 characters "RUN 4 OF 12 SAMP". Its
  // label has to be copied in again because the four put calls have overwritten g_buf.
  const Word chr[8] = {nc4to8("CHAR"), 0, nc4to8("NOTE"), 0, 2, 1, 0, 1};
  std::copy(chr, chr + 8, g_buf);
  std::copy(words.begin(), words.begin() + 2, g_buf + 8);
  recput(UNIT, g_buf);
  unit_close(UNIT);
}

// Replaces the file if it exists. An empty vector gives a file of length zero, which is how the
// "empty" seed is made.
void write_bytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Most significant byte first whatever the host's byte order, as the codec input expects:
// 0x0102030405060708 becomes the bytes 01, 02, up to 08.
void put_be64(std::vector<unsigned char>& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// Codec inputs: width byte (2 + b % 31 bits), mode byte, XMIN, XMAX, packed words.
void write_codec_seeds(const std::string& dir) {
  struct Seed {
    const char* name;
    int nbits;
    unsigned char mode;
    double xmin, xmax;
    std::vector<std::uint64_t> words;
  };
  // The cases cover the narrowest and widest codes (2 and 32 bits), a range of zero width (XMIN
  // and XMAX both 3.5), and words that are the bit patterns of doubles, among them 1e300 and a
  // negative zero.
  const Seed seeds[] = {
      {"w16_example", 16, 2, 0.0, 10.0, {0x0000199A4000FFFFULL, 0x8000000000000000ULL}},
      {"w32_traps", 32, 3, -1.0, 1.0, {0x0000000040000000ULL, 0x7FFFFFFF00000000ULL}},
      {"w21_partial", 21, 4 | 2, 0.5, 2.5, {0x0000000100000002ULL, 0x0000000300000000ULL}},
      {"w8_constant", 8, 1, 3.5, 3.5, {0x0102030405060708ULL}},
      {"w2_full", 2, 2, -5.0, 5.0, {0xFFFFFFFFFFFFFFFFULL, 0x5555555555555555ULL}},
      {"w12_doubles", 12, 3, 0.0, 1.0,
          {std::bit_cast<std::uint64_t>(1.5), std::bit_cast<std::uint64_t>(-2.25), std::bit_cast<std::uint64_t>(1e300),
              std::bit_cast<std::uint64_t>(-0.0)}},
  };
  for (const Seed& s : seeds) {
    // The width is stored less 2 to undo the reader's 2 + b % 31: width 16 is stored as 14 and
    // read back as 16. Widths 2 to 32 give 0 to 30, so the remainder never changes them.
    std::vector<unsigned char> bytes{static_cast<unsigned char>(s.nbits - 2), s.mode};
    put_be64(bytes, std::bit_cast<std::uint64_t>(s.xmin));
    put_be64(bytes, std::bit_cast<std::uint64_t>(s.xmax));
    for (std::uint64_t w : s.words) put_be64(bytes, w);
    write_bytes(dir + "/" + s.name, bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  MACHTYP.machine = me32o64();
  MACHTYP.intsize = inteflt();
  const std::string root = argv[1];
  const std::string records = root + "/record_reader", run = root + "/korvan_run", codecs = root + "/codecs";
  const std::string api = root + "/recfile_reader";
  for (const auto& d : {records, api, run, codecs}) std::filesystem::create_directories(d);

  // Small shapes keep the seeds short while varying the density over 0 to 4 and -2. The value
  // count follows from the dimensions: grid_density2 has 3 × 2 values on 3 levels in 2 sets, so 6
  // records of 6 values.
  const Series series[] = {
      {"grid_density1", "GRID", 2, 1, 0, 1, {1000, 850}, 2},
      {"grid_density2", "GRID", 3, 2, 0, 2, {1000, 850, 500}, 2},
      {"grid_density0", "GRID", 2, 2, 0, 0, {500}, 3},
      {"spectral_density4", "SPEC", 2, 2, 1000, 4, {1000, 500}, 2},
      {"four_density3", "FOUR", 3, 2, 0, 3, {850}, 2},
      {"grid_density_minus2", "GRID", 1, 3, 0, -2, {1000, 850}, 2},
  };
  // These three targets all take their bytes as a record file, so they get identical seeds. The
  // codecs target has a byte layout of its own and is seeded separately.
  for (const auto& dir : {records, api, run}) {
    for (const Series& s : series) write_series(dir, s);
    write_density8(dir);
    write_text(dir);
    write_bytes(dir + "/empty", {});
  }
  write_codec_seeds(codecs);
  units_close_all(nullptr);
  return 0;
}
