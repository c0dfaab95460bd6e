// The progress line and the closing summary of korvan, on a real pseudo-terminal: the line
// drawn in place and erased before every listing line and at the end, the closing line with
// the sets, values and bytes of the run; off with KORVAN_PROGRESS=0, plain lines into a file
// with KORVAN_PROGRESS=1, any other value refused. The listing and the output are the same
// bytes with it as without it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "support/testkit.h"

namespace korvan {
namespace {

using testkit::TempDir;

constexpr Word SETS = 40, LEVELS = 10, NX = 193, NY = 96;
const std::string ERASE = "\r\x1b[K";

struct Ran {
  int status = -1;
  std::string terminal;  // what reached the pseudo-terminal
};

// korvan in.dat out.dat in `dir` with `env` set; standard error on a pseudo-terminal, and
// standard output too when `listing_on_terminal`, else into the file "listing".
Ran run_on_terminal(const TempDir& dir, const std::vector<std::pair<std::string, std::string>>& env,
    bool listing_on_terminal, const std::string& program = testkit::korvan_bin(),
    const std::vector<std::string>& args = {"in.dat", "out.dat"}) {
  int master = -1, slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios raw;
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);  // the bytes as written, no line-end conversion
  tcsetattr(slave, TCSANOW, &raw);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.path().c_str()) != 0) _exit(127);
    const int out = listing_on_terminal ? slave : open("listing", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(slave, 2);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    const std::string name = program.substr(program.rfind('/') + 1);  // argument 0 as a shell gives it
    std::vector<char*> argv{const_cast<char*>(name.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(slave);
  Ran r;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child's side is closed
    r.terminal.append(buf, static_cast<std::size_t>(n));
  }
  close(master);
  r.status = testkit::wait_for(pid, std::chrono::seconds(60));
  return r;
}

// The closing line, its figures computed here.
std::string closing_pattern(std::size_t bytes, const std::string& tool = "korvan") {
  return tool + ": " + std::to_string(SETS) + " sets, " + std::to_string(SETS * LEVELS * NX * NY) + " values, " +
         std::to_string(bytes) + " bytes in [0-9]+\\.[0-9]{2} s, [0-9]+ MB/s, peak memory [0-9]+ MB\n";
}

class Progress : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto g = testkit::run(testkit::tool_bin("sergen"), "sergen",
        {"in.dat", "--sets", std::to_string(SETS), "--levels", std::to_string(LEVELS), "--dims", std::to_string(NX),
            std::to_string(NY), "--density", "1"},
        dir.path());
    ASSERT_EQ(g.exit_status, 0) << g.err;
    size = testkit::read_file(dir.file("in.dat")).size();
    // The run without a terminal or a setting: the listing and output every other run must give.
    const auto plain = testkit::run(testkit::korvan_bin(), "korvan", {"in.dat", "out.dat"}, dir.path());
    ASSERT_EQ(plain.exit_status, 0);
    ASSERT_EQ(plain.err, "");
    listing = plain.out;
    output = testkit::read_file(dir.file("out.dat"));
  }
  TempDir dir;
  std::size_t size = 0;
  std::string listing, output;
};

TEST_F(Progress, OnATerminalTheLineIsDrawnErasedAndFollowedByTheClosingLine) {
  const Ran r = run_on_terminal(dir, {}, false);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(testkit::read_file(dir.file("listing")), listing);
  EXPECT_EQ(testkit::read_file(dir.file("out.dat")), output);
  // One or more drawings of the line, each erasing the one before, then erased, then the closing line.
  const std::regex whole("(" + ERASE.substr(0, 1) +
                         "\\x1b\\[Kkorvan: [0-9]+% of in\\.dat(, [0-9]+ MB/s(, [^\r\n]+ left)?)?)+" +
                         ERASE.substr(0, 1) + "\\x1b\\[K" + closing_pattern(size));
  EXPECT_TRUE(std::regex_match(r.terminal, whole)) << testkit::hex(r.terminal.substr(0, 200)) << "\n" << r.terminal;
}

