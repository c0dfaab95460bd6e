// The cores of the codecs and of field access: bad widths, short arrays, short buffers, bad
// densities and fields that do not fit come back as a status, the process alive and nothing
// stored, where the historic routines end the run or return false.
#include "packing/core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "records/format.h"
#include "records/label.h"
#include "records/record_file.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using testkit::buffer;
using testkit::label;

// A nonzero pattern, so that words cleared to zero are noticed as well as words overwritten with
// packed data.
constexpr Word SENTINEL = 0x5A5A5A5A5A5A5A5A;
// 7.25 has an exact binary form, so the comparisons with == below need no tolerance.
constexpr double FILL = 7.25;

// Every case starts from the same arrays: 10 values, 10 words, 20 sums.
struct Arrays {
  std::vector<Word> words = std::vector<Word>(10, SENTINEL);
  std::vector<Word> codes = std::vector<Word>(10, 3);
  std::vector<double> x = std::vector<double>(10, FILL);
  // A scan of x would find 7.25 for both extremes; starting from 1 and 2 makes a stored extreme
  // visible.
  double xmin = 1.0, xmax = 2.0;
};

// Wrapping each call in a function of Arrays lets one table hold routines with different argument
// lists.
struct CodecCase {
  const char* name;
  std::function<Status(Arrays&)> call;
  Fault fault;
};

TEST(CodecCores, FaultsStoreNothing) {
  // Each size fault follows from a small sum. Nine fields of 16 bits are 144 bits and need three
  // words where two are given; three of 32 bits need two words where one is given. The ieee
  // routines use a word per value, so 5 values do not fit 4 words. The case with -3 bits and no
  // values shows that the width is judged even when there is nothing to pack.
  const CodecCase cases[] = {
      {"pack bits, 33 bits", [](Arrays& a) { return pack_bit_fields(a.words, a.codes, 33, 4); }, Fault::width_above_32},
      {"pack bits, 0 bits", [](Arrays& a) { return pack_bit_fields(a.words, a.codes, 0, 4); }, Fault::width_too_small},
      {"pack bits, -3 bits, no values", [](Arrays& a) { return pack_bit_fields(a.words, a.codes, -3, 0); },
          Fault::width_too_small},
      {"pack bits, more values than given", [](Arrays& a) { return pack_bit_fields(a.words, a.codes, 16, 11); },
          Fault::arrays_too_short},
      {"pack bits, more words than given",
          [](Arrays& a) { return pack_bit_fields(std::span(a.words).first(2), a.codes, 16, 9); },
          Fault::arrays_too_short},
      {"unpack bits, 40 bits", [](Arrays& a) { return unpack_bit_fields(a.words, a.codes, 40, 4); },
          Fault::width_above_32},
      {"unpack bits, more words than given",
          [](Arrays& a) { return unpack_bit_fields(std::span(a.words).first(1), a.codes, 32, 3); },
          Fault::arrays_too_short},
      {"pack fixed point, 1 bit", [](Arrays& a) { return pack_fixed_point(a.x, a.words, 4, 1, a.xmin, a.xmax); },
          Fault::width_too_small},
      {"pack fixed point, 33 bits", [](Arrays& a) { return pack_fixed_point(a.x, a.words, 4, 33, a.xmin, a.xmax); },
          Fault::width_above_32},
      {"pack fixed point, more values than given",
          [](Arrays& a) { return pack_fixed_point(a.x, a.words, 11, 16, a.xmin, a.xmax); }, Fault::arrays_too_short},
      {"unpack fixed point, more words than given",
          [](Arrays& a) { return unpack_fixed_point(a.x, std::span(a.words).first(2), 10, 16, a.xmin, a.xmax); },
          Fault::arrays_too_short},
      {"add fixed point, 0 bits", [](Arrays& a) { return add_fixed_point(a.x, a.words, 4, 0, a.xmin, a.xmax); },
          Fault::width_too_small},
      {"add fixed point, more values than given",
          [](Arrays& a) { return add_fixed_point(a.x, a.words, 12, 32, a.xmin, a.xmax); }, Fault::arrays_too_short},
      {"pack ieee, more values than given", [](Arrays& a) { return pack_ieee(11, a.x, a.words); },
          Fault::arrays_too_short},
      {"unpack ieee, more words than given", [](Arrays& a) { return unpack_ieee(5, a.x, std::span(a.words).first(4)); },
          Fault::arrays_too_short},
      {"add ieee, more values than given", [](Arrays& a) { return add_ieee(5, std::span(a.x).first(4), a.words); },
          Fault::arrays_too_short},
  };
  for (const CodecCase& c : cases) {
    // Built anew for each case, so a stray store in one case cannot hide or cause a failure in the
    // next.
    Arrays a;
    const Status s = c.call(a);
    EXPECT_EQ(s.fault(), c.fault) << c.name;
    // Each fault must carry some text, but the wording is left open.
    EXPECT_NE(std::string(s.reason()), "") << c.name;
    // The same checks serve packing and unpacking: whichever array is the destination of a call,
    // it must still hold its starting values, and so must the source.
    EXPECT_EQ(a.words, std::vector<Word>(10, SENTINEL)) << c.name;
    EXPECT_EQ(a.codes, std::vector<Word>(10, 3)) << c.name;
    EXPECT_EQ(a.x, std::vector<double>(10, FILL)) << c.name;
    EXPECT_EQ(a.xmin, 1.0) << c.name;
    EXPECT_EQ(a.xmax, 2.0) << c.name;
  }
}

