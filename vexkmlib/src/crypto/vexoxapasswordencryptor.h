// The password holder the key-management layer hands to the companion
// library when it creates, opens or connects a key database: the companion's
// encryptor, stepped up at construction so the password is held only
// encrypted, answering to the companion's own class name.
#pragma once
#include "vexpasswordencryptor.h"

class VEXOXAPasswordEncryptor : public VEXPasswordEncryptor {
 public:
  VEXOXAPasswordEncryptor();
  ~VEXOXAPasswordEncryptor() override;

  // Takes the password out of the caller's buffer, which is left empty.
  void setPasswordAndClear(VEXBuffer& source, bool flag) override;
  VEXPasswordEncryptor& assign(const VEXPasswordEncryptor& o) override;
  VEXOXAPasswordEncryptor& operator=(const VEXPasswordEncryptor& o) {
    assign(o);
    return *this;
  }
  bool isKindOf(const char* name) const override;
  using VEXPasswordEncryptor::isKindOf;
};
