// Helpers shared by the frame's tests: private temp directories, running a
// check in a forked child (for process-wide state such as the mutex counter
// or the current directory), and reading files.
#pragma once
#include "testdir.h"
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace frametest {

using TempDir = vexkmtest::TempDir;

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream os;
  os << in.rdbuf();
  return os.str();
}

inline std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs body in a forked child and returns its exit status: body's result,
// or 255 + signal when the child died of one. The child leaves with _exit so
// that nothing of the parent's state is torn down twice; pass exitNormally to
// run the static destructors (unload) instead.
inline int runInChild(const std::function<int()>& body, bool exitNormally = false) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int rc = body();
    if (exitNormally) std::exit(rc);
    std::fflush(nullptr);
    _exit(rc);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 255 + WTERMSIG(status);
  return -1;
}

}  // namespace frametest
