// Listing lines: the edit items and the lines they make on the listing.
#include "platform/listing.h"

#include <gtest/gtest.h>

#include <climits>

#include "support/testkit.h"
#include "termination/ending.h"

namespace korvan {
namespace {

// A field is exactly as wide as asked: a number that does not fit, its minus sign counted, turns
// into asterisks across the whole width. So -1 fits two columns, while -10 needs three and gives
// "**"; a width of 0 gives no text at all, not even an asterisk.
TEST(ListingLine, IntegersRightJustifiedOrAsterisks) {
  struct Case {
    Word value;
    int width;
    const char* text;
  };
  // The LLONG_MIN rows sit on the edge: 19 digits and a sign fill 20 columns and overflow 19. Its
  // magnitude does not fit a long long, so code that negates the value before taking digits would
  // break here.
  const Case cases[] = {
      {0, 5, "    0"},
      {1000, 5, " 1000"},
      {-1, 2, "-1"},
      {-10, 2, "**"},
      {100000, 5, "*****"},
      {99999999, 8, "99999999"},
      {123456789, 8, "********"},
      {-9999999, 8, "-9999999"},
      {-10000000, 8, "********"},
      {LLONG_MIN, 20, "-9223372036854775808"},
      {LLONG_MIN, 19, "*******************"},
      {LLONG_MAX, 19, "9223372036854775807"},
      {5, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ListingLine().integer(c.value, c.width).str(), c.text) << c.value << " in " << c.width;
  }
}

TEST(ListingLine, CharactersNameWordsAndBlanks) {
  Word kind_spec = testkit::name_word("SPEC");
  EXPECT_EQ(ListingLine().word_chars(kind_spec, 4).str(), "SPEC");
  EXPECT_EQ(ListingLine().word_chars(kind_spec, 8).str(), "SPEC    ");
  // Ten columns are more than the eight bytes of a 64-bit word, so the last two must come from
  // padding.
  EXPECT_EQ(ListingLine().word_chars(kind_spec, 10).str(), "SPEC      ");
  EXPECT_EQ(ListingLine().chars("FBUFFIN", 8).str(), "FBUFFIN ");
  // Text too long for its field loses its tail, here "IJ", where a number would become asterisks.
  EXPECT_EQ(ListingLine().chars("ABCDEFGHIJ", 8).str(), "ABCDEFGH");
  EXPECT_EQ(ListingLine().chars("", 3).str(), "   ");
  // A label line as the record routines print it.
  Word grid = testkit::name_word("GRID"), temp = testkit::name_word("TEMP");
  ListingLine line;
  // The columns add up to 1 + 4 + 10 + 2 + 4 = 21, and the five fields of 6 below bring the line
  // to 51.
  line.blanks(1).word_chars(grid, 4).integer(6, 10).blanks(2).word_chars(temp, 4);
  for (Word w : {Word{1000}, Word{2}, Word{1}, Word{0}, Word{40}}) line.integer(w, 6);
  EXPECT_EQ(line.str(), " GRID         6  TEMP  1000     2     1     0    40");
  // A zero or negative count of blanks adds nothing.
  EXPECT_EQ(ListingLine().text("0").blanks(0).blanks(-3).text("X").str(), "0X");
}

TEST(EmitLine, LinesOnTheListingUnit) {
  // Made before the first emit_line, so that it catches all three lines.
  testkit::ListingCapture listing;
  emit_line("0LEVELS = 1000");
  emit_line("");
  emit_line(ListingLine().text("0KORVAN READ").integer(4, 5));
  // Each call ends its line with one newline, an empty line included, and the leading "0" comes
  // through as an ordinary character.
  EXPECT_EQ(listing.text(), "0LEVELS = 1000\n\n0KORVAN READ    4\n");
}

// A name quoted in a message keeps printable ASCII and UTF-8 letters and shows every other byte
// escaped: ASCII and C1 controls, bytes outside valid UTF-8, invisible and direction-turning
// characters. The listing's form keeps every byte but the ASCII controls.
TEST(Printable, MessagesEscapeWhatATerminalWouldActOnTheListingKeepsItsBytes) {
  // Some literals are split after \x9b because a hex escape takes in every hex digit that follows:
  // the "2" of "2J" would otherwise become part of it.
  const struct {
    const char* what;
    std::string in, message, listing;
  } cases[] = {
      {"plain ASCII", "out.rec", "out.rec", "out.rec"},
      {"line ends, tab, ESC and DEL", "a\nb\r\t\x1b[2J\x7f", "a\\nb\\r\\t\\x1B[2J\\x7F", "a\\nb\\r\\t\\x1B[2J\\x7F"},
      {"letters of other scripts", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8c\x8d",
          "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8c\x8d",
          "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8c\x8d"},
      {"a lone C1 byte (CSI)",
          "a\x9b"
          "2Jb",
          "a\\x9B2Jb",
          "a\x9b"
          "2Jb"},
      {"C1 CSI as UTF-8 (U+009B)",
          "a\xc2\x9b"
          "2J",
          "a\\xC2\\x9B2J",
          "a\xc2\x9b"
          "2J"},
      {"right-to-left override (U+202E)", "x\xe2\x80\xaegpj.exe", "x\\xE2\\x80\\xAEgpj.exe", "x\xe2\x80\xaegpj.exe"},
      {"zero-width space and byte order mark", "a\xe2\x80\x8b\xef\xbb\xbf", "a\\xE2\\x80\\x8B\\xEF\\xBB\\xBF",
          "a\xe2\x80\x8b\xef\xbb\xbf"},
      {"invalid UTF-8: a cut sequence, an overlong one, a surrogate", "\xc3 \xc0\xaf \xed\xa0\x80",
          "\\xC3 \\xC0\\xAF \\xED\\xA0\\x80", "\xc3 \xc0\xaf \xed\xa0\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(printable(c.in), c.message);
    EXPECT_EQ(listing_printable(c.in), c.listing);
  }
}

}  // namespace
}  // namespace korvan
