// xit: the status banner and the end of a run.
#include "driver/xit.h"
