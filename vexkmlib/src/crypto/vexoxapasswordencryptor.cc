/*
 * Moves a password from the caller's buffer into the base class's encrypted holder.
 */
#include "vexoxapasswordencryptor.h"

#include <cstring>

#include "vextrace.h"

namespace {
constexpr const char* kTraceSource = "vex_cms/vexcms/inc/vexpasswordencryptor";
constexpr unsigned kTraceComponent = 1;
constexpr unsigned kTraceLevel = 1;
}  // namespace

VEXOXAPasswordEncryptor::VEXOXAPasswordEncryptor() { stepUp(); }

VEXOXAPasswordEncryptor::~VEXOXAPasswordEncryptor() = default;

void VEXOXAPasswordEncryptor::setPasswordAndClear(VEXBuffer& source, bool flag) {
  // Whatever the source held is wiped when it is let go from here on.
  source.setSensitive(true);
  // The copy must precede clear(), which empties the source; setPassword then works from the copy.
  VEXFastBuffer copy(source.data(), source.length(), true);
  source.clear();
  VEXTrace* t = VEXTrace::s_defaultTracePtr;
  if (t != nullptr && t->isOn(kTraceComponent, kTraceLevel))
    t->write(kTraceSource, 187, kTraceComponent, kTraceLevel, "NB: source password cleared");
  setPassword(copy, flag);
}

VEXPasswordEncryptor& VEXOXAPasswordEncryptor::assign(const VEXPasswordEncryptor& o) {
  VEXPasswordEncryptor::assign(o);
  return *this;
}

// Matches the base class's name alone: "VEXOXAPasswordEncryptor" gives false, and so does null.
bool VEXOXAPasswordEncryptor::isKindOf(const char* name) const {
  return name != nullptr && std::strcmp(name, "VEXPasswordEncryptor") == 0;
}
