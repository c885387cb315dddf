// The description of a PKCS#11 provider for a token's own algorithm factory:
// which module and which slot the factory's token operations go to. The
// factory takes it as its PKCS#11 attachment; the token store keeps the one
// it was opened with.
#pragma once
#include "vexstring.h"

class VEXPKCS11AttachInfo {
 public:
  VEXPKCS11AttachInfo(const VEXString& moduleName, unsigned long slotId)
      : moduleName_(moduleName), slotId_(slotId) {}

  const VEXString& getModuleName() const { return moduleName_; }
  unsigned long getSlotId() const { return slotId_; }
  void setSlotId(unsigned long slotId) { slotId_ = slotId; }

 private:
  VEXString moduleName_;
  unsigned long slotId_;
};