TEST_F(Progress, ListingLinesOnTheSameTerminalAreNeverWrittenIntoTheLine) {
  const Ran r = run_on_terminal(dir, {}, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(testkit::read_file(dir.file("out.dat")), output);
  // Cut at each erase: a piece that holds the progress line ends with it (nothing after it on
  // that line); what remains once the progress pieces and the closing line are taken out is the listing.
  std::string rest;
  std::size_t at = 0;
  int drawn = 0;
  while (at <= r.terminal.size()) {
    std::size_t next = r.terminal.find(ERASE, at);
    if (next == std::string::npos) next = r.terminal.size();
    std::string piece = r.terminal.substr(at, next - at);
    if (piece.rfind("korvan: ", 0) == 0 && piece.find("% of in.dat") != std::string::npos) {
      ++drawn;
      EXPECT_EQ(piece.find('\n'), std::string::npos) << piece;
    } else {
      rest += piece;
    }
    at = next + ERASE.size();
  }
  EXPECT_GT(drawn, 0);
  // The closing line goes out before the run's banner, which the listing ends with.
  const std::regex closing(closing_pattern(size));
  EXPECT_EQ(std::distance(std::sregex_iterator(rest.begin(), rest.end(), closing), std::sregex_iterator()), 1);
  EXPECT_EQ(std::regex_replace(rest, closing, ""), listing);
}

TEST_F(Progress, SettingsTurnItOffWriteItToAFileOrAreRefused) {
  EXPECT_EQ(run_on_terminal(dir, {{"KORVAN_PROGRESS", "0"}}, false).terminal, "");
  EXPECT_EQ(testkit::read_file(dir.file("listing")), listing);
  // Into a file: plain lines, the first at once, then the closing line.
  ::setenv("KORVAN_PROGRESS", "1", 1);
  const auto logged = testkit::run(testkit::korvan_bin(), "korvan", {"in.dat", "out.dat"}, dir.path());
  ::unsetenv("KORVAN_PROGRESS");
  EXPECT_EQ(logged.exit_status, 0);
  EXPECT_EQ(logged.out, listing);
  EXPECT_EQ(testkit::read_file(dir.file("out.dat")), output);
  EXPECT_TRUE(
      std::regex_match(logged.err, std::regex("(korvan: [0-9]+% of in\\.dat[^\n]*\n)+" + closing_pattern(size))))
      << logged.err;
  for (const char* value : {"2", "yes", ""}) {
    SCOPED_TRACE(value);
    std::remove(dir.file("out.dat").c_str());
    ::setenv("KORVAN_PROGRESS", value, 1);
    const auto refused = testkit::run(testkit::korvan_bin(), "korvan", {"in.dat", "out.dat"}, dir.path());
    ::unsetenv("KORVAN_PROGRESS");
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, std::string("korvan: KORVAN_PROGRESS is \"") + value +
                               "\": give 0 (no progress line) or 1 (a progress line, also where standard error is not "
                               "a terminal), or leave it unset; nothing was run\n");
    EXPECT_FALSE(testkit::file_exists(dir.file("out.dat")));
  }
}

// rec2nc and nc2rec show the same line and closing line under their own names; their
// listing and files are the same with it as without it.
TEST_F(Progress, TheNetcdfToolsShowTheirOwn) {
  const struct {
    const char* tool;
    std::vector<std::string> args;
    const char* input;  // as a pattern
    const char* output;
  } tools[] = {{"rec2nc", {"in.dat", "out.nc"}, "in\\.dat", "out.nc"},
      {"nc2rec", {"out.nc", "TEMP", "back.dat"}, "out\\.nc", "back.dat"}};
  for (const auto& t : tools) {
    SCOPED_TRACE(t.tool);
    const auto plain = testkit::run(testkit::tool_bin(t.tool), t.tool, t.args, dir.path());
    ASSERT_EQ(plain.exit_status, 0) << plain.err;
    const std::string written = testkit::read_file(dir.file(t.output));
    const std::size_t bytes = testkit::read_file(dir.file(t.args[0])).size();
    const Ran r = run_on_terminal(dir, {}, false, testkit::tool_bin(t.tool), t.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(testkit::read_file(dir.file("listing")), plain.out);
    if (std::string(t.tool) == "nc2rec") {
      EXPECT_TRUE(testkit::read_file(dir.file(t.output)) == written);
    }
    const std::string erase = "\r\x1b\\[K";
    const std::regex whole(
        "(" + erase + t.tool + ": [0-9]+% of " + t.input + "[^\r\n]*)+" + erase + closing_pattern(bytes, t.tool));
    EXPECT_TRUE(std::regex_match(r.terminal, whole)) << r.terminal;
    ::setenv("KORVAN_PROGRESS", "2", 1);
    const auto refused = testkit::run(testkit::tool_bin(t.tool), t.tool, t.args, dir.path());
    ::unsetenv("KORVAN_PROGRESS");
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_EQ(
        refused.err, std::string(t.tool) +
                         ": KORVAN_PROGRESS is \"2\": give 0 (no progress line) or 1 (a progress line, also where "
                         "standard error is not a terminal), or leave it unset; nothing was run\n");
  }
}

}  // namespace
}  // namespace korvan
