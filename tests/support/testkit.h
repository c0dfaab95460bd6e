// Shared helpers of the test suite: temporary directories, record files described in a few
// readable lines, running a built program, and capturing the listing.
#pragma once
#include <sys/types.h>

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/word.h"

namespace korvan::testkit {

// A fresh directory, removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// The name word of a 4-character name, built independently of the library.
Word name_word(std::string_view four);

// The bits of a double as a word, for comparisons that tell -0.0 from 0.0 and one NaN from
// another.
inline Word bits(double v) { return std::bit_cast<Word>(v); }

using Label = std::array<Word, 8>;
Label label(std::string_view kind, Word step, std::string_view name, Word level, Word dim1, Word dim2, Word word7,
    Word density);

// Bytes of a record file, built from a description: records of words (stored big-endian
// with their markers), raw bytes, lone markers, and a cut at byte N.
class RecordBytes {
 public:
  RecordBytes& record(const std::vector<Word>& words);      // numeric words, big-endian
  RecordBytes& label(const Label& l);                       // words 1 and 3 as characters, as a file holds them
  RecordBytes& doubles(const std::vector<double>& values);  // one density-1 data record
  RecordBytes& text(std::string_view chars);                // one data record of character words (padded)
  RecordBytes& marker(std::uint32_t n);
  RecordBytes& raw(std::string_view bytes);
  RecordBytes& word(Word w);  // 8 bytes big-endian, no markers
  RecordBytes& cut(std::size_t size);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Fixed-point codes of nbits bits as a plain scalar computation of the rules, apart from the
// library's codecs: extremes by a running scan, each code the scaled offset from the minimum
// rounded, a value back within half a step of the maximum taken as the maximum, a constant
// field as the one of its extremes nearer zero; codes 32 div nbits to a half word, the first
// most significant, the upper half first.
struct FixedPoint {
  std::vector<Word> words;  // the packed codes
  std::vector<double> x;    // the values a reader gets back
  double xmin = 0.0;
  double xmax = 0.0;
};
FixedPoint fixed_point(std::vector<double> x, Word nbits);

std::string hex(std::string_view bytes);  // "00 00 00 40 ..."
void write_file(const std::string& path, std::string_view bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

struct RunResult {
  int exit_status = -1;  // as a shell reports it: 128 + signal for a signal
  std::string out;
  std::string err;
};
// Runs `program` with argument 0 `argv0` and `args` in directory `cwd`.
RunResult run(const std::string& program, const std::string& argv0, const std::vector<std::string>& args,
    const std::string& cwd, std::string_view stdin_text = {});

// Path of a built program: the korvan executable or a tool under tools/.
std::string korvan_bin();
// A copy of the program at `path` that every user may run, for tests that run it as another
// user: the build tree may lie in a directory only its owner enters (a checkout in /root).
std::string program_for_others(const std::string& path);
std::string tool_bin(std::string_view name);

// A second user for tests of two users sharing a directory: "korvanpeer", made with useradd
// when missing. False, with `why`, when this process cannot (only root can).
struct Peer {
  uid_t uid = 0;
  gid_t gid = 0;
};
bool second_user(Peer& peer, std::string& why);

// Connects unit 6 to a file for the life of the object, so in-process tests can read what
// the routines printed on the listing.
class ListingCapture {
 public:
  ListingCapture();
  ~ListingCapture();
  std::string text();  // everything printed so far
  std::vector<std::string> lines();

 private:
  TempDir dir_;
  std::string path_;
};

// Waits for child `pid` for at most `limit`, then kills it: its exit status (128 + the signal
// for a killed one), -1 when it had to be killed.
int wait_for(pid_t pid, std::chrono::milliseconds limit);
// The names in `dir` but "." and "..", sorted.
std::vector<std::string> directory_entries(const std::string& dir);
// Removes the new files (and private directories holding one) a killed run may leave in `dir`
// ("NAME.korvan-unfinished-HOST-PID-N...") and counts them.
int remove_unfinished(const std::string& dir);

}  // namespace korvan::testkit
