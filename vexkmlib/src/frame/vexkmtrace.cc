#include "vexkmtrace.h"

#include <cstring>

void TraceFunctionEntry::writeEntry(const char* file, int line) const {
  VEXTrace::s_defaultTracePtr->write(component_, file, line, vexkm::kLevelEntry, name_,
                                     std::strlen(name_));
}

void TraceFunctionEntry::writeExit() const {
  VEXTrace::s_defaultTracePtr->write(component_, nullptr, 0, vexkm::kLevelExit, name_,
                                     std::strlen(name_));
}

void KMTrace_InfoLine(const char* file, int line, const char* label, unsigned long long value) {
  if (!vexkm::traceOn(vexkm::kLevelInfo)) return;
  std::ostringstream os;
  os << (label != nullptr ? label : "") << ": " << value;
  VEXTrace::s_defaultTracePtr->write(file, line, vexkm::kTraceComponent, vexkm::kLevelInfo,
                                     os.str());
}

void KMTrace_InfoText(const char* file, int line, const std::string& text) {
  if (!vexkm::traceOn(vexkm::kLevelInfo)) return;
  VEXTrace::s_defaultTracePtr->write(file, line, vexkm::kTraceComponent, vexkm::kLevelInfo,
                                     text);
}
