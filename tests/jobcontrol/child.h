// Runs a piece of job control in a child process, the way a program of the family runs it:
// its own working directory, its own argument list, standard output and standard error
// captured, and the exit status as a shell reports it. jclpnt ends runs through xit, so
// the routines are exercised in a child that the test survives.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/testkit.h"
#include "termination/ending.h"

namespace korvan::testkit {

struct ChildResult {
  int exit_status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> out_lines() const {
    std::vector<std::string> lines;
    std::stringstream ss(out);
    std::string line;
    while (std::getline(ss, line)) lines.push_back(line);
    return lines;
  }
};

// `body` runs in the child with `args` (argument 0 first) as the process's argument list
// and `cwd` as its working directory; a body that returns ends the child through stop_run(0).
template <class Body>
ChildResult in_child(const std::string& cwd, const std::vector<std::string>& args, Body body) {
  TempDir io;
  const std::string out_path = io.file("out"), err_path = io.file("err");
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    static std::vector<std::string> store;
    static std::vector<char*> argv;
    store = args;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    set_arguments(static_cast<int>(store.size()), argv.data());
    body();
    stop_run(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ChildResult r;
  if (WIFEXITED(status))
    r.exit_status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    r.exit_status = 128 + WTERMSIG(status);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

}  // namespace korvan::testkit
