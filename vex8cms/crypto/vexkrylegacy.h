// Primitives that stored files still need and that the OpenSSL build here no
// longer carries: the MD2 message digest (RFC 1319) and the PBKDF1 key
// derivation (RFC 8018 section 5.1) over MD2, MD5 or SHA-1. They serve only to
// read and write old key files; new keys never use them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vexbuffer.h"

// Incremental MD2. The state holds message bytes, so it wipes itself.
class VEXKRYMD2 {
 public:
  static constexpr size_t kDigestLength = 16;
  static constexpr size_t kBlockLength = 16;

  VEXKRYMD2() { reset(); }
  ~VEXKRYMD2();
  VEXKRYMD2(const VEXKRYMD2&) = default;
  VEXKRYMD2& operator=(const VEXKRYMD2&) = default;

  void reset();
  void update(const void* data, size_t len);
  // Writes the 16-byte digest and resets the state.
  void final(uint8_t out[kDigestLength]);

  static void digest(const void* data, size_t len, uint8_t out[kDigestLength]);

 private:
  void transform(const uint8_t block[kBlockLength]);

  uint8_t state_[48];
  uint8_t checksum_[16];
  uint8_t buffer_[16];
  size_t count_;  // bytes waiting in buffer_
};

// The underlying digest of PBKDF1.
enum class VEXKRYPBKDF1Digest { MD2, MD5, SHA1 };

// PBKDF1 (RFC 8018 5.1): T1 = Hash(P || S), Ti = Hash(Ti-1), DK = first dkLen
// bytes of Tc. dkLen must not exceed the digest length (16 for MD2/MD5, 20 for
// SHA-1) and the iteration count must be at least 1; otherwise a
// VEXKRYException (VEXErr::CRYPTO_ALGORITHM_PARAMS) is thrown. MD5 and SHA-1
// come from libcrypto.
VEXBuffer VEXKRY_PBKDF1(VEXKRYPBKDF1Digest digest, const void* password, size_t passwordLen,
                        const void* salt, size_t saltLen, unsigned iterations, size_t dkLen);
