// korvan: the running time sum of a record file holding a time series of one variable.
#include "driver/run.h"
#include "driver/usage.h"

int main(int argc, char** argv) {
  korvan::answer_usage_request(argc, argv);
  korvan::run_korvan(argc, argv);
}
