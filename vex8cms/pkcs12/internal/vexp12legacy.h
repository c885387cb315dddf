// What reading PKCS#12 files of older tools needs beyond OpenSSL's own
// PKCS#12 functions here: MACs whose digest only the engine's library
// context offers (MD4 from the legacy provider), the password encoding of
// OpenSSL 1.0.x, and the PBEs missing from OpenSSL's PBE table (PBES1 with
// MD2, PBES2 whose PBKDF2 runs on an HMAC-SHA-3 PRF). Reading only: nothing
// is ever written with them.
#pragma once
#include <cstddef>

#include "vexbuffer.h"
#include "vexp12crypto.h"

typedef struct PKCS12_st PKCS12;

namespace vexp12legacy {

// Checks the PFX's MAC (PKCS#12 key derivation and HMAC) with its digest
// fetched from the engine's library context. True when it verifies; raises
// VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM when the digest is not available
// there either.
bool verifyMac(const PKCS12* p12, const vexp12::Password& password);

// The password as OpenSSL 1.0.x turned it into a BMPString: each byte of
// the UTF-8 text one character. As UTF-8 text again that is every byte at
// and above 0x80 as the two-byte form of U+0080..U+00FF. Empty for a
// password of ASCII only, which both encodings treat alike.
VEXBuffer openssl10Password(const VEXBuffer& utf8Password);

// Decrypts in under the algorithm identifier when it is one of the PBEs
// OpenSSL's table lacks (pbeWithMD2AndDES-CBC, pbeWithMD2AndRC2-CBC, PBES2
// with hmacWithSHA3-224/256/384/512). False when the identifier names
// another algorithm (out untouched); VEXErr::DB_INVALID_PASSWORD when the
// padding shows a wrong password; VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM when
// a cipher it needs is not available. out is sensitive.
bool decrypt(const X509_ALGOR* algorithm, const vexp12::Password& password, const unsigned char* in,
             size_t inLength, VEXBuffer& out);

}  // namespace vexp12legacy
