// sergen --service: the SERVICE copy of a series holds, record for record, the header words
// and the values that reading the record file of the same options gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "packing/field.h"
#include "platform/units.h"
#include "records/format.h"
#include "records/label.h"
#include "support/testkit.h"

namespace korvan {
namespace {

// Runs the built sergen in fresh directories and checks its files, messages, exit status and help
// text. generate starts the tool, payloads splits a file into records while checking their
// framing, and be64 picks single words out of them. The service test makes one series in both
// forms and compares them bit for bit, reading the record file through the library on unit 13. The
// limits test also hands accepted files to korvan, so the two programs are held to the same
// capacity.
constexpr Word MAXPK = MAXX;

// The unsigned cast keeps bytes of 0x80 and more from spreading their sign over the higher bits.
// Eight bytes must be present from `at` on.
std::uint64_t be64(const std::string& b, std::size_t at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Four zero bytes in front let be64 do the work: 00 00 00 40 becomes 64.
std::uint32_t be32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(be64(std::string(4, '\0') + b.substr(at, 4), 0));
}

// The payloads of a file of framed records (4-byte big-endian markers).
std::vector<std::string> payloads(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // Two markers around nothing, 8 bytes, are the smallest record; a shorter rest ends the loop and
  // fails the check of `at` after it.
  while (at + 8 <= bytes.size()) {
    const std::uint32_t n = be32(bytes, at);
    EXPECT_LE(at + 8 + n, bytes.size());
    EXPECT_EQ(be32(bytes, at + 4 + n), n);
    out.push_back(bytes.substr(at + 4, n));
    // A 64-byte header moves on by 72, its payload and two markers.
    at += 8 + n;
  }
  EXPECT_EQ(at, bytes.size());
  return out;
}

// The arguments come by value, so the output name can be put in front without changing the
// caller's list. A failed ASSERT_EQ leaves this function only, not the test that called it.
void generate(const testkit::TempDir& dir, const std::string& out, std::vector<std::string> args) {
  args.insert(args.begin(), out);
  auto r = testkit::run(testkit::tool_bin("sergen"), "sergen", args, dir.path());
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

TEST(SergenService, HeadersDatesAndValuesAsTheRecordFileReadsBack) {
  struct Case {
    const char* density;
  } cases[] = {{"1"}, {"2"}, {"3"}, {"4"}, {"-6"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("density ") + c.density);
    testkit::TempDir dir;
    const std::vector<std::string> opts = {"--sets", "6", "--levels", "2", "--dims", "5", "3", "--density", c.density};
    generate(dir, "series.dat", opts);
    // Copied from the same options, so the two runs differ in --service and the file name alone.
    auto service_opts = opts;
    service_opts.push_back("--service");
    generate(dir, "series.srv", service_opts);

    const auto srv = payloads(testkit::read_file(dir.file("series.srv")));
    // 6 sets of 2 levels, each a header record and a data record, make 24.
    ASSERT_EQ(srv.size(), 6u * 2u * 2u);

    nc4to8("    ");
    ASSERT_EQ(unit_open(13, dir.file("series.dat"), Form::unformatted, OpenStatus::old), 0);
    std::vector<Word> IBUF(8 + MAXPK);
    std::vector<double> G(15);
    // Sets 6 hours apart from 2000-01-01 00:00; levels 20 and 10.
    const std::uint64_t dates[] = {20000101, 20000101, 20000101, 20000101, 20000102, 20000102};
    // Times read HHMMSS, so 60000 is 06:00:00. The fifth set, 24 hours on, starts the next date at
    // 0.
    const std::uint64_t times[] = {0, 60000, 120000, 180000, 0, 60000};
    for (int r = 0; r < 12; ++r) {
      // r counts header and data pairs: r = 5 takes records 10 and 11, which belong to set 2
      // (120000) and level 10.
      const std::string& head = srv[2 * r];
      const std::string& data = srv[2 * r + 1];
      ASSERT_EQ(head.size(), 64u);
      const std::uint64_t want[8] = {1, r % 2 == 0 ? 20u : 10u, dates[r / 2], times[r / 2], 5, 3, 0, 0};
      for (int w = 0; w < 8; ++w) EXPECT_EQ(be64(head, 8 * w), want[w]) << "record " << r << " word " << w + 1;

      bool OK = false, FITS = false;
      // Each call has to deliver the next record of unit 13, or the two files would fall out of
      // step.
      getfld2(13, G, -1, -1, -1, -1, IBUF, MAXPK, OK, FITS);
      ASSERT_TRUE(OK && FITS);
      ASSERT_EQ(data.size(), 15u * 8u);
      // Bits are compared, not values within a tolerance: the service copy must hold exactly what
      // a reader gets after any quantising.
      for (int k = 0; k < 15; ++k)
        EXPECT_EQ(be64(data, 8 * k), std::bit_cast<std::uint64_t>(G[k])) << "record " << r << " value " << k;
    }
    // The next density opens unit 13 again, on a file in another directory.
    unit_close(13);
  }
}

// Word 8 is written with its sign, lowered to 4 at most in magnitude.
TEST(SergenDensity, TheSignIsKept) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"-1", -1}, {"-2", -2}, {"-3", -3}, {"-4", -4}, {"-9", -4}, {"0", 0}, {"2", 2}, {"7", 4}};
  for (const auto& [arg, word8] : cases) {
    SCOPED_TRACE(std::string("density ") + arg);
    testkit::TempDir dir;
    generate(dir, "series.dat", {"--sets", "2", "--levels", "2", "--dims", "5", "3", "--density", arg});
    const auto records = payloads(testkit::read_file(dir.file("series.dat")));
    // 2 sets of 2 levels give 4 pairs of label and data.
    ASSERT_EQ(records.size(), 8u);
    // Steps over the data records to the labels; word 8 starts at byte 7 * 8 = 56.
    for (std::size_t r = 0; r < records.size(); r += 2)
      EXPECT_EQ(static_cast<std::int64_t>(be64(records[r], 56)), word8) << "pair " << r / 2;
  }
}

