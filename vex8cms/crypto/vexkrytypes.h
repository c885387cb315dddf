// Shared vocabulary of the crypto classes: key algorithms, digests,
// password-based encryption schemes and the default signature choice.
#pragma once
#include <cstdint>

// Key algorithms as the crypto layer numbers them (VEXKRYKey::getAlgorithm).
// Scoped enumerators cannot collide with OpenSSL's RSA, DSA and DH types, but
// GCC's -Wshadow reports them anyway.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class VEXKRYKeyAlgorithm : int {
  Unknown = 0,
  RSA = 1,
  DSA = 2,
  DH = 3,
  EC = 10,
  RSAPSS = 11,  // RSA key restricted to RSASSA-PSS
  Kyber = 12,
  Dilithium = 13,
};
#pragma GCC diagnostic pop

// Message digests the factory makes.
enum class VEXKRYDigest : int {
  MD2 = 1,
  MD5 = 2,
  SHA1 = 3,
  SHA224 = 4,
  SHA256 = 5,
  SHA384 = 6,
  SHA512 = 7,
  SHA3_224 = 8,
  SHA3_256 = 9,
  SHA3_384 = 10,
  SHA3_512 = 11,
};

// Password-based encryption schemes for PKCS#8 keys, by the type numbers the
// key-management layer passes.
namespace VEXKRYPBE {
// PBES2: PBKDF2-HMAC-SHA-256, AES-256-CBC, random 16-byte salt. Every new key.
constexpr int CURRENT = 79;
// PKCS#12 pbeWithSHAAnd3-KeyTripleDES-CBC. Read; written only for formats
// that require it.
constexpr int OLDER = 85;
// PBES1 pbeWithMD2AndDES-CBC, the key-ring file's scheme. Read; written only
// into key-ring files.
constexpr int MD2_DES = 72;

// Iterations of PBKDF2 for CURRENT: one encryption or decryption costs about
// 28 ms on the build machine (PBKDF2-HMAC-SHA-256 ran at 1.8 million
// iterations per second; bench/crypto_bench measures it again).
constexpr unsigned kCurrentIterations = 50000;
constexpr unsigned kOlderIterations = 2048;
constexpr unsigned kPBES1Iterations = 2048;
constexpr unsigned kSaltLength = 16;
}  // namespace VEXKRYPBE

// Signature codes of the key-management layer (see the request and
// certificate makers); the named default is read by everything that makes a
// new request or certificate without an explicit code.
namespace VEXKRYSignature {
constexpr unsigned SHA256_WITH_RSA = 4;
// SHA-256 with RSA in every crypto mode: MD5 signatures are forgeable.
constexpr unsigned kDefaultCode = SHA256_WITH_RSA;
}  // namespace VEXKRYSignature
