// PKCS#12 (PFX) bytes to bag records and back, on OpenSSL's PKCS#12 API.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vexbuffer.h"
#include "vexp12bags.h"

class VEXP12Codec {
 public:
  struct Decoded {
    VEXP12Contents contents;
    bool hasMac = false;
    int scheme = VEXP12Scheme::STANDARD;  // FIPS when the file's MAC is PBMAC1
    // The password as the file encodes it, when that is not the one given
    // (an OpenSSL 1.0.x file under a non-ASCII password); empty otherwise.
    VEXBuffer password{size_t{0}, true};
  };


  // Parses a PFX and opens its safes with the password. Throws VEXDBException
  // VEXErr::DB_INVALID_FILE_TYPE when the bytes are not a PKCS#12 PFX,
  // VEXErr::DB_INVALID_PASSWORD when the MAC or an encrypted safe does not open
  // with the password, VEXErr::DB_CORRUPT when the MAC is right but the content
  // is damaged, and VEXKRYException VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM when
  // an algorithm of the file is not available.
  static Decoded decode(const uint8_t* data, size_t length, const VEXBuffer& password);

  // True when the bytes parse as one PKCS#12 PFX (no password needed): what
  // a caller asks before it decides that a file is a PKCS#12 key database.
  static bool isPfx(const uint8_t* data, size_t length);

  // Builds a PFX: every certificate, request and foreign bag in one safe
  // encrypted with PBES2 (PBKDF2/HMAC-SHA-256, AES-256-CBC), every key as a
  // shrouded key bag in one plain data safe, then the MAC (HMAC-SHA-256 with
  // the PKCS#12 key derivation, or PBMAC1 for the FIPS scheme). Plain key bags
  // are encrypted on the way; shrouded keys are written as they are (the image
  // re-encrypts those that need it before it calls this).
  static VEXBuffer encode(const VEXP12Contents& contents, const VEXBuffer& password, int scheme);
};