// By default sergen writes no record korvan refuses; --oversize writes one, which korvan
// then refuses with status -4.
TEST(SergenLimits, RecordsKorvanReadsUnlessOversizeIsAsked) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::string hint = "\nTry 'sergen --help' for the usage.\n";
  // At the default capacity: 193 x 96 fit, 194 x 96 and a SPEC 100 x 93 do not; sergen
  // writes at most 131072 values (twice a raised capacity).
  const Word nx = MAXX / 96, ny = MAXX / 200 + 1, most = std::max(Word{1} << 17, 2 * MAXX);
  const auto too_many = [&](Word values) {
    return "sergen: " + std::to_string(values) + " values per record, more than the " + std::to_string(MAXX) +
           " korvan reads; --oversize writes them" + hint;
  };
  const std::string fit = std::to_string(nx), beyond = std::to_string(nx + 1);
  // In the last case each dimension alone is within the tool's limit and only the product is too
  // large: 512 * 257 = 131584 against 131072.
  const Case cases[] = {
      {{"--dims", fit, "96"}, 0, ""},
      {{"--dims", beyond, "96"}, 2, too_many((nx + 1) * 96)},
      {{"--kind", "SPEC", "--dims", "100", std::to_string(ny)}, 2, too_many(2 * 100 * ny)},
      {{"--dims", beyond, "96", "--oversize"}, 0, ""},
      {{"--dims", std::to_string(most / 256), "257", "--oversize"}, 2,
          "sergen: more than " + std::to_string(most) + " values per record" + hint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2] + (c.args.size() > 3 ? " " + c.args[3] : ""));
    testkit::TempDir dir;
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"in.dat", "--sets", "1", "--levels", "1"});
    auto r = testkit::run(testkit::tool_bin("sergen"), "sergen", args, dir.path());
    EXPECT_EQ(r.exit_status, c.status);
    // Compared whole, so a successful run must print nothing on standard error.
    EXPECT_EQ(r.err, c.err);
    // A refused call leaves no record file to hand to korvan.
    if (c.status != 0) continue;
    auto k = testkit::run(testkit::korvan_bin(), "korvan", {"in.dat", "out.dat"}, dir.path());
    const bool oversize = c.args.back() == "--oversize";
    // 134 is 128 + 6, an end by SIGABRT as run reports it.
    EXPECT_EQ(k.exit_status, oversize ? 134 : 0) << k.out;
    if (oversize) {
      EXPECT_NE(k.out.find("-4"), std::string::npos) << k.out;
    }
  }
}

// The help text and the manual page name the same options and the same density range.
TEST(SergenLimits, HelpAndManualPageAgree) {
  testkit::TempDir dir;
  const std::string help = testkit::run(testkit::tool_bin("sergen"), "sergen", {"--help"}, dir.path()).out;
  const std::string man = testkit::read_file(std::string(KORVAN_SOURCE_DIR) + "/man/sergen.1");
  EXPECT_NE(help.find("density -32 to 32"), std::string::npos) << help;
  EXPECT_NE(man.find("density \\-32 to 32"), std::string::npos);
  // After the first hit, only options at the start of a help line count, so one mentioned inside a
  // description is passed over.
  for (std::size_t at = help.find("  --"); at != std::string::npos; at = help.find("\n  --", at + 1)) {
    // The name stops at a blank, comma or line end: "--help, -h" yields "--help".
    const std::size_t begin = help.find("--", at), end = help.find_first_of(" ,\n", begin);
    std::string option = help.substr(begin, end - begin), in_man;
    // The manual source writes each hyphen of an option with a backslash, so --sets is looked up
    // as \-\-sets.
    for (char ch : option) in_man += ch == '-' ? std::string("\\-") : std::string(1, ch);
    EXPECT_NE(man.find(in_man), std::string::npos) << option << " is not in the manual page";
  }
}

}  // namespace
}  // namespace korvan
