// chkfldr PATH FILE: the directory probe command of job control. When PATH names a
// directory, writes FILE holding PATH on its first line; otherwise creates no file.
// Exit status: 0 for a directory, 1 otherwise, 2 for a wrong call or a failed write.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "inspect/cli.h"

namespace {

constexpr const char* HELP =
    "usage: chkfldr PATH FILE\n"
    "When PATH names a directory, writes FILE holding PATH on its first line; otherwise\n"
    "creates no file. Exit status 0 for a directory, 1 otherwise, 2 for a wrong command line\n"
    "or a failed write. The manual page: man chkfldr.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
    return korvan::inspect::print_help(HELP);
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return korvan::inspect::print_version("chkfldr");
  if (argc != 3) return korvan::inspect::usage_error("chkfldr", "PATH and FILE are needed");
  struct stat st;
  if (::stat(argv[1], &st) != 0 || !S_ISDIR(st.st_mode)) return 1;
  std::FILE* f = std::fopen(argv[2], "w");
  if (!f) return 2;
  const bool ok = std::fputs(argv[1], f) >= 0 && std::fputc('\n', f) != EOF;
  return std::fclose(f) == 0 && ok ? 0 : 2;
}
