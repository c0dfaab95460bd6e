// The progress line and the closing summary (progress.h).
#include "platform/progress.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "platform/listing.h"

namespace korvan {
namespace {

constexpr auto TERMINAL_EVERY = std::chrono::milliseconds(250);  // at most 4 redraws a second
constexpr auto LOG_EVERY = std::chrono::seconds(5);
constexpr unsigned CALLS_PER_CLOCK = 16;  // advances between two clock readings
constexpr std::string_view ERASE = "\r\x1b[K";

std::atomic<Progress*> g_shown{nullptr};  // the progress whose line is on the terminal

// Writes straight to standard error, unbuffered. Any failure but an interruption drops the rest of
// the text silently, so a closed standard error does not stop the run.
void put(std::string_view text) {
  while (!text.empty()) {
    const ssize_t w = ::write(2, text.data(), text.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(w));
  }
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// "3 s", "4 min 10 s", "2 h 5 min".
std::string duration(double seconds) {
  // Rounded before the units are chosen, so 59.7 seconds reads "1 min 0 s" and not "60 s".
  const long long s = std::llround(seconds);
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

}  // namespace

// An empty value counts as set and is refused like any other unknown one; mode is then left as it
// was.
bool progress_mode(const char* value, ProgressMode& mode) {
  if (value == nullptr) {
    mode = ::isatty(2) ? ProgressMode::terminal : ProgressMode::off;
    return true;
  }
  const std::string_view v = value;
  if (v == "0")
    mode = ProgressMode::off;
  else if (v == "1")
    mode = ::isatty(2) ? ProgressMode::terminal : ProgressMode::log;
  else
    return false;
  return true;
}

Progress::Progress(ProgressMode mode, std::string tool, std::string_view input, std::uint64_t total)
    : mode_(mode),
      tool_(std::move(tool)),
      input_(printable(input)),
      total_(total),
      start_(Clock::now()),
      next_(start_) {}

Progress::~Progress() { erase(); }

void Progress::advance(std::uint64_t done) {
  // The counter lets calls 1, 17, 33 and so on through to the clock. As 16 divides the range of
  // unsigned, the pattern survives a wrap.
  if (mode_ == ProgressMode::off || ++calls_ % CALLS_PER_CLOCK != 1) return;
  const Clock::time_point now = Clock::now();
  if (now < next_) return;
  // Counted from now, not from the missed time, so a long gap between calls is not followed by a
  // burst of redraws.
  next_ = now + (mode_ == ProgressMode::terminal ? TERMINAL_EVERY : LOG_EVERY);
  draw(done, now);
}

void Progress::draw(std::uint64_t done, Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // Capped at 1 in case done passes total_. With an unknown total it stays 0, which leaves out
  // both the percentage and the time left.
  const double part = total_ ? std::min(1.0, static_cast<double>(done) / static_cast<double>(total_)) : 0.0;
  std::string line = tool_ + ": " + (total_ ? fixed(100.0 * part, 0) + "% of " : "") + input_;
  if (seconds >= 0.1) {  // a rate and a time left only once there is something to go by
    line += ", " + fixed(static_cast<double>(done) / 1e6 / seconds, 0) + " MB/s";
    // Assumes the rate so far holds: a quarter done after 30 s gives 30 * 0.75 / 0.25 = 90, shown
    // as "1 min 30 s left".
    if (part > 0 && part < 1) line += ", " + duration(seconds * (1 - part) / part) + " left";
  }
  if (mode_ == ProgressMode::terminal) {
    put(std::string(ERASE) + line);
    shown_ = true;
    g_shown.store(this);
  } else {
    put(line + "\n");
  }
}

void Progress::erase() {
  if (!shown_) return;
  shown_ = false;
  Progress* self = this;
  // Clears the pointer only if it still names this object, so a progress shown later keeps its
  // place.
  g_shown.compare_exchange_strong(self, nullptr);
  put(ERASE);
}

void Progress::finish(std::uint64_t sets, std::uint64_t values, std::uint64_t bytes) {
  if (mode_ == ProgressMode::off) return;
  erase();
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  const double rate = seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
  put(tool_ + ": " + std::to_string(sets) + " sets, " + std::to_string(values) + " values, " + std::to_string(bytes) +
      " bytes in " + fixed(seconds, 2) + " s, " + fixed(rate, 0) + " MB/s, peak memory " +
      std::to_string((peak_memory_bytes() + 500000) / 1000000) + " MB\n");
  // With the mode off, a later advance or finish prints nothing.
  mode_ = ProgressMode::off;
}

// The pointer cannot outlast its object, since the destructor erases the line and so clears it.
void erase_progress_line() {
  if (Progress* p = g_shown.load()) p->erase();
}

std::uint64_t peak_memory_bytes() {
  struct rusage self {
  }, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  // Linux gives ru_maxrss in units of 1024 bytes. The result is the larger of the two peaks, not
  // their sum.
  return static_cast<std::uint64_t>(std::max(self.ru_maxrss, children.ru_maxrss)) * 1024;
}

}  // namespace korvan
