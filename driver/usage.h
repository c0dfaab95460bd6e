// korvan's answers to --help, -h and --version given as the only argument: usage or version
// on standard output and exit status 0, before any unit is bound or file created.
#pragma once

namespace korvan {

// Returns only when the command line is not one of these requests.
void answer_usage_request(int argc, char** argv);

// An argument that begins with "-" and names no existing file is an option korvan does not
// have (`korvan -O in out`, `--bogus`): one line naming it and the usage hint on standard
// error, exit status 2, before any unit is bound or file created. Returns otherwise.
void refuse_option_arguments(int argc, char** argv);

}  // namespace korvan
