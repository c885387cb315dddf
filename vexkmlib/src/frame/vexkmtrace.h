// Tracing of the key-management layer: the scope object that records entry
// and exit of a traced function, and information lines "label: value".
// With the trace off each costs one test of the default trace's flags.
#pragma once
#include <sstream>
#include <string>

#include "vextrace.h"

namespace vexkm {
inline constexpr unsigned kTraceComponent = 0x80;
inline constexpr unsigned kLevelEntry = 0x80000000u;
inline constexpr unsigned kLevelExit = 0x40000000u;
inline constexpr unsigned kLevelInfo = 1;

inline bool traceOn(unsigned level) {
  VEXTrace* t = VEXTrace::s_defaultTracePtr;
  return t != nullptr && t->isOn(kTraceComponent, level);
}
}  // namespace vexkm

class TraceFunctionEntry {
 public:
  TraceFunctionEntry(const char* file, int line, unsigned component, const char* name)
      : component_(component), name_(name) {
    VEXTrace* t = VEXTrace::s_defaultTracePtr;
    if (name != nullptr && t != nullptr && t->isOn(component, vexkm::kLevelEntry)) [[unlikely]]
      writeEntry(file, line);
  }
  ~TraceFunctionEntry() {
    VEXTrace* t = VEXTrace::s_defaultTracePtr;
    if (name_ != nullptr && t != nullptr && t->isOn(component_, vexkm::kLevelExit)) [[unlikely]]
      writeExit();
  }
  TraceFunctionEntry(const TraceFunctionEntry&) = delete;
  TraceFunctionEntry& operator=(const TraceFunctionEntry&) = delete;

  unsigned component() const { return component_; }
  const char* name() const { return name_; }

 private:
  void writeEntry(const char* file, int line) const;
  void writeExit() const;
  unsigned component_;
  const char* name_;
};

// Writes "label: value" (value as an unsigned decimal) at information level.
void KMTrace_InfoLine(const char* file, int line, const char* label, unsigned long long value);
// Writes a plain information text.
void KMTrace_InfoText(const char* file, int line, const std::string& text);

#define VEXKM_TRACE_CONCAT2(a, b) a##b
#define VEXKM_TRACE_CONCAT(a, b) VEXKM_TRACE_CONCAT2(a, b)
// Opens the trace-entry object of the current function; kSrc is the unit's
// source name ("./vexkmlib/src/vexkmapi" and so on).
#define VEXKM_TRACE_FUNCTION(name)                                                     \
  TraceFunctionEntry VEXKM_TRACE_CONCAT(vexkm_trace_entry_, __LINE__)(kSrc, __LINE__, \
                                                                       vexkm::kTraceComponent, name)
// Information line; the value is formatted only when the trace is on at level 1.
#define VEXKM_TRACE_INFO(label, value)                                          \
  do {                                                                          \
    if (vexkm::traceOn(vexkm::kLevelInfo)) [[unlikely]]                          \
      KMTrace_InfoLine(kSrc, __LINE__, (label),                                 \
                       static_cast<unsigned long long>(value));                 \
  } while (0)
