// Helpers shared by the frame's tests: private temp directories, running a
// check in a forked child (for process-wide state such as the mutex counter
// or the current directory), and reading files.
#pragma once
#include "testdir.h"
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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

// What runInChildWithAlarm returns when the alarm ended the child.
constexpr int kKilledByAlarm = 1000;

// Runs body in a forked child under an alarm of the given seconds, so that a
// call that waits for ever fails its test instead of holding the suite:
// body's result (0..255), or kKilledByAlarm.
inline int runInChildWithAlarm(const std::function<int()>& body, unsigned seconds) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    alarm(seconds);
    int rc = body();
    _exit(rc >= 0 && rc < 256 ? rc : 255);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return kKilledByAlarm;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

}  // namespace frametest
