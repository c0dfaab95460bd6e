// Command-line habits shared by the tools: "--opt=value" as well as "--opt value", --help and
// --version on standard output with exit status 0, errors on standard error with a hint.
#pragma once
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/listing.h"

#ifndef KORVAN_VERSION
#define KORVAN_VERSION "1.0"
#endif

namespace korvan::inspect {

// The arguments after the program name, each "--opt=value" split into "--opt" and "value";
// everything after "--" is kept as it is.
inline std::vector<std::string> split_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--") options = false;
    const auto eq = a.find('=');
    if (options && a.size() > 2 && a[0] == '-' && a[1] == '-' && eq != std::string::npos) {
      args.push_back(a.substr(0, eq));
      args.push_back(a.substr(eq + 1));
    } else {
      args.push_back(a);
    }
  }
  return args;
}

// The split arguments, read one at a time; value() takes the next one as an option's value.
class Arguments {
 public:
  Arguments(int argc, char** argv) : args_(split_arguments(argc, argv)) {}
  bool next(std::string& arg) { return take(arg); }
  bool value(std::string& out) { return take(out); }

 private:
  bool take(std::string& out) {
    if (at_ >= args_.size()) return false;
    out = args_[at_++];
    return true;
  }
  std::vector<std::string> args_;
  std::size_t at_ = 0;
};

// A wrong command line: the reason and where the usage is, on standard error; status 2.
inline int usage_error(const char* tool, const std::string& why) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for the usage.\n", tool, why.c_str(), tool);
  return 2;
}

// An option's value refused, echoed: "--density: abc is not a whole number from -32 to 32"
// (`given` false: "--density needs a value"). Control bytes of the value are shown escaped.
inline int value_error(
    const char* tool, const std::string& option, bool given, const std::string& value, const std::string& is_not) {
  return usage_error(tool, given ? option + ": " + printable(value) + " is not " + is_not : option + " needs a value");
}

// An argument "-" names a file of that name, never standard input or output: one that does
// not exist is refused, as korvan refuses it.
inline bool lone_dash_without_file(const std::string& arg) {
  struct stat st;
  return arg == "-" && ::lstat(arg.c_str(), &st) != 0;
}

// --help or --version: the text on standard output, status 0 (1 when it cannot be written).
inline int print_help(const char* text) { return std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1; }
inline int print_version(const char* tool) {
  return std::printf("%s (korvan) %s\n", tool, KORVAN_VERSION) > 0 && std::fflush(stdout) == 0 ? 0 : 1;
}

// A failed allocation ends the tool with a line and exit status 1, never with an abort.
inline const char* TOOL_NAME = "korvan";
inline void exit_on_allocation_failure(const char* tool) {
  TOOL_NAME = tool;
  std::set_new_handler([] {
    std::fprintf(stderr, "%s: out of memory\n", TOOL_NAME);
    std::_Exit(1);
  });
}

}  // namespace korvan::inspect
