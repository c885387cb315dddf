// Reading a password from the controlling terminal without echo.
#include <signal.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "vexkm.h"
#include "vexkmtrace.h"
#include "vexmemory.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmapi";
constexpr size_t kMaxPassword = 256;

// The terminal stream, closed on every way out.
class Terminal {
 public:
  Terminal() {
    char name[L_ctermid];
    if (ctermid(name) != nullptr && name[0] != '\0') fp_ = fopen(name, "r+");
    if (fp_ != nullptr) setbuf(fp_, nullptr);  // no stdio copy of the input
  }
  ~Terminal() {
    if (fp_ != nullptr) fclose(fp_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  FILE* get() const { return fp_; }

 private:
  FILE* fp_ = nullptr;
};

// Interrupt and stop signals wait until the terminal is restored.
class BlockedSignals {
 public:
  BlockedSignals() {
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTSTP);
    ok_ = pthread_sigmask(SIG_BLOCK, &block, &saved_) == 0;
  }
  ~BlockedSignals() {
    if (ok_) pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  BlockedSignals(const BlockedSignals&) = delete;
  BlockedSignals& operator=(const BlockedSignals&) = delete;

 private:
  sigset_t saved_;
  bool ok_ = false;
};

// Echo off for the life of the object; the saved attributes come back on
// every way out.
class NoEcho {
 public:
  explicit NoEcho(int fd) : fd_(fd) {
    if (tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    if (tcsetattr(fd_, TCSAFLUSH, &quiet) != 0) {
      tcsetattr(fd_, TCSAFLUSH, &saved_);
      return;
    }
    // The change may be applied in part only; trust only what reads back.
    termios now;
    if (tcgetattr(fd_, &now) != 0 || (now.c_lflag & ECHO) != 0) {
      tcsetattr(fd_, TCSAFLUSH, &saved_);
      return;
    }
    active_ = true;
  }
  ~NoEcho() {
    if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;
  bool active() const { return active_; }

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// The working buffer, zeroed when the call ends.
struct SecretLine {
  char text[kMaxPassword + 1];
  SecretLine() { std::memset(text, 0, sizeof text); }
  ~SecretLine() { vex_wipe(text, sizeof text); }
};
}  // namespace

extern "C" VEXKM_EXPORT char* VEXKM_GetPassword(const char* prompt) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetPassword");
  Terminal term;
  if (term.get() == nullptr) return nullptr;
  BlockedSignals signals;
  char* copy = nullptr;
  {
    NoEcho quiet(fileno(term.get()));
    // Without echo off the password would show: read nothing.
    if (!quiet.active()) return nullptr;
    if (prompt != nullptr) fputs(prompt, term.get());
    SecretLine line;
    fflush(term.get());
    size_t n = 0;
    int c;
    while ((c = getc(term.get())) != EOF && c != '\n') {
      if (n < kMaxPassword) line.text[n++] = static_cast<char>(c);
    }
    line.text[n] = '\0';
    fflush(term.get());
    fputc('\n', term.get());
    if (n > 0) copy = vex_strdup(line.text);
  }
  return copy;
}
