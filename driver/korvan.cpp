// korvan: the running time sum of a record file holding a time series of one variable.
#include "driver/run.h"
#include "platform/process.h"

// The signals of a batch scheduler end the program cleanly; the in-process harnesses that
// call run_korvan keep their own handlers.
int main(int argc, char** argv) {
  korvan::catch_termination_signals();
  korvan::run_korvan(argc, argv);
}
