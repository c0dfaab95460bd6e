// korvan's run as a function: the executable's main, the fuzz target and the tests call it.
#pragma once

namespace korvan {

// One whole run of korvan on the files named in argv (input, output, listing). Every run
// ends in xit "KORVAN"; it never returns.
[[noreturn]] void run_korvan(int argc, char** argv);

}  // namespace korvan
