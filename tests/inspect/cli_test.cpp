// The command-line habits of every tool: --help on standard output with exit status 0,
// --version, a wrong command line on standard error with a hint and exit status 2, and
// "--opt=value" as well as "--opt value".
#include <gtest/gtest.h>

#include <filesystem>

#include "inspect/peers.h"
#include "support/testkit.h"

namespace korvan {
namespace {

using peers::tool;

// The directory is new for each tool and shared by its help, version and error runs, so the
// emptiness check at the end covers them all.
TEST(ToolCommandLine, HelpVersionAndErrorsAreAlike) {
  for (const char* name : {"recinfo", "rec2nc", "nc2rec", "sergen", "chkfldr"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(testkit::file_exists(testkit::tool_bin(name))) << name << " was not built";
    testkit::TempDir dir;
    for (const char* help : {"--help", "-h"}) {
      auto h = tool(dir, name, {help});
      EXPECT_EQ(h.exit_status, 0);
      // rfind with position 0 can match only at the start, so this tests that the output begins
      // with the usage line.
      EXPECT_EQ(h.out.rfind(std::string("usage: ") + name, 0), 0u) << h.out;
      EXPECT_NE(h.out.find(std::string("man ") + name), std::string::npos) << "names the manual page";
      EXPECT_EQ(h.err, "");
    }
    auto v = tool(dir, name, {"--version"});
    EXPECT_EQ(v.exit_status, 0);
    EXPECT_EQ(v.out, std::string(name) + " (korvan) 1.0\n");
    auto e = tool(dir, name, {"--no-such-option", "a", "b", "c"});
    EXPECT_EQ(e.exit_status, 2);
    EXPECT_EQ(e.out, "");
    // Only the hint is searched for, since the text before it may differ from tool to tool.
    EXPECT_NE(e.err.find(std::string("Try '") + name + " --help' for the usage."), std::string::npos) << e.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a file was created";
  }
}

// An option with two values takes the first after the equals sign and the second as the next
// argument: "--dims=3" "1" must mean the same as "--dims" "3" "1". Equal file bytes show that both
// spellings were read alike.
TEST(ToolCommandLine, OptionValuesFollowAnEqualsSignOrASpace) {
  testkit::TempDir dir;
  ASSERT_EQ(tool(dir, "sergen", {"a.dat", "--sets=2", "--dims=3", "1", "--density=1"}).exit_status, 0);
  ASSERT_EQ(tool(dir, "sergen", {"b.dat", "--sets", "2", "--dims", "3", "1", "--density", "1"}).exit_status, 0);
  EXPECT_EQ(testkit::read_file(dir.file("a.dat")), testkit::read_file(dir.file("b.dat")));
  auto r = tool(dir, "recinfo", {"--level=850", "a.dat"});
  auto s = tool(dir, "recinfo", {"--level", "850", "a.dat"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, s.out);
  // Equal outputs could both be wrong, so the count is checked as well: two sets with one pair
  // each at level 850 make 2 pairs.
  EXPECT_NE(r.out.find("2 pairs at level 850"), std::string::npos) << r.out;
}

// The synopsis of --help names every option the text lists below it (or says [options]).
TEST(ToolCommandLine, EverySynopsisIsComplete) {
  for (const char* name : {"recinfo", "rec2nc", "nc2rec", "sergen"}) {
    SCOPED_TRACE(name);
    testkit::TempDir dir;
    const std::string help = tool(dir, name, {"--help"}).out;
    std::string synopsis, listed;
    bool in_synopsis = true;
    // Splits the text into lines. For a last line without a newline, end is npos: substr then
    // takes the rest and at moves to the end, which stops the loop.
    for (std::size_t at = 0; at < help.size();) {
      const std::size_t end = help.find('\n', at);
      const std::string line = help.substr(at, end - at);
      at = end == std::string::npos ? help.size() : end + 1;
      // A synopsis line starts with "usage: " or with seven blanks, the width of that word. The
      // first line that does neither closes the synopsis for good, so deeply indented option
      // descriptions further down are not added to it.
      const bool continued = line.rfind("usage: ", 0) == 0 || line.rfind("       ", 0) == 0;
      if (in_synopsis && continued) {
        synopsis += line + " ";
        continue;
      }
      in_synopsis = false;
      const std::size_t dash = line.find_first_not_of(' ');
      // Takes lines indented by exactly two blanks that start with a long option, and cuts the
      // name at a blank, comma or equals sign: "  --level=L" gives "--level". On a blank line dash
      // is npos, so compare, which would throw past the end of a short line, is not reached.
      if (dash == 2 && line.compare(2, 2, "--") == 0) listed += line.substr(2, line.find_first_of(" ,=", 2) - 2) + "\n";
    }
    ASSERT_FALSE(synopsis.empty()) << help;
    if (synopsis.find("[options]") != std::string::npos) continue;
    // Each name in listed ends with a newline, so find succeeds on every pass; a missing one would
    // make end + 1 wrap to 0 and the loop start over.
    for (std::size_t at = 0; at < listed.size();) {
      const std::size_t end = listed.find('\n', at);
      const std::string option = listed.substr(at, end - at);
      at = end + 1;
      EXPECT_NE(synopsis.find(option), std::string::npos) << option << " missing from: " << synopsis;
    }
  }
}

// Wrong values are echoed; contradictory options are refused; no file is created.
TEST(ToolCommandLine, WrongValuesAreEchoedAndContradictionsRefused) {
  struct Case {
    const char* tool;
    std::vector<std::string> args;
    // The message alone; the newline and the hint are added in the comparison.
    std::string err;
  };
  const Case cases[] = {
      {"recinfo", {"--png", "a.png", "--north-first", "--south-first", "a.dat"},
          "recinfo: --north-first and --south-first contradict each other"},
      {"recinfo", {"--level=abc", "a.dat"}, "recinfo: --level: abc is not a whole number"},
      {"recinfo", {"a.dat", "--step"}, "recinfo: --step needs a value"},
      {"rec2nc", {"a.dat", "-"}, "rec2nc: -: no such option, and no file of that name"},
      {"rec2nc", {"--deflate=x", "a.dat", "b.nc"}, "rec2nc: --deflate: x is not a level from 1 to 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    // The directory starts empty, so a.dat does not exist. Getting the exact command-line message
    // with status 2 shows that these errors are reported ahead of a missing input.
    testkit::TempDir dir;
    const testkit::RunResult r = tool(dir, c.tool, c.args);
    EXPECT_EQ(r.exit_status, 2);
    // The whole of standard error is compared, so an additional line would fail the case.
    EXPECT_EQ(r.err, c.err + "\nTry '" + c.tool + " --help' for the usage.\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a file was created";
  }
}

}  // namespace
}  // namespace korvan
