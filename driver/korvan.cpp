// korvan: the running time sum of a record file holding a time series of one variable.
#include "driver/run.h"
#include "driver/usage.h"
#include "platform/process.h"
#include "termination/ending.h"

// --help and --version answer, and an option korvan does not have is refused, before anything
// is opened. The signals of a batch scheduler end the program cleanly; the in-process harnesses
// that call run_korvan keep their own handlers.
int main(int argc, char** argv) {
  korvan::answer_usage_request(argc, argv);
  korvan::refuse_option_arguments(argc, argv);
  korvan::catch_termination_signals();
  korvan::run_korvan(argc, argv);
}
