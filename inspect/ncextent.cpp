// The extent a classic-form netCDF header declares (ncextent.h).
#include "inspect/ncextent.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace korvan::inspect {
namespace {

constexpr std::uint32_t TAG_DIMENSION = 0x0A, TAG_VARIABLE = 0x0B, TAG_ATTRIBUTE = 0x0C;
constexpr std::uint64_t MAX_DIMS_PER_VAR = 1024;  // the library's own limit is lower

// The header read forward from the file, in blocks; any failure (a short read, a count
// larger than the bytes left could hold) stops it for good.
class Header {
 public:
  Header(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  bool ok() const { return ok_; }
  std::uint64_t word(bool wide) { return wide ? take(8) : take(4); }
  // Skips n bytes and the padding to 4 after them.
  void skip_padded(std::uint64_t n) {
    const std::uint64_t padded = n + (4 - n % 4) % 4;
    if (padded < n || padded > size_ - at_) fail();
    if (ok_) at_ += padded;
  }
  // A count of items of at least `each` bytes, checked against the bytes left.
  std::uint64_t count(bool wide, std::uint64_t each) {
    const std::uint64_t n = word(wide);
    if (ok_ && n > (size_ - at_) / each) fail();
    return ok_ ? n : 0;
  }
  void fail() { ok_ = false; }

 private:
  std::uint64_t take(int n) {
    if (!ok_ || size_ - at_ < static_cast<std::uint64_t>(n) || !fill(static_cast<std::size_t>(n))) {
      fail();
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | buf_[static_cast<std::size_t>(at_ - start_) + static_cast<std::size_t>(i)];
    at_ += static_cast<std::uint64_t>(n);
    return v;
  }
  // Makes bytes at_ .. at_ + n of the file present in buf_.
  bool fill(std::size_t n) {
    if (at_ >= start_ && at_ + n <= start_ + have_) return true;
    buf_.resize(65536);
    start_ = at_;
    have_ = 0;
    while (have_ < n) {
      const ssize_t got = ::pread(fd_, buf_.data() + have_, buf_.size() - have_, static_cast<off_t>(start_ + have_));
      if (got <= 0) return false;
      have_ += static_cast<std::uint64_t>(got);
    }
    return true;
  }
  int fd_;
  std::uint64_t size_, at_ = 0, start_ = 0, have_ = 0;
  std::vector<unsigned char> buf_;
  bool ok_ = true;
};

// The size of one value of netCDF type `type`, 0 for none.
std::uint64_t type_size(std::uint64_t type) {
  switch (type) {
    case 1:
    case 2:
    case 7: return 1;  // byte, char, unsigned byte
    case 3:
    case 8: return 2;  // short, unsigned short
    case 4:
    case 5:
    case 9: return 4;  // int, float, unsigned int
    case 6:
    case 10:
    case 11: return 8;  // double, 64-bit integers
    default: return 0;
  }
}

// a * b and a + b, false when they overflow.
bool times(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  if (a != 0 && b > UINT64_MAX / a) return false;
  out = a * b;
  return true;
}
bool plus(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  out = a + b;
  return out >= a;
}

// Passes over an attribute list (ABSENT, or its tag, count and attributes).
void skip_attributes(Header& h, bool wide) {
  const std::uint64_t tag = h.word(false);
  const std::uint64_t n = h.count(wide, 12);
  if (tag != TAG_ATTRIBUTE && !(tag == 0 && n == 0)) h.fail();
  for (std::uint64_t k = 0; k < n && h.ok(); ++k) {
    h.skip_padded(h.count(wide, 1));  // the name
    const std::uint64_t size = type_size(h.word(false));
    const std::uint64_t values = h.count(wide, 1);
    std::uint64_t bytes = 0;
    if (size == 0 || !times(values, size, bytes)) h.fail();
    h.skip_padded(bytes);
  }
}

struct Variable {
  bool record = false;
  std::uint64_t bytes = 0;  // of the whole fixed variable, or of one record's slice
  std::uint64_t begin = 0;
};

}  // namespace

NcExtent classic_extent(int fd, std::uint64_t size) {
  Header h(fd, size);
  const std::uint64_t magic = h.word(false);
  const std::uint64_t version = magic & 0xFF;
  if (!h.ok() || (magic >> 8) != 0x434446 || (version != 1 && version != 2 && version != 5)) return {};
  const bool wide = version == 5;  // counts and sizes of 8 bytes
  const bool far = version != 1;   // first bytes of 8 bytes
  const std::uint64_t numrecs = h.word(wide);
  const bool streaming = numrecs == (wide ? UINT64_MAX : 0xFFFFFFFFu);

  // The dimensions: their lengths, 0 for the record dimension.
  std::uint64_t tag = h.word(false);
  std::uint64_t ndims = h.count(wide, 8);
  if (tag != TAG_DIMENSION && !(tag == 0 && ndims == 0)) return {};
  std::vector<std::uint64_t> dims;
  for (std::uint64_t k = 0; k < ndims && h.ok(); ++k) {
    h.skip_padded(h.count(wide, 1));
    dims.push_back(h.word(wide));
  }
  skip_attributes(h, wide);

  tag = h.word(false);
  const std::uint64_t nvars = h.count(wide, 16);
  if (!h.ok() || (tag != TAG_VARIABLE && !(tag == 0 && nvars == 0))) return {};
  std::vector<Variable> vars;
  std::uint64_t recsize = 0;
  std::size_t record_vars = 0;
  for (std::uint64_t k = 0; k < nvars && h.ok(); ++k) {
    h.skip_padded(h.count(wide, 1));
    const std::uint64_t rank = h.count(wide, 4);
    if (rank > MAX_DIMS_PER_VAR) return {};
    Variable v;
    std::uint64_t values = 1;
    for (std::uint64_t d = 0; d < rank && h.ok(); ++d) {
      const std::uint64_t id = h.word(wide);
      if (id >= dims.size()) return {};
      if (dims[id] == 0) {
        if (d != 0) return {};  // the record dimension comes first or not at all
        v.record = true;
      } else if (!times(values, dims[id], values)) {
        return {};
      }
    }
    skip_attributes(h, wide);
    const std::uint64_t each = type_size(h.word(false));
    h.word(wide);  // the size the header states, which cannot hold a large one: computed instead
    v.begin = h.word(far);
    if (!h.ok() || each == 0 || !times(values, each, v.bytes)) return {};
    if (v.record) {
      std::uint64_t padded = v.bytes + (4 - v.bytes % 4) % 4;
      if (padded < v.bytes || !plus(recsize, padded, recsize)) return {};
      ++record_vars;
    }
    vars.push_back(v);
  }
  if (!h.ok()) return {};
  if (record_vars == 1)
    for (const Variable& v : vars)
      if (v.record) recsize = v.bytes;
  NcExtent e{true, 0};
  for (const Variable& v : vars) {
    std::uint64_t end = 0;
    if (v.record) {
      if (streaming || numrecs == 0) continue;
      std::uint64_t before = 0;  // the records before the last one
      if (!times(numrecs - 1, recsize, before) || !plus(v.begin, before, end) || !plus(end, v.bytes, end)) return {};
    } else if (!plus(v.begin, v.bytes, end)) {
      return {};
    }
    if (v.bytes > 0 && end > e.bytes) e.bytes = end;
  }
  return e;
}

std::string cut_classic_file(const std::string& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const NcExtent e = classic_extent(fd, size);
  ::close(fd);
  if (!e.known || e.bytes <= size) return {};
  return "the file is cut: the data its header declares needs " + std::to_string(e.bytes) + " bytes, the file has " +
         std::to_string(size);
}

}  // namespace korvan::inspect