struct RecordCase {
  const char* name;
  std::vector<Word> IBUF;
  std::size_t field;  // values the field holds
  // One expected fault serves both functions, so a caller can rely on the check to foretell what
  // unpacking will answer.
  Fault unpack;       // unpack_record and check_record_fits
};

TEST(RecordCores, UnpackFaultsLeaveTheFieldAndTheBuffer) {
  nc4to8("    ");
  // Each case breaks one limit. A 4 by 3 record has 12 values for a field of 10, though its buffer
  // holds all 12 words; a 4 by 2 record fits the field, but its two data words are too few at
  // density 2. INT64_MAX times 2 would wrap to -2 in 64 bits and seem to fit, so the size must be
  // judged without trusting a plain product.
  const RecordCase cases[] = {
      {"a buffer shorter than a label", std::vector<Word>(7, 1), 10, Fault::buffer_below_label},
      {"density 33", buffer(label("GRID", 6, "TEMP", 1000, 2, 1, 0, 33), {1, 2}), 10, Fault::bad_density},
      {"density -40", buffer(label("GRID", 6, "TEMP", 1000, 2, 1, 0, -40), {1, 2}), 10, Fault::bad_density},
      {"more values than the field", buffer(label("GRID", 6, "TEMP", 1000, 4, 3, 0, 1), std::vector<Word>(12)), 10,
          Fault::does_not_fit},
      {"data words cut short", buffer(label("GRID", 6, "TEMP", 1000, 4, 2, 0, 2), {0, 0}), 10, Fault::does_not_fit},
      {"a count beyond a word", buffer(label("GRID", 6, "TEMP", 1000, INT64_MAX, 2, 0, 1), {1, 2}), 10,
          Fault::does_not_fit},
  };
  for (const RecordCase& c : cases) {
    // Work on a copy, so that the table's buffer stays as the reference for the last comparison.
    std::vector<Word> IBUF = c.IBUF;
    std::vector<double> field(c.field, FILL);
    EXPECT_EQ(check_record_fits(IBUF, c.field).fault(), c.unpack) << c.name;
    const Status s = unpack_record(field, IBUF);
    EXPECT_EQ(s.fault(), c.unpack) << c.name;
    // For a bad density the status also hands back the label, equal to the first eight words of
    // the buffer. The min keeps first() within the buffer, since asking a span for more than it
    // holds is undefined.
    if (s.fault() == Fault::bad_density) {
      EXPECT_TRUE(std::ranges::equal(s.label(), std::span(IBUF).first(std::min<std::size_t>(8, IBUF.size()))))
          << c.name;
    }
    EXPECT_EQ(field, std::vector<double>(c.field, FILL)) << c.name;
    EXPECT_EQ(IBUF, c.IBUF) << c.name;
  }
}

TEST(RecordCores, PackFaultsPackNothing) {
  nc4to8("    ");
  std::vector<double> field(12, FILL);
  // Six words cannot hold the eight of a label, so there is no density word to read or lower, and
  // the buffer must stay wholly unchanged.
  std::vector<Word> shortbuf(6, SENTINEL);
  EXPECT_EQ(pack_record(shortbuf, 10, field).fault(), Fault::buffer_below_label);
  EXPECT_EQ(check_packing_fits(shortbuf, 10, 12).fault(), Fault::buffer_below_label);
  EXPECT_EQ(shortbuf, std::vector<Word>(6, SENTINEL));

  // The second dimension is 1 below, so dim1 is the number of values. MAXPK and the real buffer
  // length are separate limits: 12 words fail against a MAXPK of 11 with 20 words present, and
  // against 11 words present with a MAXPK of 100. Density 7 is not itself a fault here; it is
  // lowered, and the fit is judged afterwards.
  struct {
    const char* name;
    Word dim1, density, MAXPK;
    std::size_t values, data;  // values of the field, data words of the buffer
  } cases[] = {
      {"more values than the field", 13, 1, 20, 12, 20},
      {"more words than MAXPK", 12, 1, 11, 12, 20},
      {"more words than the buffer", 12, 1, 100, 12, 11},
      {"density 7 lowered to 4, words beyond MAXPK", 12, 7, 4, 12, 20},
  };
  for (const auto& c : cases) {
    // A new buffer for each case, because a refused packing may still change the density word.
    auto IBUF = buffer(label("GRID", 6, "TEMP", 1000, c.dim1, 1, 0, c.density), std::vector<Word>(c.data, SENTINEL));
    EXPECT_EQ(check_packing_fits(IBUF, c.MAXPK, c.values).fault(), Fault::does_not_fit) << c.name;
    EXPECT_EQ(pack_record(IBUF, c.MAXPK, std::span(field).first(c.values)).fault(), Fault::does_not_fit) << c.name;
    EXPECT_EQ(IBUF[DENSITY_WORD], lowered_density(c.density)) << c.name;  // word 8 as recpk2 writes it
    // The label is left out of this comparison because its density word may have been lowered; the
    // data words behind it must be untouched.
    EXPECT_EQ(std::vector<Word>(IBUF.begin() + LABEL_WORDS, IBUF.end()), std::vector<Word>(c.data, SENTINEL)) << c.name;
    EXPECT_EQ(field, std::vector<double>(12, FILL)) << c.name;
  }
}

}  // namespace
}  // namespace korvan
