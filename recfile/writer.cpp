// Writer: record pairs packed by their density into a new file beside the target, moved
// over it at commit.
//
// Each record goes out framed as the Reader takes it: a 4-byte big-endian length marker,
// the words big-endian (name and character words in their memory order), the marker again.
#include "recfile/writer.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "packing/field.h"
#include "recfile/fileio.h"
#include "records/format.h"
#include "records/input.h"

namespace korvan::recfile {

namespace {

constexpr const char* CREATE_FAILED = "cannot make the new file beside it";
constexpr const char* RESOLVE_FAILED = "cannot resolve the symbolic link";
constexpr const char* WRITE_FAILED = "write failed";
constexpr const char* SYNC_FAILED = "cannot sync the new file";
constexpr const char* CLOSE_FAILED = "cannot close the new file";
constexpr const char* MOVE_FAILED = "cannot move the new file over it";
constexpr const char* FINISHED = "the writer was committed or abandoned: it takes no more pairs";
constexpr const char* BAD_DENSITY = "a written density must be -4 to 4";
constexpr const char* TOO_MANY_VALUES = "dimensions whose value count does not fit a word";
constexpr const char* COUNT_DIFFERS = "the number of values differs from the label's value count";
constexpr const char* WORDS_DIFFER = "the number of data words differs from what the label measures";
constexpr const char* NOT_COMPLEX = "not a two-value kind (\"SPEC\", \"FOUR\")";
constexpr const char* NOT_TEXT = "not a text kind (\"CHAR\", \"LABL\") at density 0 or 1";
constexpr const char* TEXT_TOO_LONG = "the text is longer than the label's words";
constexpr const char* TOO_LARGE = "a record of more than 4 GB cannot be framed";

constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 20;

// Writers of one process tell their new files apart by this number and the process id.
std::atomic<unsigned> writers_made{0};

std::string unfinished_name(const std::string& target, unsigned n, int k) {
  const std::size_t slash = target.rfind('/');
  const std::string dir = target.substr(0, slash + 1);
  std::string base = target.substr(slash + 1);
  std::string suffix = ".korvan-unfinished-" + std::to_string(::getpid()) + "-w" + std::to_string(n);
  if (k > 0) suffix += "-" + std::to_string(k);
  if (base.size() + suffix.size() > NAME_MAX) base.resize(NAME_MAX - suffix.size());
  return dir + base + suffix;
}

// The label's value count (0 for dimensions giving less), false when it overflows.
bool count_of(const Label& label, Word& values) {
  Word NWDS = 0;
  if (!value_count(label.words, NWDS)) return false;
  values = NWDS > 0 ? NWDS : 0;
  return true;
}

}  // namespace

Result<Writer> Writer::create(const std::string& path) {
  start_word_model();
  Writer w;
  w.path_ = path;
  w.target_ = path;
  struct stat st;
  mode_t perms = 0;
  bool exists = false;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      char resolved[PATH_MAX];
      if (!::realpath(path.c_str(), resolved)) return Status::system_error(path, NO_PAIR, errno, RESOLVE_FAILED);
      w.target_ = resolved;
      if (::stat(resolved, &st) != 0) return Status::system_error(path, NO_PAIR, errno, RESOLVE_FAILED);
    }
    exists = true;
    perms = st.st_mode & 07777;
  }
  const unsigned n = writers_made.fetch_add(1, std::memory_order_relaxed);
  for (int k = 0; k < 100 && w.fd_ < 0; ++k) {
    w.unfinished_ = unfinished_name(w.target_, n, k);
    // 0666 under the umask for a new target, as an ordinary create gives it.
    w.fd_ = ::open(w.unfinished_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (w.fd_ < 0 && errno != EEXIST) break;
  }
  if (w.fd_ < 0) {
    const int why = errno;
    w.unfinished_.clear();
    return Status::system_error(path, NO_PAIR, why, CREATE_FAILED);
  }
  if (exists && ::fchmod(w.fd_, perms) != 0) {
    const int why = errno;
    w.abandon();
    return Status::system_error(path, NO_PAIR, why, CREATE_FAILED);
  }
  w.block_.reserve(BLOCK_BYTES);
  return w;
}

