// Cryptographic functions of the PKCS#12 engine, all on OpenSSL 3 under the
// engine's own library context (default provider, plus the legacy provider so
// that files protected with RC2 and similar old algorithms can still be read).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vexbuffer.h"

typedef struct ossl_lib_ctx_st OSSL_LIB_CTX;
typedef struct X509_algor_st X509_ALGOR;

namespace vexp12 {

// Iteration count and salt length of everything the engine encrypts or MACs.
constexpr int kIterations = 2048;
constexpr int kSaltLength = 16;
// Largest PBE or MAC iteration count accepted from a file: more is refused
// as a hostile file rather than spent as minutes of key derivation.
constexpr long kMaxIterations = 10000000;

// The engine's library context (created once, never freed before exit).
OSSL_LIB_CTX* libraryContext();
// True when the legacy provider could be loaded into it.
bool legacyAvailable();

// Object identifier of the secret type under which certificate requests are
// stored (2.25.43122379233210821135205941239078827503) and its NID.
constexpr const char* kRequestSecretTypeOid = "2.25.43122379233210821135205941239078827503";
int requestSecretTypeNid();

// A password as OpenSSL takes it: bytes of UTF-8 text.
struct Password {
  const char* data;
  int length;
  explicit Password(const VEXBuffer& b)
      : data(reinterpret_cast<const char*>(b.data())), length(static_cast<int>(b.length())) {
    if (data == nullptr) data = "";
  }
};

// PrivateKeyInfo DER -> EncryptedPrivateKeyInfo DER, PBES2 with PBKDF2
// (HMAC-SHA-256), AES-256-CBC, random salt.
VEXBuffer encryptPrivateKeyInfo(const VEXBuffer& privateKeyInfo, const Password& password);
// EncryptedPrivateKeyInfo DER -> PrivateKeyInfo DER (a sensitive buffer).
// Throws VEXErr::DB_INVALID_PASSWORD when the password does not open it,
// VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM when its algorithm is not available,
// VEXErr::DB_CORRUPT when the bytes are no EncryptedPrivateKeyInfo.
VEXBuffer decryptPrivateKeyInfo(const VEXBuffer& encryptedPrivateKeyInfo,
                                const Password& password);
// True when an EncryptedPrivateKeyInfo uses only approved algorithms: PBES2,
// PBKDF2 with HMAC-SHA-2, AES-CBC, salt of 16 bytes or more, 1000 iterations
// or more.
bool isApprovedEncryption(const VEXBuffer& encryptedPrivateKeyInfo);
// True when the bytes are exactly one DER PrivateKeyInfo.
bool isPrivateKeyInfo(const VEXBuffer& der);
// True when the bytes are exactly one DER EncryptedPrivateKeyInfo.
bool isEncryptedPrivateKeyInfo(const VEXBuffer& der);
// True when the bytes are exactly one DER X.509 certificate.
bool isCertificate(const VEXBuffer& der);
// True when the bytes are exactly one DER PKCS#10 request.
bool isCertificationRequest(const VEXBuffer& der);

// SHA-1 of the bytes: the local key identifier OpenSSL gives a certificate
// and its key (the digest of the certificate's DER).
VEXBuffer localKeyIdFor(const VEXBuffer& der);

// Iteration count that a PBE algorithm identifier (PBES2 or an old PKCS#12
// PBE) asks for; -1 when its parameters cannot be read.
long pbeIterations(const X509_ALGOR* algorithm);

// Drops whatever OpenSSL left on this thread's error queue.
void clearErrors();

}  // namespace vexp12
