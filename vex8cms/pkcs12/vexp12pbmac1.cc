#include "vexp12pbmac1.h"

#include <openssl/asn1.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>

#include "vexerrors.h"
#include "vexexception.h"

namespace vexp12 {
namespace {
constexpr const char* kSrc = "./vex8cms/src/vexp12pbmac1";
constexpr int kMacKeyLength = 32;
// The MacData salt and iteration fields are not used by PBMAC1; they carry
// these fixed values.
constexpr char kUnusedSalt[] = "NOT USED";

struct AlgorFree {
  void operator()(X509_ALGOR* p) const { X509_ALGOR_free(p); }
};
struct SigFree {
  void operator()(X509_SIG* p) const { X509_SIG_free(p); }
};
struct P7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct P12Free {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct Pbkdf2Free {
  void operator()(PBKDF2PARAM* p) const { PBKDF2PARAM_free(p); }
};
struct KdfFree {
  void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};

void appendLength(std::string& out, size_t len) {
  if (len < 0x80) {
    out += static_cast<char>(len);
    return;
  }
  unsigned char tmp[sizeof(size_t)];
  int n = 0;
  while (len > 0) {
    tmp[n++] = static_cast<unsigned char>(len & 0xFF);
    len >>= 8;
  }
  out += static_cast<char>(0x80 | n);
  while (n > 0) out += static_cast<char>(tmp[--n]);
}

void appendTlv(std::string& out, unsigned char tag, const void* data, size_t len) {
  out += static_cast<char>(tag);
  appendLength(out, len);
  out.append(static_cast<const char*>(data), len);
}

template <class T, int (*I2D)(const T*, unsigned char**)>
std::string encode(const T* obj) {
  int n = I2D(obj, nullptr);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n), '\0');
  auto* q = reinterpret_cast<unsigned char*>(s.data());
  I2D(obj, &q);
  return s;
}

const char* digestNameForHmac(int nid) {
  switch (nid) {
    case NID_hmacWithSHA256: return "SHA256";
    case NID_hmacWithSHA384: return "SHA384";
    case NID_hmacWithSHA512: return "SHA512";
    default: return nullptr;
  }
}

bool pbkdf2(const Password& pw, const unsigned char* salt, size_t saltLen, uint64_t iter,
            const char* digest, unsigned char* out, size_t outLen) {
  std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(libraryContext(), "PBKDF2", nullptr));
  if (!kdf) return false;
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> kctx(EVP_KDF_CTX_new(kdf.get()));
  if (!kctx) return false;
  OSSL_PARAM params[5];
  params[0] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD,
                                                const_cast<char*>(pw.data),
                                                static_cast<size_t>(pw.length));
  params[1] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                const_cast<unsigned char*>(salt), saltLen);
  params[2] = OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_ITER, &iter);
  params[3] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(digest), 0);
  params[4] = OSSL_PARAM_construct_end();
  return EVP_KDF_derive(kctx.get(), out, outLen, params) == 1;
}

// HMAC of data under a key derived from the password.
bool computeMac(const Password& pw, const unsigned char* salt, size_t saltLen, uint64_t iter,
                const char* kdfDigest, size_t keyLen, const char* macDigest,
                const unsigned char* data, size_t dataLen, unsigned char* mac, size_t* macLen) {
  if (keyLen == 0 || keyLen > 64) return false;
  unsigned char key[64];
  bool ok = pbkdf2(pw, salt, saltLen, iter, kdfDigest, key, keyLen);
  if (ok)
    ok = EVP_Q_mac(libraryContext(), "HMAC", nullptr, macDigest, nullptr, key, keyLen, data,
                   dataLen, mac, EVP_MAX_MD_SIZE, macLen) != nullptr;
  OPENSSL_cleanse(key, sizeof key);
  return ok;
}

// The authSafe ContentInfo of a PFX, decoded.
PKCS7* authSafeOf(const uint8_t* pfx, size_t length) {
  const unsigned char* p = pfx;
  long len = 0;
  int tag = 0, cls = 0;
  int r = ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(length));
  if ((r & 0x80) != 0 || tag != V_ASN1_SEQUENCE || (r & V_ASN1_CONSTRUCTED) == 0) return nullptr;
  long remaining = static_cast<long>(length - static_cast<size_t>(p - pfx));
  const unsigned char* v = p;
  r = ASN1_get_object(&p, &len, &tag, &cls, remaining);
  if ((r & 0x80) != 0 || tag != V_ASN1_INTEGER || r != 0) return nullptr;
  p += len;
  remaining -= static_cast<long>(p - v);
  if (remaining <= 0) return nullptr;
  return d2i_PKCS7(nullptr, &p, remaining);
}

