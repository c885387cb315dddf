#include "vexkmcalltrace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {
// The log lives for the whole process: writers may run from other units'
// destructors at exit, after an exit routine has closed the file, and then
// find it off rather than destroyed.
struct Log {
  std::mutex mutex;
  std::atomic<int> enabled{0};
  int depth = 0;
  FILE* file = nullptr;
};

void closeAtExit() { KMCallTrace_Close(); }

Log& theLog() {
  static Log* const log = [] {
    auto* l = new Log;
    std::atexit(closeAtExit);
    return l;
  }();
  return *log;
}

// Built when the library is loaded, so that its exit routine is in place.
[[maybe_unused]] const bool kBuiltAtLoad = (theLog(), true);
}  // namespace

namespace vexkm::calltrace {
std::string formatLine(int kind, int depth, std::string_view message, std::time_t when) {
  char stamp[128];
  struct tm tmv;
  if (localtime_r(&when, &tmv) == nullptr ||
      std::strftime(stamp, sizeof(stamp), "%Y%m%d|%H:%M:%S", &tmv) == 0)
    stamp[0] = '\0';
  std::string line;
  line.reserve(message.size() + 40 + (depth > 0 ? static_cast<size_t>(depth) : 0));
  line += stamp;
  line += " | ";
  if (depth > 0) line.append(static_cast<size_t>(depth), ' ');
  line += kind < 0 ? '<' : kind > 0 ? '>' : ' ';
  line += message;
  line += '\n';
  return line;
}
}  // namespace vexkm::calltrace

bool KMCallTrace_Open() {
  Log& log = theLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  if (log.file != nullptr) {
    std::fclose(log.file);
    log.file = nullptr;
  }
  log.enabled = 0;
  log.depth = 0;
  int fd = ::open(vexkm::calltrace::kFileName, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                  0600);
  if (fd < 0) return false;
  FILE* f = ::fdopen(fd, "w+");
  if (f == nullptr) {
    ::close(fd);
    return false;
  }
  log.file = f;
  log.enabled = 1;
  return true;
}

void KMCallTrace_Close() {
  Log& log = theLog();
  std::lock_guard<std::mutex> lock(log.mutex);
  log.enabled = 0;
  if (log.file != nullptr) std::fclose(log.file);
  log.file = nullptr;
  log.depth = 0;
}

bool KMCallTrace_IsEnabled() { return theLog().enabled.load(std::memory_order_relaxed) != 0; }

void KMCallTrace_WriteLine(int kind, std::string_view message) {
  Log& log = theLog();
  if (log.enabled.load(std::memory_order_relaxed) == 0) return;
  try {
    std::time_t now = std::time(nullptr);
    std::lock_guard<std::mutex> lock(log.mutex);
    if (log.file == nullptr) return;
    if (kind < 0 && log.depth > 0) --log.depth;
    std::string line = vexkm::calltrace::formatLine(kind, log.depth, message, now);
    if (kind > 0) ++log.depth;
    std::fwrite(line.data(), 1, line.size(), log.file);
    std::fflush(log.file);
  } catch (...) {
    // A line that cannot be built is dropped; the log never fails a call.
  }
}

void KMCallTrace_Write(const char* format, ...) {
  if (format == nullptr || !KMCallTrace_IsEnabled()) return;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof(small), format, args);
  va_end(args);
  if (n >= 0 && static_cast<size_t>(n) < sizeof(small)) {
    va_end(again);
    KMCallTrace_WriteLine(vexkm::calltrace::kPlain, std::string_view(small, static_cast<size_t>(n)));
    return;
  }
  std::string message;
  bool ok = n >= 0;
  if (ok) {
    try {
      message.resize(static_cast<size_t>(n) + 1);
    } catch (...) {
      ok = false;  // a line that cannot be built is dropped
    }
  }
  if (ok) std::vsnprintf(message.data(), message.size(), format, again);
  va_end(again);
  if (!ok) return;
  message.resize(static_cast<size_t>(n));
  KMCallTrace_WriteLine(vexkm::calltrace::kPlain, message);
}
