/*
 * Turns a descriptor's kind into its trace name; Software takes default.
 */
#include "vexkryattachinfo.h"

const char* VEXKRYAttachInfo::name() const {
  switch (kind_) {
    case Kind::OXA: return "OXA";
    case Kind::BSAFE: return "BSAFE";
    case Kind::PKCS11: return "PKCS11";
    default: return "SOFTWARE";
  }
}
