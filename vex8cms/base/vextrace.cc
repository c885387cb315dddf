#include "vextrace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
// The default trace is never destroyed: the library's own globals (the
// registry reporting leaked handles, the globals object) write to it from
// their destructors at unload, and those may run after this unit's. Records
// are flushed as they are written, so nothing is lost at exit.
union ImmortalTrace {
  VEXTrace trace;
  constexpr ImmortalTrace() : trace() {}
  ~ImmortalTrace() {}
};
constinit ImmortalTrace g_defaultTrace;

// The trace file's name is the caller's, often in a directory that others
// may write too. A symbolic link there is not followed (the trace would
// append to, or create, whatever file it names), a FIFO or a device is never
// waited on or written, and a file the trace makes is its owner's only,
// whatever the umask.
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;

// The stream of a descriptor on a regular file; null (and closed) otherwise.
FILE* adopt(int fd, bool created, size_t& size) {
  if (fd < 0) return nullptr;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (!created || ::fchmod(fd, kFileMode) == 0);
  int flags = ok ? ::fcntl(fd, F_GETFL) : -1;
  ok = ok && flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
  FILE* fp = ok ? ::fdopen(fd, "a") : nullptr;
  if (fp == nullptr) {
    ::close(fd);
    return nullptr;
  }
  size = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  return fp;
}

// A new file under a name that must be free (rotation has just moved the
// last file away; anything there now was put there by someone else).
FILE* createNew(const char* name) {
  size_t size = 0;
  return adopt(::open(name, kOpenFlags | O_CREAT | O_EXCL, kFileMode), true, size);
}

// The file to append to: a new one, or the regular file already there.
FILE* openForAppend(const char* name, size_t& size) {
  int fd = ::open(name, kOpenFlags | O_CREAT | O_EXCL, kFileMode);
  if (fd >= 0) return adopt(fd, true, size);
  if (errno != EEXIST) return nullptr;
  return adopt(::open(name, kOpenFlags), false, size);
}
}  // namespace
constinit VEXTrace* VEXTrace::s_defaultTracePtr = &g_defaultTrace.trace;

VEXTrace::~VEXTrace() {
  std::lock_guard<std::mutex> lock(mutex_);
  on_ = false;
  closeFile();
}

void VEXTrace::closeFile() {
  if (fp_ != nullptr && fp_ != stderr) std::fclose(fp_);
  fp_ = nullptr;
  path_[0] = '\0';
  written_ = 0;
}

bool VEXTrace::open(const char* fileName, size_t fileSize, int fileCount) {
  closeFile();
  maxSize_ = fileSize == 0 ? kDefaultFileSize : fileSize;
  fileCount_ = fileCount < 1 ? 1 : fileCount;
  if (fileName == nullptr || *fileName == '\0') {
    fp_ = stderr;
    return true;
  }
  if (std::strlen(fileName) >= sizeof(path_)) return false;
  size_t size = 0;
  FILE* fp = openForAppend(fileName, size);
  if (fp == nullptr) return false;
  std::strcpy(path_, fileName);
  fp_ = fp;
  written_ = size;
  return true;
}

bool VEXTrace::turnOn(int, unsigned componentMask, unsigned levelMask, const char* fileName,
                      size_t fileSize, int fileCount) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!open(fileName, fileSize, fileCount)) {
    on_ = false;
    return false;
  }
  componentMask_ = componentMask;
  levelMask_ = levelMask;
  on_ = true;
  return true;
}

bool VEXTrace::turnOnEnv(const char* envVar, int mode, unsigned componentMask,
                         unsigned levelMask) {
  const char* file = envVar != nullptr ? std::getenv(envVar) : nullptr;
  if (file == nullptr || *file == '\0') return false;
  return turnOn(mode, componentMask, levelMask, file, kDefaultFileSize, kDefaultFileCount);
}

bool VEXTrace::turnOnEnvWithFile(const char* fileName, int mode, unsigned componentMask,
                                 unsigned levelMask) {
  if (fileName == nullptr || *fileName == '\0') return false;
  return turnOn(mode, componentMask, levelMask, fileName, kDefaultFileSize, kDefaultFileCount);
}

void VEXTrace::turnOff() {
  std::lock_guard<std::mutex> lock(mutex_);
  on_ = false;
  closeFile();
}

std::string VEXTrace::fileName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

// Keeps at most fileCount files: name is the newest, name.1 ... the older.
void VEXTrace::rotate() {
  if (path_[0] == '\0' || fp_ == nullptr || fp_ == stderr) return;
  std::fclose(fp_);
  fp_ = nullptr;
  std::string base(path_);
  for (int i = fileCount_ - 1; i >= 1; --i) {
    std::string from = i == 1 ? base : base + "." + std::to_string(i - 1);
    std::string to = base + "." + std::to_string(i);
    std::rename(from.c_str(), to.c_str());
  }
  if (fileCount_ == 1) std::remove(base.c_str());
  fp_ = createNew(base.c_str());
  written_ = 0;
  if (fp_ == nullptr) {
    path_[0] = '\0';
    on_ = false;
  }
}

void VEXTrace::emit(unsigned component, const char* file, int line, unsigned level,
                    const char* text, size_t len) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!on_ || fp_ == nullptr) return;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tmv;
  localtime_r(&tv.tv_sec, &tmv);
  char stamp[64];
  std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &tmv);
  char head[256];
  int n = std::snprintf(head, sizeof(head), "%s.%06ld %d %08x %08x %s:%d ", stamp,
                        static_cast<long>(tv.tv_usec), static_cast<int>(getpid()), component,
                        level, file != nullptr ? file : "-", line);
  if (n < 0) return;
  size_t headLen = static_cast<size_t>(n) < sizeof(head) ? static_cast<size_t>(n) : sizeof(head) - 1;
  if (written_ + headLen + len + 1 > maxSize_ && written_ > 0) rotate();
  if (fp_ == nullptr) return;
  std::fwrite(head, 1, headLen, fp_);
  if (text != nullptr && len > 0) std::fwrite(text, 1, len, fp_);
  std::fputc('\n', fp_);
  std::fflush(fp_);
  written_ += headLen + len + 1;
}

void VEXTrace::write(unsigned component, const char* file, int line, unsigned level,
                     const char* text, size_t len) {
  if (!isOn(component, level)) return;
  emit(component, file, line, level, text, len);
}

void VEXTrace::write(const char* file, int line, unsigned component, unsigned level,
                     const std::string& text) {
  if (!isOn(component, level)) return;
  emit(component, file, line, level, text.data(), text.size());
}
