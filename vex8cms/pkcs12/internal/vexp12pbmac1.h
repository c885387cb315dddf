// PBMAC1 integrity (PBKDF2 with HMAC-SHA-2 derives the key, HMAC-SHA-2 makes
// the MAC) for the MacData of a PKCS#12 PFX: the form written in FIPS mode,
// where the PKCS#12 key derivation of the classic MAC is not approved.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vexbuffer.h"
#include "vexp12crypto.h"

namespace vexp12 {

// Takes the DER of a PFX that has no MacData and returns it with a PBMAC1
// MacData over its authSafe content.
VEXBuffer appendPbmac1(const VEXBuffer& pfxWithoutMac, const Password& password);

// Checks the PBMAC1 MacData of a whole PFX (DER or BER). False when the MAC
// does not match, when its parameters are not understood, or when the bytes
// are not shaped as a PFX.
bool verifyPbmac1(const uint8_t* pfx, size_t length, const Password& password);

}  // namespace vexp12
