// Reading a file through a library that a damaged or hostile file can crash or send into an
// endless loop (netCDF, HDF5): the reading runs in a forked child under an address-space and
// a CPU-time limit, and sends its results back through a pipe as frames, so that whatever
// happens inside the library the tool ends with one line and its own exit status.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace korvan::inspect {

// The defaults of --max-memory (MiB of address space) and --max-seconds (of CPU time); 0 in
// either lifts that limit. The CPU time grows with the input: a small file cannot hold a
// processor for minutes, a large one gets a second per megabyte read.
constexpr std::uint64_t DEFAULT_MAX_MEMORY_MIB = 2048;
constexpr std::uint64_t DEFAULT_MAX_SECONDS = 600;
constexpr std::uint64_t BASE_SECONDS = 5;
inline std::uint64_t default_max_seconds(std::uint64_t input_bytes) {
  return BASE_SECONDS + (input_bytes + 999999) / 1000000;
}

// In the child: `error` as the tool tells it, or, when the library failed with its address
// space near the limit (a failed allocation it reports as its own error), that limit named
// with the option that raises it.
std::string with_memory_limit(const std::string& error);

struct ChildLimits {
  std::uint64_t max_memory_mib = DEFAULT_MAX_MEMORY_MIB;
  std::uint64_t max_seconds = DEFAULT_MAX_SECONDS;
};

// The child's end of the pipe. A frame is a tag, a 64-bit length and that many bytes.
class FrameWriter {
 public:
  explicit FrameWriter(int fd) : fd_(fd) {}
  // False when the parent has stopped reading.
  bool put(char tag, std::string_view bytes = {});

 private:
  int fd_;
};

// The parent's end. get() is false at the end of the pipe or on a frame above `most_bytes`.
class FrameReader {
 public:
  explicit FrameReader(int fd, std::uint64_t most_bytes) : fd_(fd), most_(most_bytes) {}
  bool get(char& tag, std::string& bytes);

 private:
  bool read_all(void* to, std::size_t n);
  int fd_;
  std::uint64_t most_;
};

// Values packed into a frame and taken out again in the same order (same host both ends).
class Packer {
 public:
  Packer& u64(std::uint64_t v) { return raw(&v, sizeof v); }
  Packer& i64(std::int64_t v) { return raw(&v, sizeof v); }
  Packer& text(std::string_view s) { return u64(s.size()).raw(s.data(), s.size()); }
  Packer& raw(const void* p, std::size_t n);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

class Unpacker {
 public:
  explicit Unpacker(std::string_view bytes) : rest_(bytes) {}
  bool u64(std::uint64_t& v) { return raw(&v, sizeof v); }
  bool i64(std::int64_t& v) { return raw(&v, sizeof v); }
  bool text(std::string& s);
  bool raw(void* p, std::size_t n);
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// False in a build under a sanitizer, whose shadow memory needs an unlimited address space:
// there only the CPU time is limited.
bool memory_limit_enforced();

// The child's exit status when an allocation of the C++ library fails inside the job.
constexpr int CHILD_OUT_OF_MEMORY = 3;

// Runs job(writer) in a forked child under `limits` (no core file, killed when the parent
// ends, the ending signals at their default action); the job's result is the child's exit
// status. consume(reader, error) runs meanwhile in the parent on what the job sends; it
// returns true once it has all it needs, or false with the reason in `error` (the child is
// then killed), or false with an empty `error` when the frames stopped early. The result is
// true when consume and the child both succeeded; otherwise `error` tells why in the terms
// of `library` ("the netCDF library"): a crash by a signal, the CPU time or the memory
// used up, or consume's own reason. `error` names no file.
bool run_reading_job(const ChildLimits& limits, const char* library, const std::function<int(FrameWriter&)>& job,
    const std::function<bool(FrameReader&, std::string&)>& consume, std::string& error);

}  // namespace korvan::inspect
