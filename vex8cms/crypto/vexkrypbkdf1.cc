// PBKDF1 (RFC 8018 section 5.1).
#include <openssl/evp.h>

#include "vexkryerror.h"
#include "vexkrylegacy.h"
#include "vexmemory.h"

namespace {
// Derives a key by hashing password and salt once, then re-hashing the result until the iteration
// count is reached. One Hash object serves the whole loop, through OpenSSL or, for MD2, through
// VEXKRYMD2; each round must run begin, add and end in that order.
constexpr const char* kSrc = "vex8cms/src/vexkrypbkdf1";

// One digest over a run of byte strings.
class Hash {
 public:
  explicit Hash(VEXKRYPBKDF1Digest d) : d_(d) {
    if (d_ != VEXKRYPBKDF1Digest::MD2) {
      md_ = EVP_MD_fetch(nullptr, d_ == VEXKRYPBKDF1Digest::MD5 ? "MD5" : "SHA1", nullptr);
      ctx_ = EVP_MD_CTX_new();
      if (md_ == nullptr || ctx_ == nullptr) {
        // A destructor does not run when its constructor throws, so both handles are freed here;
        // the free calls accept null.
        EVP_MD_free(md_);
        EVP_MD_CTX_free(ctx_);
        VEXKRY_RAISE_SSL(VEXErr::CRYPTO_DIGEST_INIT, "PBKDF1 digest unavailable");
      }
    }
  }
  ~Hash() {
    EVP_MD_CTX_free(ctx_);
    EVP_MD_free(md_);
  }
  size_t length() const {
    return d_ == VEXKRYPBKDF1Digest::SHA1 ? 20 : 16;
  }
  void begin() {
    // md_ stays null only for MD2, so it picks the implementation here, in add and in end.
    if (md_ == nullptr) {
      md2_.reset();
    } else if (EVP_DigestInit_ex2(ctx_, md_, nullptr) != 1) {
      VEXKRY_RAISE_SSL(VEXErr::CRYPTO_DIGEST, "PBKDF1 digest init");
    }
  }
  void add(const void* p, size_t n) {
    if (n == 0) return;
    if (md_ == nullptr) {
      md2_.update(p, n);
    } else if (EVP_DigestUpdate(ctx_, p, n) != 1) {
      VEXKRY_RAISE_SSL(VEXErr::CRYPTO_DIGEST, "PBKDF1 digest update");
    }
  }
  void end(uint8_t* out) {
    if (md_ == nullptr) {
      md2_.final(out);
    } else if (EVP_DigestFinal_ex(ctx_, out, nullptr) != 1) {
      VEXKRY_RAISE_SSL(VEXErr::CRYPTO_DIGEST, "PBKDF1 digest final");
    }
  }

 private:
  VEXKRYPBKDF1Digest d_;
  EVP_MD* md_ = nullptr;
  EVP_MD_CTX* ctx_ = nullptr;
  VEXKRYMD2 md2_;
};
}  // namespace

VEXBuffer VEXKRY_PBKDF1(VEXKRYPBKDF1Digest digest, const void* password, size_t passwordLen,
                        const void* salt, size_t saltLen, unsigned iterations, size_t dkLen) {
  Hash h(digest);
  // The key is a prefix of one digest, so at most 16 bytes for MD2 and MD5, 20 for SHA-1.
  if (iterations < 1 || dkLen > h.length())
    VEXKRY_RAISE(VEXErr::CRYPTO_ALGORITHM_PARAMS, "PBKDF1: derived key too long or no iterations");
  uint8_t t[20];
  h.begin();
  h.add(password, passwordLen);
  h.add(salt, saltLen);
  h.end(t);
  // The first round is done above: 3 iterations mean two passes here.
  for (unsigned i = 1; i < iterations; ++i) {
    h.begin();
    h.add(t, h.length());
    h.end(t);
  }
  VEXBuffer dk(t, dkLen, true);
  vex_wipe(t, sizeof t);
  return dk;
}
