// The terminal password prompt, driven through a pseudo-terminal: a child
// process whose controlling terminal is the pty's slave calls the prompt;
// the test types at the master and reads what the terminal showed.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "vexkm.h"

namespace {
// Runs the password prompt in a forked child and checks what it returned, what the terminal
// displayed and whether echo was on before and after. runPrompt waits for the prompt at the pty's
// master, types the line, and then reads the child's findings from a separate pipe in a fixed
// order: echo before, echo after, the got flag, the length, the password bytes. Keeping the
// password off the terminal is what lets a test search the displayed text for an echo. The last
// test has no pty and detaches the child from its terminal instead.
struct PromptRun {
  std::string shown;     // everything the terminal displayed
  bool gotPassword = false;
  std::string password;  // what the prompt returned
  bool echoBefore = false;
  bool echoAfter = false;
  int exitStatus = -1;
};

// Appends to out until it contains want, and gives false on a timeout, end of file or read error;
// whatever was read stays in out. The deadline is set once, so output that trickles in cannot
// extend the wait.
bool readUntil(int fd, std::string& out, const std::string& want, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out.find(want) == std::string::npos) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A poll that timed out or was interrupted returns to the top of the loop, where the deadline
    // decides.
    if (poll(&p, 1, left) <= 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// Continues after short writes. A failure ends the whole process with status 3, so this is for the
// forked child only.
void writeAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = write(fd, c, n);
    if (w <= 0) _exit(3);
    c += w;
    n -= static_cast<size_t>(w);
  }
}

// typed: the bytes typed once the prompt is shown.
PromptRun runPrompt(const std::string& typed) {
  PromptRun r;
  int report[2];
  if (pipe(report) != 0) return r;
  int master = -1;
  // forkpty makes the slave the child's controlling terminal and its descriptors 0 to 2, so the
  // child can query echo on descriptor 0.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    close(report[0]);
    termios t;
    unsigned char before = tcgetattr(0, &t) == 0 && (t.c_lflag & ECHO) != 0;
    char* pw = VEXKM_GetPassword("Password: ");
    unsigned char after = tcgetattr(0, &t) == 0 && (t.c_lflag & ECHO) != 0;
    unsigned char got = pw != nullptr;
    uint32_t len = pw != nullptr ? static_cast<uint32_t>(strlen(pw)) : 0;
    // The order and sizes must match the parent's reads below.
    writeAll(report[1], &before, 1);
    writeAll(report[1], &after, 1);
    writeAll(report[1], &got, 1);
    writeAll(report[1], &len, sizeof len);
    if (len > 0) writeAll(report[1], pw, len);
    free(pw);
    close(report[1]);
    // _exit skips exit handlers and stdio buffers inherited from the test process, which would
    // otherwise run or be flushed twice.
    _exit(0);
  }
  // While the parent held a write end, its reads would never see end of file if the child died
  // early.
  close(report[1]);
  if (pid < 0) return r;
  if (readUntil(master, r.shown, "Password: ", 10000)) {
    // The prompt flushes pending input when it turns echo off, so type only
    // once it is shown; give it a moment to start reading.
    usleep(50000);
    if (!typed.empty()) write(master, typed.data(), typed.size());
  }
  std::string rest;
  // Reads on up to the line end after the prompt, so that an echoed password would land in shown.
  readUntil(master, rest, "\n", 10000);
  r.shown += rest;
  unsigned char before = 0, after = 0, got = 0;
  uint32_t len = 0;
  // A child that died early makes one of these reads fall short, and the result keeps its
  // defaults.
  if (read(report[0], &before, 1) == 1 && read(report[0], &after, 1) == 1 &&
      read(report[0], &got, 1) == 1 && read(report[0], &len, sizeof len) == sizeof len) {
    r.echoBefore = before;
    r.echoAfter = after;
    r.gotPassword = got;
    r.password.resize(len);
    size_t off = 0;
    while (off < len) {
      ssize_t n = read(report[0], r.password.data() + off, len - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  }
  close(report[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.exitStatus = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  close(master);
  return r;
}
}  // namespace

TEST(CryptoPasswordPrompt, ReadsWithoutEchoAndRestoresTheTerminal) {
  PromptRun r = runPrompt("s3cret-Word\n");
  ASSERT_EQ(r.exitStatus, 0);
  ASSERT_TRUE(r.gotPassword);
  EXPECT_EQ(r.password, "s3cret-Word");
  EXPECT_NE(r.shown.find("Password: "), std::string::npos);
  EXPECT_EQ(r.shown.find("s3cret"), std::string::npos) << "the password was echoed: " << r.shown;
  EXPECT_TRUE(r.echoBefore);
  EXPECT_TRUE(r.echoAfter) << "echo is back on after the prompt";
}

TEST(CryptoPasswordPrompt, LongLineGivesTheFirst256Characters) {
  std::string line(300, 'x');
  // The repeating alphabet makes a shifted or dropped character visible, which a run of one letter
  // would not. The last character kept, at index 255, is 'v', as 255 % 26 is 21.
  for (size_t i = 0; i < line.size(); ++i) line[i] = static_cast<char>('a' + i % 26);
  PromptRun r = runPrompt(line + "\n");
  ASSERT_EQ(r.exitStatus, 0);
  ASSERT_TRUE(r.gotPassword);
  EXPECT_EQ(r.password, line.substr(0, 256));
  EXPECT_TRUE(r.echoAfter);
}

TEST(CryptoPasswordPrompt, EmptyLineAndEndOfFileGiveNull) {
  // 0x04 is Ctrl-D; at the start of a line the terminal turns it into a read of zero bytes, that
  // is, end of file.
  for (const char* typed : {"\n", "\x04"}) {
    PromptRun r = runPrompt(typed);
    ASSERT_EQ(r.exitStatus, 0);
    EXPECT_FALSE(r.gotPassword) << int(typed[0]);
    EXPECT_TRUE(r.echoAfter);
  }
}

TEST(CryptoPasswordPrompt, NoControllingTerminalGivesNull) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    // setsid fails for a process group leader, which a freshly forked child is not.
    setsid();  // a new session has no controlling terminal
    char* pw = VEXKM_GetPassword("Password: ");
    unsigned char got = pw != nullptr;
    writeAll(report[1], &got, 1);
    _exit(0);
  }
  close(report[1]);
  unsigned char got = 2;
  ASSERT_EQ(read(report[0], &got, 1), 1);
  close(report[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  EXPECT_EQ(got, 0);
}
