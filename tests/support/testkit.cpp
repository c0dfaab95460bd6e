// Shared helpers of the test suite.
#include "support/testkit.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/units.h"

namespace korvan::testkit {

// Gives the tests scratch directories, record files assembled byte by byte, runs of built
// programs, and the text printed on unit 6. The RecordBytes methods append to one string and
// return the object, so calls chain in file order, and the result reaches disk through write_file.
// run and ListingCapture each hold a TempDir for their files, and both read them back whole, run
// once the child has ended and ListingCapture after a flush. fixed_point stands apart as a pure
// computation on its arguments.
TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "korvan-test-XXXXXX").string();
  // mkdtemp replaces the X's inside tmpl itself, so path_ can only be taken after the call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

// The owner's permissions come back first, since a test may have taken them away and remove_all
// could then not empty the directory. Errors go to ec, as a destructor must not throw them.
TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

// Starts from eight blanks and overwrites at most the first four bytes in memory order, so "AB"
// becomes A, B and six blanks, and characters past the fourth are ignored.
Word name_word(std::string_view four) {
  std::uint64_t w = 0x2020202020202020ULL;
  unsigned char bytes[8];
  std::memcpy(bytes, &w, 8);
  for (std::size_t i = 0; i < 4 && i < four.size(); ++i) bytes[i] = static_cast<unsigned char>(four[i]);
  std::memcpy(&w, bytes, 8);
  return static_cast<Word>(w);
}

Label label(std::string_view kind, Word step, std::string_view name, Word level, Word dim1, Word dim2, Word word7,
    Word density) {
  return {name_word(kind), step, name_word(name), level, dim1, dim2, word7, density};
}

// Shifting takes the high byte first whatever the host's byte order: 64 comes out as 00 00 00 40.
static void put_be32(std::string& s, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}
static void put_be64(std::string& s, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) s.push_back(static_cast<char>((v >> shift) & 0xFF));
}
// On a little-endian host put_be64 would turn the letters of a name round, so names are copied as
// they lie in memory.
static void put_chars(std::string& s, Word w) {
  char c[8];
  std::memcpy(c, &w, 8);  // memory order of the name word
  s.append(c, 8);
}

// Both markers count bytes, not words: three words are framed by 24 and 24, and an empty vector
// gives two zero markers with nothing between.
RecordBytes& RecordBytes::record(const std::vector<Word>& words) {
  put_be32(bytes_, static_cast<std::uint32_t>(words.size() * 8));
  for (Word w : words) put_be64(bytes_, static_cast<std::uint64_t>(w));
  put_be32(bytes_, static_cast<std::uint32_t>(words.size() * 8));
  return *this;
}

RecordBytes& RecordBytes::label(const Label& l) {
  put_be32(bytes_, 64);
  for (int i = 0; i < 8; ++i) {
    if (i == 0 || i == 2)
      put_chars(bytes_, l[i]);
    else
      put_be64(bytes_, static_cast<std::uint64_t>(l[i]));
  }
  put_be32(bytes_, 64);
  return *this;
}

// The bit patterns are kept, so -0.0 and NaN payloads reach the file unchanged.
RecordBytes& RecordBytes::doubles(const std::vector<double>& values) {
  std::vector<Word> words;
  for (double v : values) words.push_back(std::bit_cast<Word>(v));
  return record(words);
}

RecordBytes& RecordBytes::text(std::string_view chars) {
  std::string padded(chars);
  while (padded.size() % 8) padded.push_back(' ');
  // The markers hold the padded length: five characters are stored as eight bytes between two
  // markers of 8.
  put_be32(bytes_, static_cast<std::uint32_t>(padded.size()));
  bytes_ += padded;
  put_be32(bytes_, static_cast<std::uint32_t>(padded.size()));
  return *this;
}

