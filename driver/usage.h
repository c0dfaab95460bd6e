// korvan's answers to --help, -h and --version given as the only argument: usage or version
// on standard output and exit status 0, before any unit is bound or file created.
#pragma once

namespace korvan {

// Returns only when the command line is not one of these requests.
void answer_usage_request(int argc, char** argv);

}  // namespace korvan
