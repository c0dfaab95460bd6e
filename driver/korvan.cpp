// korvan: the running time sum of a record file holding a time series of one variable.
#include "driver/run.h"

int main(int argc, char** argv) { korvan::run_korvan(argc, argv); }