const ASN1_OCTET_STRING* dataOf(const PKCS7* p7) {
  if (p7 == nullptr || OBJ_obj2nid(p7->type) != NID_pkcs7_data) return nullptr;
  return p7->d.data;
}
}  // namespace

VEXBuffer appendPbmac1(const VEXBuffer& pfxWithoutMac, const Password& password) {
  std::unique_ptr<PKCS7, P7Free> authSafe(authSafeOf(pfxWithoutMac.data(), pfxWithoutMac.length()));
  const ASN1_OCTET_STRING* data = dataOf(authSafe.get());
  if (data == nullptr) {
    clearErrors();
    throw VEXDBException(kSrc, __LINE__, VEXErr::DB_WRITE, "PFX has no data authSafe");
  }
  unsigned char salt[kSaltLength];
  if (RAND_bytes_ex(libraryContext(), salt, sizeof salt, 0) != 1) {
    clearErrors();
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_RANDOM, "no random salt");
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  size_t macLen = 0;
  if (!computeMac(password, salt, sizeof salt, kIterations, "SHA256", kMacKeyLength, "SHA256",
                  ASN1_STRING_get0_data(data), static_cast<size_t>(ASN1_STRING_length(data)), mac,
                  &macLen)) {
    clearErrors();
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_DIGEST, "PBMAC1 not computed");
  }

  // PBMAC1-params: the PBKDF2 key derivation, then the HMAC scheme.
  std::unique_ptr<X509_ALGOR, AlgorFree> kdf(
      PKCS5_pbkdf2_set_ex(kIterations, salt, sizeof salt, NID_hmacWithSHA256, kMacKeyLength,
                          libraryContext()));
  std::unique_ptr<X509_ALGOR, AlgorFree> scheme(X509_ALGOR_new());
  if (!kdf || !scheme ||
      X509_ALGOR_set0(scheme.get(), OBJ_nid2obj(NID_hmacWithSHA256), V_ASN1_NULL, nullptr) != 1) {
    clearErrors();
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_ALGORITHM, "PBMAC1 parameters");
  }
  std::string inner = encode<X509_ALGOR, i2d_X509_ALGOR>(kdf.get()) +
                      encode<X509_ALGOR, i2d_X509_ALGOR>(scheme.get());
  std::string params;
  appendTlv(params, 0x30, inner.data(), inner.size());

  std::unique_ptr<X509_SIG, SigFree> digestInfo(X509_SIG_new());
  X509_ALGOR* alg = nullptr;
  ASN1_OCTET_STRING* digest = nullptr;
  if (digestInfo) X509_SIG_getm(digestInfo.get(), &alg, &digest);
  ASN1_STRING* seq = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
  if (!digestInfo || alg == nullptr || digest == nullptr || seq == nullptr ||
      ASN1_STRING_set(seq, params.data(), static_cast<int>(params.size())) != 1 ||
      X509_ALGOR_set0(alg, OBJ_nid2obj(NID_pbmac1), V_ASN1_SEQUENCE, seq) != 1) {
    ASN1_STRING_free(seq);
    clearErrors();
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_ALGORITHM, "PBMAC1 identifier");
  }
  if (ASN1_OCTET_STRING_set(digest, mac, static_cast<int>(macLen)) != 1) {
    clearErrors();
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_DIGEST, "PBMAC1 value");
  }
  std::string macData = encode<X509_SIG, i2d_X509_SIG>(digestInfo.get());
  appendTlv(macData, 0x04, kUnusedSalt, sizeof kUnusedSalt - 1);
  const unsigned char one = 1;
  appendTlv(macData, 0x02, &one, 1);

  // Re-wrap: the PFX body without its outer header, then the MacData.
  const unsigned char* p = pfxWithoutMac.data();
  long len = 0;
  int tag = 0, cls = 0;
  int r = ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(pfxWithoutMac.length()));
  if ((r & 0x80) != 0 || r == 0x21 ||
      p + len != pfxWithoutMac.data() + pfxWithoutMac.length()) {
    clearErrors();
    throw VEXDBException(kSrc, __LINE__, VEXErr::DB_WRITE, "PFX not definite DER");
  }
  std::string body(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
  appendTlv(body, 0x30, macData.data(), macData.size());
  std::string out;
  appendTlv(out, 0x30, body.data(), body.size());
  return VEXBuffer(out.data(), out.size());
}

