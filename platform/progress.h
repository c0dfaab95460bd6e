// The progress line and the closing summary of a long run, on standard error: where the run is
// (the part of the input done, MB/s, the time left) and, after a normal end, what it did
// (sets, values, bytes, seconds, rate and peak memory).
//
// On a terminal the one progress line is redrawn in place at most 4 times a second and
// erased before any listing line is written and at the end; with the setting "1" a plain line
// goes out every 5 seconds instead (for batch logs, standard error a file or a pipe). The
// listing, standard output and every file written are the same with it or without it.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvan {

enum class ProgressMode { off, terminal, log };

// The mode for the setting `value` (KORVAN_PROGRESS; null when unset): unset, a terminal on
// standard error; "0" off; "1" on, a terminal or not. False for any other value.
bool progress_mode(const char* value, ProgressMode& mode);
// What a refusal of another KORVAN_PROGRESS value tells the user to give instead.
inline constexpr const char* PROGRESS_SETTING_ADVICE =
    "give 0 (no progress line) or 1 (a progress line, also where standard error is not a terminal)";

class Progress {
 public:
  // `tool` begins every line; `total` is the input's size in bytes (0: unknown).
  Progress(ProgressMode mode, std::string tool, std::string_view input, std::uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The input is read up to byte `done`: redraws the line when its time has come. Cheap when
  // it has not (one clock reading every few calls).
  void advance(std::uint64_t done);
  // Erases the line from the terminal, if shown (before other output reaches it).
  void erase();
  // The closing line after a normal end; the progress line erased first.
  void finish(std::uint64_t sets, std::uint64_t values, std::uint64_t bytes);
  bool on() const { return mode_ != ProgressMode::off; }

 private:
  using Clock = std::chrono::steady_clock;
  void draw(std::uint64_t done, Clock::time_point now);

  ProgressMode mode_;
  std::string tool_, input_;
  std::uint64_t total_;
  Clock::time_point start_, next_;
  unsigned calls_ = 0;
  bool shown_ = false;
};

// Erases the progress line of the run, if one is shown: called by the unit layer before a
// listing line is written.
void erase_progress_line();

// The peak resident memory of this process and of its waited-for children, in bytes.
std::uint64_t peak_memory_bytes();

}  // namespace korvan