RecordBytes& RecordBytes::marker(std::uint32_t n) {
  put_be32(bytes_, n);
  return *this;
}
RecordBytes& RecordBytes::raw(std::string_view bytes) {
  bytes_ += bytes;
  return *this;
}
RecordBytes& RecordBytes::word(Word w) {
  put_be64(bytes_, static_cast<std::uint64_t>(w));
  return *this;
}
// Only ever shortens; a size at or past the end leaves the bytes alone.
RecordBytes& RecordBytes::cut(std::size_t size) {
  if (size < bytes_.size()) bytes_.resize(size);
  return *this;
}

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    // Without the unsigned cast, a byte of 0x80 or more could be negative and index before the
    // start of digits.
    auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, just as an empty file does; file_exists
// tells the two apart.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

static std::string slurp_fd(int fd) {
  std::string s;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<std::size_t>(n));
  }
  return s;
}

// The child's streams are files rather than pipes, so a child that prints a lot never blocks on a
// full pipe while the parent waits. An empty cwd keeps the parent's directory.
RunResult run(const std::string& program, const std::string& argv0, const std::vector<std::string>& args,
    const std::string& cwd, std::string_view stdin_text) {
  TempDir io;
  std::string out_path = io.file("out"), err_path = io.file("err"), in_path = io.file("in");
  write_file(in_path, stdin_text);
  pid_t pid = fork();
  if (pid == 0) {
    // The change of directory precedes execv, so a relative program path is looked up from cwd.
    // _exit leaves without running the parent's exit handlers or flushing its copied stdio buffers
    // a second time.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(argv0.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  // The output files are complete only once the child has ended, so they are read after this wait.
  waitpid(pid, &status, 0);
  RunResult r;
  if (WIFEXITED(status))
    r.exit_status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    r.exit_status = 128 + WTERMSIG(status);
  int fd = open(out_path.c_str(), O_RDONLY);
  r.out = slurp_fd(fd);
  close(fd);
  fd = open(err_path.c_str(), O_RDONLY);
  r.err = slurp_fd(fd);
  close(fd);
  return r;
}

std::string korvan_bin() { return KORVAN_BIN; }

std::string program_for_others(const std::string& path) {
  // One directory for the copies of a test program, made on first use and left to /tmp's
  // cleaning (a test may still run a copy when the program ends).
  static const std::string dir = [] {
    char name[] = "/tmp/korvan-programs-XXXXXX";
    // mkdtemp makes the directory for its owner alone; mode 0755 lets other users enter it.
    if (!mkdtemp(name) || chmod(name, 0755) != 0) throw std::runtime_error("cannot make a directory in /tmp");
    return std::string(name);
  }();
  // Copies are told apart by file name only, so a later call with the same name gets the copy
  // already there.
  const std::string copy = dir + "/" + std::filesystem::path(path).filename().string();
  if (!std::filesystem::exists(copy)) {
    std::filesystem::copy_file(path, copy);
    if (chmod(copy.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + copy + " executable");
  }
  return copy;
}
std::string tool_bin(std::string_view name) { return std::string(KORVAN_TOOLS_DIR) + "/" + std::string(name); }

bool second_user(Peer& peer, std::string& why) {
  if (geteuid() != 0) {
    why = "only root can make a second user and run a program as either of them";
    return false;
  }
  // useradd runs only when the lookup finds nobody, and the lookup is repeated below because the
  // user may exist only from here on.
  if (!getpwnam("korvanpeer") &&
      std::system("useradd --system --no-create-home --shell /usr/sbin/nologin korvanpeer >/dev/null 2>&1") != 0) {
    why = "useradd could not make the user korvanpeer";
    return false;
  }
  const struct passwd* pw = getpwnam("korvanpeer");
  if (!pw) {
    why = "the user korvanpeer made by useradd cannot be looked up";
    return false;
  }
  peer = {pw->pw_uid, pw->pw_gid};
  return true;
}

FixedPoint fixed_point(std::vector<double> x, Word nbits) {
  FixedPoint p;
  p.xmin = 1.0e38;
  p.xmax = -1.0e38;
  for (double v : x) {
    if (v < p.xmin) p.xmin = v;
    if (v > p.xmax) p.xmax = v;
  }
  const auto n = static_cast<Word>(x.size());
  // Codes never straddle a half word. With nbits 12, 32 / 12 gives 2 codes a half and 4 a word,
  // and the top 8 bits of each half stay zero.
  const Word per_half = 32 / nbits, per_word = 2 * per_half;
  // Rounds up, so a partly filled last word counts: 5 values at 4 a word take (5 + 3) / 4 = 2
  // words.
  p.words.assign(static_cast<std::size_t>((n + per_word - 1) / per_word), 0);
  const double range = p.xmax - p.xmin;
  // A constant field leaves here, before the divisions by range below; its codes all stay zero and
  // each value becomes the chosen extreme.
  if (std::fabs(range) <= 1.0e-38) {
    if (p.xmax >= 0.0 && p.xmin >= 0.0)
      p.xmax = p.xmin;
    else if (p.xmax <= 0.0 && p.xmin <= 0.0)
      p.xmin = p.xmax;
    else if (std::fabs(p.xmax) >= std::fabs(p.xmin))
      p.xmax = p.xmin;
    else
      p.xmin = p.xmax;
    for (double& v : x) v = p.xmin;
    p.x = std::move(x);
    return p;
  }
  // The largest code, 255 for 8 bits; from 31 bits up it stays at 2147483647.
  const double biggest = static_cast<double>((Word{1} << (nbits < 31 ? nbits : 31)) - 1);
  for (Word i = 0; i < n; ++i) {
    double& v = x[static_cast<std::size_t>(i)];
    // Adding 0.5 and truncating rounds to nearest, as v is never below xmin. With 4 bits and
    // values from 0 to 10, 3 gives 1.5 * 3 + 0.5 = 5, which reads back as about 3.33.
    const auto code = static_cast<std::uint64_t>(biggest / range * (v - p.xmin) + 0.5);
    const Word slot = i % per_word;
    // The first code sits highest: at 16 bits the four slots of a word shift by 48, 32, 16 and 0.
    const Word shift = (slot < per_half ? 32 : 0) + (per_half - 1 - slot % per_half) * nbits;
    p.words[static_cast<std::size_t>(i / per_word)] |= static_cast<Word>(code << shift);
    const double back = static_cast<double>(code) * (range / biggest) + p.xmin;
    // Rounding could bring the top code back slightly off the maximum, so anything within half a
    // step of xmax becomes exactly xmax.
    v = std::fabs(back - p.xmax) < (range / biggest) * 0.5 ? p.xmax : back;
  }
  p.x = std::move(x);
  return p;
}

ListingCapture::ListingCapture() : path_(dir_.file("listing")) {
  unit_open(6, path_, Form::formatted, OpenStatus::unknown);
}

// The unit is closed before dir_, destroyed after this body, removes the directory under it.
ListingCapture::~ListingCapture() { unit_close(6); }

std::string ListingCapture::text() {
  unit_flush(6);
  return read_file(path_);
}

std::vector<std::string> ListingCapture::lines() {
  std::vector<std::string> out;
  std::stringstream ss(text());
  std::string line;
  while (std::getline(ss, line)) out.push_back(line);
  return out;
}

// Polls every 2 ms against a steady clock, which changes of the system time do not move.
int wait_for(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      // Collects the killed child, which would otherwise remain as a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> directory_entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  // A directory that cannot be opened gives an empty list.
  while (dirent* e = d ? readdir(d) : nullptr) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  if (d) closedir(d);
  // readdir promises no order; sorting lets tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

int remove_unfinished(const std::string& dir) {
  int n = 0;
  // The names are all read before the first removal, so deleting does not disturb the scan. A
  // directory counts as one, whatever it holds.
  for (const auto& e : directory_entries(dir)) {
    if (e.find(".korvan-unfinished-") != std::string::npos) {
      std::error_code ec;  // a private directory goes with the new file in it
      std::filesystem::remove_all(dir + "/" + e, ec);
      ++n;
    }
  }
  return n;
}

}  // namespace korvan::testkit
