#include "vexexception.h"

#include <cstring>
#include <sstream>

#include "vextrace.h"

VEXException::VEXException(const char* file, int line, long error, std::string text)
    : file_(file != nullptr ? file : ""), line_(line), error_(error), text_(std::move(text)) {}

VEXException::~VEXException() = default;

bool VEXException::isKindOf(const char* name) const {
  return name != nullptr && std::strcmp(name, "VEXException") == 0;
}

void VEXException::trace(const char* file, int line, unsigned component, VEXTrace* trace) const {
  if (trace == nullptr || !trace->isOn(component, 1)) return;
  std::ostringstream os;
  os << getInstanceName() << " error " << error_ << " (0x" << std::hex << error_ << std::dec
     << ") raised at " << file_ << ":" << line_;
  if (!text_.empty()) os << ": " << text_;
  trace->write(file, line, component, 1, os.str());
}

#define VEX_DEFINE_EXCEPTION_KIND(Name)                                          \
  bool Name::isKindOf(const char* name) const {                                  \
    return (name != nullptr && std::strcmp(name, #Name) == 0) ||                 \
           VEXException::isKindOf(name);                                         \
  }

VEX_DEFINE_EXCEPTION_KIND(VEXASNException)
VEX_DEFINE_EXCEPTION_KIND(VEXKRYException)
VEX_DEFINE_EXCEPTION_KIND(VEXDBException)
VEX_DEFINE_EXCEPTION_KIND(VEXVALException)
VEX_DEFINE_EXCEPTION_KIND(VEXDIRException)
VEX_DEFINE_EXCEPTION_KIND(VEXPKCS11Exception)
