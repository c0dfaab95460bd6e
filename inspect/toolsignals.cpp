// The ending-signal handler of the netCDF tools.
#include "inspect/toolsignals.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/process.h"
#include "platform/units.h"

namespace korvan::inspect {
namespace {

// Paths to remove, in fixed storage for the handler; live set once complete.
constexpr int SLOTS = 4;
char g_paths[SLOTS][PATH_MAX];
volatile sig_atomic_t g_live[SLOTS];

void on_ending_signal(int sig) {
  for (int k = 0; k < SLOTS; ++k)
    if (g_live[k]) ::unlink(g_paths[k]);
  end_by_signal(sig);  // which removes the new files of the units and of every Replacement
}

// The ending signals held while a slot is filled, so the handler sees it whole or not at all.
class HoldSignals {
 public:
  HoldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ENDING_SIGNALS) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~HoldSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  HoldSignals(const HoldSignals&) = delete;
  HoldSignals& operator=(const HoldSignals&) = delete;

 private:
  sigset_t old_;
};

}  // namespace

RemovedOnSignal::RemovedOnSignal(const std::string& path) {
  if (path.size() >= PATH_MAX) return;
  HoldSignals hold;
  for (int k = 0; k < SLOTS; ++k)
    if (!g_live[k]) {
      std::memcpy(g_paths[k], path.c_str(), path.size() + 1);
      g_live[k] = 1;
      slot_ = k;
      return;
    }
}

void RemovedOnSignal::keep() {
  if (slot_ >= 0) g_live[slot_] = 0;
  slot_ = -1;
}

void catch_tool_signals() {
  catch_termination_signals();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_ending_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : ENDING_SIGNALS) sigaddset(&action.sa_mask, sig);
  for (int sig : ENDING_SIGNALS) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &action, nullptr);
  }
}

void take_sync_setting() {
  const char* text = std::getenv("KORVAN_SYNC");
  set_sync_before_move(text == nullptr || std::string_view(text) != "0");
}

}  // namespace korvan::inspect