Writer::Writer(Writer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      target_(std::move(other.target_)),
      unfinished_(std::move(other.unfinished_)),
      block_(std::move(other.block_)),
      failed_(std::move(other.failed_)),
      done_(std::exchange(other.done_, true)) {
  other.unfinished_.clear();
}

Writer& Writer::operator=(Writer&& other) noexcept {
  if (this != &other) {
    abandon();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    target_ = std::move(other.target_);
    unfinished_ = std::move(other.unfinished_);
    other.unfinished_.clear();
    block_ = std::move(other.block_);
    failed_ = std::move(other.failed_);
    done_ = std::exchange(other.done_, true);
  }
  return *this;
}

Writer::~Writer() { abandon(); }

void Writer::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!unfinished_.empty()) ::unlink(unfinished_.c_str());
  unfinished_.clear();
  block_.clear();
  done_ = true;
}

Status Writer::flush_block() {
  if (!block_.empty() && !write_all(fd_, block_.data(), block_.size())) {
    failed_ = Status::system_error(path_, NO_PAIR, errno, WRITE_FAILED);
    abandon();
    return failed_;
  }
  block_.clear();
  return Status();
}

// Appends the label record and the data record; the data words are in host order, text
// in reading order, as a record buffer holds them.
Status Writer::put_pair(const Label& label, std::span<const Word> data) {
  if (data.size() > UINT32_MAX / 8) return Status::argument_error(path_, NO_PAIR, TOO_LARGE);
  const bool text = value_kind(label) == ValueKind::text;
  auto put_record = [this](std::span<const Word> words, auto is_char) -> Status {
    unsigned char marker[4];
    store_be32(marker, static_cast<std::uint32_t>(words.size() * 8));
    block_.insert(block_.end(), marker, marker + 4);
    std::size_t k = 0;
    while (k < words.size()) {
      if (block_.size() + 8 > BLOCK_BYTES)
        if (Status s = flush_block(); !s) return s;
      const std::size_t take = std::min(words.size() - k, (BLOCK_BYTES - block_.size()) / 8);
      const std::size_t at = block_.size();
      block_.resize(at + take * 8);
      for (std::size_t j = 0; j < take; ++j) {
        Word w = words[k + j];
        if (!is_char(k + j)) {
          if constexpr (std::endian::native == std::endian::little)
            w = std::bit_cast<Word>(__builtin_bswap64(std::bit_cast<std::uint64_t>(w)));
        }
        std::memcpy(block_.data() + at + j * 8, &w, 8);
      }
      k += take;
    }
    block_.insert(block_.end(), marker, marker + 4);
    if (block_.size() >= BLOCK_BYTES) return flush_block();
    return Status();
  };
  if (Status s = put_record(label.words, [](std::size_t j) { return j == KIND_WORD || j == NAME_WORD; }); !s) return s;
  return put_record(data, [text](std::size_t) { return text; });
}

