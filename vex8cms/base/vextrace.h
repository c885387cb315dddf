// The companion library's process-wide trace: an on switch, a component mask
// and a level mask, records written to a size-bounded set of rotating files.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

class VEXTrace {
 public:
  constexpr VEXTrace() = default;
  ~VEXTrace();
  VEXTrace(const VEXTrace&) = delete;
  VEXTrace& operator=(const VEXTrace&) = delete;

  // The one test a caller makes before formatting anything.
  bool isOn(unsigned component, unsigned level) const {
    return on_.load(std::memory_order_relaxed) &&
           (componentMask_.load(std::memory_order_relaxed) & component) != 0 &&
           (levelMask_.load(std::memory_order_relaxed) & level) != 0;
  }
  bool isOn() const { return on_.load(std::memory_order_relaxed); }
  unsigned componentMask() const { return componentMask_.load(std::memory_order_relaxed); }
  unsigned levelMask() const { return levelMask_.load(std::memory_order_relaxed); }

  // Switches the trace on with explicit masks. fileName null: standard error.
  // fileSize bounds one file; fileCount files are kept (name, name.1, ...).
  bool turnOn(int mode, unsigned componentMask, unsigned levelMask, const char* fileName,
              size_t fileSize, int fileCount);
  // Switches on to the file named by the environment variable envVar; false
  // (and nothing changes) when the variable is unset or empty.
  bool turnOnEnv(const char* envVar, int mode, unsigned componentMask, unsigned levelMask);
  // Switches on to fileName with default size and count.
  bool turnOnEnvWithFile(const char* fileName, int mode, unsigned componentMask,
                         unsigned levelMask);
  void turnOff();

  // Entry/exit records: component, source, line, level, text of len bytes.
  void write(unsigned component, const char* file, int line, unsigned level, const char* text,
             size_t len);
  // Information records.
  void write(const char* file, int line, unsigned component, unsigned level,
             const std::string& text);

  // Path of the current trace file ("" when standard error or off).
  std::string fileName() const;

  static VEXTrace* s_defaultTracePtr;

  static constexpr size_t kDefaultFileSize = 0x1900000;
  static constexpr int kDefaultFileCount = 2;

 private:
  bool open(const char* fileName, size_t fileSize, int fileCount);
  void closeFile();
  void rotate();
  void emit(unsigned component, const char* file, int line, unsigned level, const char* text,
            size_t len);

  std::atomic<bool> on_{false};
  std::atomic<unsigned> componentMask_{0};
  std::atomic<unsigned> levelMask_{0};
  mutable std::mutex mutex_;
  FILE* fp_ = nullptr;
  char path_[4096] = {};
  size_t maxSize_ = kDefaultFileSize;
  int fileCount_ = kDefaultFileCount;
  size_t written_ = 0;
};
