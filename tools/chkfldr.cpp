// chkfldr PATH FILE: the directory probe command of job control. When PATH names a
// directory, writes FILE holding PATH on its first line; otherwise creates no file.
// Exit status: 0 for a directory, 1 otherwise, 2 for a wrong call or a failed write.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: chkfldr PATH FILE\n", stderr);
    return 2;
  }
  struct stat st;
  if (::stat(argv[1], &st) != 0 || !S_ISDIR(st.st_mode)) return 1;
  std::FILE* f = std::fopen(argv[2], "w");
  if (!f) return 2;
  const bool ok = std::fputs(argv[1], f) >= 0 && std::fputc('\n', f) != EOF;
  return std::fclose(f) == 0 && ok ? 0 : 2;
}