Status Writer::write(const Label& label, std::span<const double> values) {
  if (done_) return failed_.ok() ? Status::argument_error(path_, NO_PAIR, FINISHED) : failed_;
  if (label.density() < -MAX_WRITTEN_DENSITY || label.density() > MAX_WRITTEN_DENSITY)
    return Status::argument_error(path_, NO_PAIR, BAD_DENSITY);
  Word count = 0;
  if (!count_of(label, count)) return Status::argument_error(path_, NO_PAIR, TOO_MANY_VALUES);
  if (static_cast<std::size_t>(count) != values.size()) return Status::argument_error(path_, NO_PAIR, COUNT_DIFFERS);
  // The buffer recpk2 packs into: room for the packed words at the label's density (text
  // may be lowered to 1, never needing more).
  Word stored = 0;
  if (!data_words(label.kind(), count, std::abs(label.density()), stored))
    return Status::argument_error(path_, NO_PAIR, TOO_MANY_VALUES);
  std::vector<Word> IBUF(LABEL_WORDS + static_cast<std::size_t>(std::max(stored, count)), 0);
  std::copy(label.words.begin(), label.words.end(), IBUF.begin());
  std::vector<double> field(values.begin(), values.end());  // quantised in place at 2 to 4
  if (!pack_field(IBUF, static_cast<Word>(IBUF.size()) - LABEL_WORDS, field))
    return Status::argument_error(path_, NO_PAIR, TOO_MANY_VALUES);
  // What recput writes: the data words the packed label measures.
  Word LEN = 0, NWDS = 0, NPACK = 0;
  lblchk(LEN, NWDS, NPACK, std::span<const Word>(IBUF.data(), LABEL_WORDS));
  const Word length = std::max<Word>(LEN - label_length(), 0);
  Label written;
  std::copy_n(IBUF.begin(), LABEL_WORDS, written.words.begin());
  return put_pair(written, std::span<const Word>(IBUF.data() + LABEL_WORDS, static_cast<std::size_t>(length)));
}

Status Writer::write_complex(const Label& label, std::span<const std::complex<double>> values) {
  if (value_kind(label) != ValueKind::complex) return Status::argument_error(path_, NO_PAIR, NOT_COMPLEX);
  // std::complex<double> is laid out as double[2], real part first.
  return write(label, std::span<const double>(reinterpret_cast<const double*>(values.data()), 2 * values.size()));
}

Status Writer::write_text(const Label& label, std::string_view text) {
  if (value_kind(label) != ValueKind::text || label.density() < -1 || label.density() > 1)
    return Status::argument_error(path_, NO_PAIR, NOT_TEXT);
  Word count = 0;
  if (!count_of(label, count)) return Status::argument_error(path_, NO_PAIR, TOO_MANY_VALUES);
  const auto words = static_cast<std::size_t>(count);
  if (text.size() > words * 8) return Status::argument_error(path_, NO_PAIR, TEXT_TOO_LONG);
  std::vector<Word> data(words);
  std::string padded(text);
  padded.resize(words * 8, ' ');
  std::memcpy(data.data(), padded.data(), padded.size());
  return write_words(label, data);
}

Status Writer::write_words(const Label& label, std::span<const Word> words) {
  if (done_) return failed_.ok() ? Status::argument_error(path_, NO_PAIR, FINISHED) : failed_;
  if (label.density() < -MAX_DENSITY || label.density() > MAX_DENSITY)
    return Status::argument_error(path_, NO_PAIR, BAD_DENSITY);
  Word LEN = 0, NWDS = 0, NPACK = 0;
  lblchk(LEN, NWDS, NPACK, label.words);
  if (LEN == OVERSIZE) return Status::argument_error(path_, NO_PAIR, TOO_MANY_VALUES);
  const Word length = std::max<Word>(LEN - label_length(), 0);
  if (static_cast<std::size_t>(length) != words.size()) return Status::argument_error(path_, NO_PAIR, WORDS_DIFFER);
  return put_pair(label, words);
}

Status Writer::commit() {
  if (done_) return failed_.ok() ? Status::argument_error(path_, NO_PAIR, FINISHED) : failed_;
  if (Status s = flush_block(); !s) return s;
  auto fail = [this](const char* reason) {
    failed_ = Status::system_error(path_, NO_PAIR, errno, reason);
    abandon();
    return failed_;
  };
  if (::fsync(fd_) != 0) return fail(SYNC_FAILED);
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail(CLOSE_FAILED);
  if (::rename(unfinished_.c_str(), target_.c_str()) != 0) return fail(MOVE_FAILED);
  unfinished_.clear();
  // The move reaches the disk with its directory.
  const std::size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  done_ = true;
  return Status();
}

}  // namespace korvan::recfile
