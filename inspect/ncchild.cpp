// The reading child of the netCDF tools: limits, frames and how its end is told.
#include "inspect/ncchild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/process.h"

// The sanitizers reserve terabytes of address space for their shadow memory: under them the
// address-space limit is left out (the CPU-time limit stays).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVAN_NO_AS_LIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define KORVAN_NO_AS_LIMIT 1
#endif
#endif

namespace korvan::inspect {

bool FrameWriter::put(char tag, std::string_view bytes) {
  char head[9];
  head[0] = tag;
  const std::uint64_t n = bytes.size();
  std::memcpy(head + 1, &n, sizeof n);
  for (std::string_view part : {std::string_view(head, sizeof head), bytes}) {
    while (!part.empty()) {
      const ssize_t w = ::write(fd_, part.data(), part.size());
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      part.remove_prefix(static_cast<std::size_t>(w));
    }
  }
  return true;
}

bool FrameReader::read_all(void* to, std::size_t n) {
  char* p = static_cast<char*>(to);
  while (n > 0) {
    const ssize_t r = ::read(fd_, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

bool FrameReader::get(char& tag, std::string& bytes) {
  char head[9];
  if (!read_all(head, sizeof head)) return false;
  tag = head[0];
  std::uint64_t n = 0;
  std::memcpy(&n, head + 1, sizeof n);
  if (n > most_) return false;
  bytes.resize(static_cast<std::size_t>(n));
  return read_all(bytes.data(), bytes.size());
}

Packer& Packer::raw(const void* p, std::size_t n) {
  bytes_.append(static_cast<const char*>(p), n);
  return *this;
}

bool Unpacker::raw(void* p, std::size_t n) {
  if (rest_.size() < n) return false;
  std::memcpy(p, rest_.data(), n);
  rest_.remove_prefix(n);
  return true;
}

bool Unpacker::text(std::string& s) {
  std::uint64_t n = 0;
  if (!u64(n) || n > rest_.size()) return false;
  s.assign(rest_.data(), static_cast<std::size_t>(n));
  rest_.remove_prefix(static_cast<std::size_t>(n));
  return true;
}

namespace {

void lower_limit(int resource, std::uint64_t soft, std::uint64_t hard) {
  struct rlimit now;
  if (getrlimit(resource, &now) != 0) return;
  const auto cap = [&](std::uint64_t v) {
    return now.rlim_max == RLIM_INFINITY || v < now.rlim_max ? static_cast<rlim_t>(v) : now.rlim_max;
  };
  struct rlimit want = {cap(soft), cap(hard)};
  setrlimit(resource, &want);
}

// In the child, before the job: what the parent set up for its own end does not apply here.
void become_reader(const ChildLimits& limits, pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (getppid() != parent) _exit(1);
  // The parent's handlers remove the parent's unfinished files: never from here.
  each_ending_signal([](int sig) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) signal(sig, SIG_DFL);
  });
  signal(SIGXCPU, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // What the libraries or the C library print while failing (a corrupted heap) is not the
  // tool's line: the parent tells the end in one line of its own.
  if (const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
    ::dup2(null, 2);
    ::close(null);
  }
  // A crash leaves no core file beside the user's files.
  lower_limit(RLIMIT_CORE, 0, 0);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#ifndef KORVAN_NO_AS_LIMIT
  if (limits.max_memory_mib) lower_limit(RLIMIT_AS, limits.max_memory_mib << 20, limits.max_memory_mib << 20);
#endif
  // SIGXCPU at the limit, SIGKILL a second later should the library catch that.
  if (limits.max_seconds) lower_limit(RLIMIT_CPU, limits.max_seconds, limits.max_seconds + 1);
  std::set_new_handler([] { _exit(CHILD_OUT_OF_MEMORY); });
}

std::string signal_text(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  const char* text = strsignal(sig);
  return std::string(abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig)) +
         (text ? std::string(", ") + text : std::string());
}

}  // namespace

std::string with_memory_limit(const std::string& error) {
  struct rlimit as;
  if (getrlimit(RLIMIT_AS, &as) != 0 || as.rlim_cur == RLIM_INFINITY) return error;
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return error;
  char line[256];
  unsigned long long peak_kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmPeak: %llu kB", &peak_kib) == 1) break;
  std::fclose(f);
  const unsigned long long limit_kib = as.rlim_cur / 1024;
  if (peak_kib * 10 < limit_kib * 9) return error;  // not within a tenth of the limit
  return "reading it needs more than the " + std::to_string(as.rlim_cur >> 20) + " MiB of memory allowed (" + error +
         "); --max-memory raises the limit";
}

bool memory_limit_enforced() {
#ifdef KORVAN_NO_AS_LIMIT
  return false;
#else
  return true;
#endif
}

bool run_reading_job(const ChildLimits& limits, const char* library, const std::function<int(FrameWriter&)>& job,
    const std::function<bool(FrameReader&, std::string&)>& consume, std::string& error) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) {
    error = std::string("cannot start the reading process: ") + std::strerror(errno);
    return false;
  }
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    error = std::string("cannot start the reading process: ") + std::strerror(errno);
    ::close(p[0]);
    ::close(p[1]);
    return false;
  }
  if (pid == 0) {
    ::close(p[0]);
    become_reader(limits, parent);
    FrameWriter writer(p[1]);
    // _exit: the parent's buffers and files are the parent's to write and close.
    _exit(job(writer));
  }
  ::close(p[1]);
  FrameReader reader(p[0], std::uint64_t{1} << 30);
  std::string why;
  const bool consumed = consume(reader, why);
  const bool refused = !consumed && !why.empty();
  if (refused) kill(pid, SIGKILL);
  ::close(p[0]);
  int status = 0;
  struct rusage usage = {};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const auto cpu = static_cast<std::uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec);
  if (refused) {
    error = why;
    return false;
  }
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    if (sig == SIGXCPU || (sig == SIGKILL && limits.max_seconds && cpu >= limits.max_seconds)) {
      error = "reading it took more than " + std::to_string(limits.max_seconds) + " s of CPU time in " + library +
              " (" + signal_text(sig) + "); --max-seconds raises the limit";
    } else {
      error = std::string(library) + " crashed while reading it (" + signal_text(sig) + ")";
#ifndef KORVAN_NO_AS_LIMIT
      if (limits.max_memory_mib)
        error += ", under a limit of " + std::to_string(limits.max_memory_mib) +
                 " MiB of memory, most likely the cause: --max-memory raises the limit (0: none)";
#endif
    }
    return false;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  if (code == CHILD_OUT_OF_MEMORY) {
    error = "reading it needs more than the " + std::to_string(limits.max_memory_mib) +
            " MiB of memory allowed; --max-memory raises the limit";
    return false;
  }
  if (!consumed || code != 0) {
    error = "the reading process ended early (exit status " + std::to_string(code) + ")";
    return false;
  }
  return true;
}

}  // namespace korvan::inspect