bool verifyPbmac1(const uint8_t* pfx, size_t length, const Password& password) {
  const unsigned char* p = pfx;
  std::unique_ptr<PKCS12, P12Free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(length)));
  if (!p12 || !PKCS12_mac_present(p12.get())) return false;
  const ASN1_OCTET_STRING* mac = nullptr;
  const X509_ALGOR* macAlg = nullptr;
  PKCS12_get0_mac(&mac, &macAlg, nullptr, nullptr, p12.get());
  if (mac == nullptr || macAlg == nullptr || OBJ_obj2nid(macAlg->algorithm) != NID_pbmac1)
    return false;
  const ASN1_TYPE* param = macAlg->parameter;
  if (param == nullptr || param->type != V_ASN1_SEQUENCE || param->value.sequence == nullptr)
    return false;

  // PBMAC1-params ::= SEQUENCE { keyDerivationFunc, messageAuthScheme }
  const unsigned char* q = ASN1_STRING_get0_data(param->value.sequence);
  const long total = ASN1_STRING_length(param->value.sequence);
  const unsigned char* end = q + total;
  long len = 0;
  int tag = 0, cls = 0;
  int r = ASN1_get_object(&q, &len, &tag, &cls, total);
  if ((r & 0x80) != 0 || r == 0x21 || tag != V_ASN1_SEQUENCE || q + len != end) return false;
  std::unique_ptr<X509_ALGOR, AlgorFree> kdf(d2i_X509_ALGOR(nullptr, &q, end - q));
  if (!kdf) return false;
  std::unique_ptr<X509_ALGOR, AlgorFree> scheme(d2i_X509_ALGOR(nullptr, &q, end - q));
  if (!scheme || q != end) return false;
  if (OBJ_obj2nid(kdf->algorithm) != NID_id_pbkdf2) return false;
  const char* macDigest = digestNameForHmac(OBJ_obj2nid(scheme->algorithm));
  if (macDigest == nullptr) return false;
  std::unique_ptr<PBKDF2PARAM, Pbkdf2Free> kp(static_cast<PBKDF2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), kdf->parameter)));
  if (!kp || kp->salt == nullptr || kp->salt->type != V_ASN1_OCTET_STRING || kp->iter == nullptr ||
      kp->keylength == nullptr || kp->prf == nullptr)
    return false;
  const char* kdfDigest = digestNameForHmac(OBJ_obj2nid(kp->prf->algorithm));
  long iter = ASN1_INTEGER_get(kp->iter);
  long keyLen = ASN1_INTEGER_get(kp->keylength);
  // Bounds keep a hostile file from asking for unbounded work.
  if (kdfDigest == nullptr || iter < 1 || iter > 10000000 || keyLen < 1 || keyLen > 64)
    return false;

  std::unique_ptr<PKCS7, P7Free> authSafe(authSafeOf(pfx, length));
  const ASN1_OCTET_STRING* data = dataOf(authSafe.get());
  if (data == nullptr) return false;
  unsigned char expected[EVP_MAX_MD_SIZE];
  size_t expectedLen = 0;
  const ASN1_OCTET_STRING* salt = kp->salt->value.octet_string;
  if (!computeMac(password, ASN1_STRING_get0_data(salt), static_cast<size_t>(ASN1_STRING_length(salt)),
                  static_cast<uint64_t>(iter), kdfDigest, static_cast<size_t>(keyLen), macDigest,
                  ASN1_STRING_get0_data(data), static_cast<size_t>(ASN1_STRING_length(data)),
                  expected, &expectedLen))
    return false;
  return static_cast<size_t>(ASN1_STRING_length(mac)) == expectedLen &&
         CRYPTO_memcmp(ASN1_STRING_get0_data(mac), expected, expectedLen) == 0;
}

}  // namespace vexp12
