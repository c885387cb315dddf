/*
 * Encrypts and decrypts single private keys under a password, and answers questions about DER
 * bytes: what they are, how many iterations their encryption asks for, whether it is an approved
 * one. The OpenSSL work that needs a library context shares one, made on first use with its
 * providers and kept for the life of the process. Decryption limits the iteration count, tries
 * OpenSSL, then the legacy routine. It tells a missing algorithm from a wrong password by the
 * OpenSSL error queue, which is therefore cleared before the attempt.
 */
#include "vexp12crypto.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexp12legacy.h"

namespace vexp12 {
namespace {
constexpr const char* kSrc = "./vex8cms/src/vexp12crypto";

// Filled once by context() and not changed afterwards. If the library context could not be made,
// ctx is null, which OpenSSL takes as its default context, and legacy stays false.
struct Context {
  OSSL_LIB_CTX* ctx = nullptr;
  bool legacy = false;
  int requestNid = NID_undef;
};

// The initializer of a local static runs once even when several threads arrive together; the
// others wait for it.
Context& context() {
  // Made once and kept for the life of the process: providers loaded into it
  // stay valid for every image, and OpenSSL's own exit handler releases it.
  static Context* c = [] {
    auto* k = new Context;
    k->ctx = OSSL_LIB_CTX_new();
    if (k->ctx != nullptr) {
      // Loading any provider explicitly ends the automatic loading of the default one, so it is
      // named here. With legacy alone, AES and SHA-2 would be missing.
      OSSL_PROVIDER_load(k->ctx, "default");
      k->legacy = OSSL_PROVIDER_load(k->ctx, "legacy") != nullptr;
    }
    // Looked up first because OBJ_create fails for an identifier that is already registered. The
    // object table belongs to the process and not to ctx.
    k->requestNid = OBJ_txt2nid(kRequestSecretTypeOid);
    if (k->requestNid == NID_undef)
      k->requestNid = OBJ_create(kRequestSecretTypeOid, "vexCertRequestSecret",
                                 "certificate request with its key pair");
    // A provider that did not load or a failed look-up leaves entries that must not reach the
    // caller's own error checks.
    ERR_clear_error();
    return k;
  }();
  return *c;
}

struct SigFree {
  void operator()(X509_SIG* p) const { X509_SIG_free(p); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
struct CipherFree {
  void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
};
struct MdFree {
  void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};
struct AlgorFree {
  void operator()(X509_ALGOR* p) const { X509_ALGOR_free(p); }
};
struct Pbe2Free {
  void operator()(PBE2PARAM* p) const { PBE2PARAM_free(p); }
};
struct Pbkdf2Free {
  void operator()(PBKDF2PARAM* p) const { PBKDF2PARAM_free(p); }
};
struct PbeFree {
  void operator()(PBEPARAM* p) const { PBEPARAM_free(p); }
};

// Null for empty input, for damaged DER and when bytes follow the structure, which d2i alone would
// accept. The caller owns the result and clears the error queue.
X509_SIG* decodeSig(const VEXBuffer& der) {
  if (der.empty()) return nullptr;
  const unsigned char* p = der.data();
  X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(der.length()));
  if (sig != nullptr && p != der.data() + der.length()) {
    X509_SIG_free(sig);
    sig = nullptr;
  }
  return sig;
}

// Same contract as decodeSig, for a plain PrivateKeyInfo.
PKCS8_PRIV_KEY_INFO* decodeP8(const VEXBuffer& der) {
  if (der.empty()) return nullptr;
  const unsigned char* p = der.data();
  PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.length()));
  if (p8 != nullptr && p != der.data() + der.length()) {
    PKCS8_PRIV_KEY_INFO_free(p8);
    p8 = nullptr;
  }
  return p8;
}

// Did the last failure come from an algorithm the providers do not offer?
bool unsupportedFailure() {
  // Stops at the first match and clears the rest, so the queue is empty on both ways out.
  unsigned long e;
  while ((e = ERR_get_error()) != 0) {
    int lib = ERR_GET_LIB(e), reason = ERR_GET_REASON(e);
    if (reason == ERR_R_UNSUPPORTED || (lib == ERR_LIB_EVP && (reason == EVP_R_UNSUPPORTED_CIPHER ||
                                                                reason == EVP_R_UNSUPPORTED_ALGORITHM ||
                                                                reason == EVP_R_UNKNOWN_CIPHER ||
                                                                reason == EVP_R_UNSUPPORTED_PRF ||
                                                                reason == EVP_R_UNSUPPORTED_KEY_DERIVATION_FUNCTION ||
                                                                reason == EVP_R_UNKNOWN_PBE_ALGORITHM)) ||
        (lib == ERR_LIB_PKCS12 && reason == PKCS12_R_UNKNOWN_DIGEST_ALGORITHM)) {
      ERR_clear_error();
      return true;
    }
  }
  return false;
}

bool approvedPrf(const X509_ALGOR* prf) {
  if (prf == nullptr) return false;  // absent means HMAC-SHA-1
  int nid = OBJ_obj2nid(prf->algorithm);
  return nid == NID_hmacWithSHA256 || nid == NID_hmacWithSHA384 || nid == NID_hmacWithSHA512;
}

bool approvedCipher(int nid) {
  return nid == NID_aes_128_cbc || nid == NID_aes_192_cbc || nid == NID_aes_256_cbc;
}
}  // namespace

// Iteration count that a PBE algorithm identifier asks for; -1 when the
// parameters cannot be read.
long pbeIterations(const X509_ALGOR* alg) {
  // Two layouts are read. PBES2 keeps the count in the PBKDF2 parameters nested inside its own;
  // the older identifiers hold salt and count directly in a PBEPARAM.
  if (alg == nullptr) return -1;
  if (OBJ_obj2nid(alg->algorithm) == NID_pbes2) {
    std::unique_ptr<PBE2PARAM, Pbe2Free> p2(static_cast<PBE2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)));
    if (!p2 || p2->keyfunc == nullptr) return -1;
    if (OBJ_obj2nid(p2->keyfunc->algorithm) != NID_id_pbkdf2) return 1;  // decrypt refuses it
    std::unique_ptr<PBKDF2PARAM, Pbkdf2Free> kdf(static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), p2->keyfunc->parameter)));
    if (!kdf || kdf->iter == nullptr) return -1;
    return ASN1_INTEGER_get(kdf->iter);
  }
  std::unique_ptr<PBEPARAM, PbeFree> p(static_cast<PBEPARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter)));
  if (!p) return -1;
  return p->iter != nullptr ? ASN1_INTEGER_get(p->iter) : 1;
}

// The first call also registers the request secret type, which decode relies on before it parses.
OSSL_LIB_CTX* libraryContext() { return context().ctx; }
bool legacyAvailable() { return context().legacy; }
// NID_undef when the type could not be registered; isRequestType tests for that.
int requestSecretTypeNid() { return context().requestNid; }

void clearErrors() { ERR_clear_error(); }

VEXBuffer encryptPrivateKeyInfo(const VEXBuffer& privateKeyInfo, const Password& password) {
  OSSL_LIB_CTX* ctx = libraryContext();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(decodeP8(privateKeyInfo));
  if (!p8) {
    clearErrors();
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_KEY, "not a DER PrivateKeyInfo");
  }
  std::unique_ptr<EVP_CIPHER, CipherFree> cipher(EVP_CIPHER_fetch(ctx, "AES-256-CBC", nullptr));
  // Null salt and null IV make OpenSSL draw both at random, so encrypting a key twice gives
  // different bytes. The PRF is named so that it does not depend on a default.
  X509_ALGOR* pbe = cipher ? PKCS5_pbe2_set_iv_ex(cipher.get(), kIterations, nullptr, kSaltLength,
                                                  nullptr, NID_hmacWithSHA256, ctx)
                           : nullptr;
  if (pbe == nullptr) {
    clearErrors();
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_ALGORITHM,
                          "PBES2 parameters cannot be made");
  }
  std::unique_ptr<X509_SIG, SigFree> sig(
      PKCS8_set0_pbe_ex(password.data, password.length, p8.get(), pbe, ctx, nullptr));
  if (!sig) {
    // On success sig has taken over pbe; only after a failure does it still belong to this
    // function.
    X509_ALGOR_free(pbe);
    clearErrors();
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_ENCRYPT, "private key not encrypted");
  }
  int n = i2d_X509_SIG(sig.get(), nullptr);
  if (n <= 0) {
    clearErrors();
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_ENCRYPT, "encoding failed");
  }
  VEXBuffer out(static_cast<size_t>(n));
  unsigned char* q = out.data();
  i2d_X509_SIG(sig.get(), &q);
  return out;
}

VEXBuffer decryptPrivateKeyInfo(const VEXBuffer& encryptedPrivateKeyInfo,
                                const Password& password) {
  std::unique_ptr<X509_SIG, SigFree> sig(decodeSig(encryptedPrivateKeyInfo));
  if (!sig) {
    clearErrors();
    throw VEXDBException(kSrc, __LINE__, VEXErr::DB_CORRUPT,
                         "not a DER EncryptedPrivateKeyInfo");
  }
  // alg, and data further down, point into sig. They are not freed here and are valid only while
  // sig lives.
  const X509_ALGOR* alg = nullptr;
  X509_SIG_get0(sig.get(), &alg, nullptr);
  // Tested before any key is derived, so that a count above the limit costs no time.
  if (pbeIterations(alg) > kMaxIterations) {
    clearErrors();
    throw VEXDBException(kSrc, __LINE__, VEXErr::DB_CORRUPT, "key iteration count out of range");
  }
  ERR_clear_error();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(
      PKCS8_decrypt_ex(sig.get(), password.data, password.length, libraryContext(), nullptr));
  if (!p8) {
    // Read at once, before the legacy attempt, so that the answer concerns OpenSSL's attempt
    // alone.
    bool unsupported = unsupportedFailure();
    // The PBEs OpenSSL's table lacks (PBES1 with MD2, PBES2 on SHA-3).
    const ASN1_OCTET_STRING* data = nullptr;
    X509_SIG_get0(sig.get(), nullptr, &data);
    VEXBuffer plain;
    if (data != nullptr && vexp12legacy::decrypt(alg, password, data->data, static_cast<size_t>(data->length), plain)) {
      const unsigned char* q = plain.data();
      p8.reset(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &q, static_cast<long>(plain.length())));
      if (p8 && q != plain.data() + plain.length()) p8.reset();
      // The legacy routine knew the algorithm, so if its output is not exactly one PrivateKeyInfo,
      // the password is blamed.
      unsupported = false;
    }
  if (!p8) {
    if (unsupported)
      throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM,
                            "private key encryption algorithm not available");
    clearErrors();
    throw VEXDBException(kSrc, __LINE__, VEXErr::DB_INVALID_PASSWORD,
                         "private key does not decrypt with the password");
  }
  }
  int n = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), nullptr);
  if (n <= 0) {
    clearErrors();
    throw VEXDBException(kSrc, __LINE__, VEXErr::DB_CORRUPT, "decrypted key cannot be encoded");
  }
  // Marked sensitive because the buffer holds the key in the clear.
  VEXBuffer out(static_cast<size_t>(n), true);
  unsigned char* q = out.data();
  i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &q);
  return out;
}

// Judges the parameters alone, without password or decryption. Scheme, key derivation, cipher,
// PRF, salt and count must all pass, and whatever cannot be read counts as not approved.
bool isApprovedEncryption(const VEXBuffer& encryptedPrivateKeyInfo) {
  std::unique_ptr<X509_SIG, SigFree> sig(decodeSig(encryptedPrivateKeyInfo));
  if (!sig) {
    clearErrors();
    return false;
  }
  const X509_ALGOR* alg = nullptr;
  X509_SIG_get0(sig.get(), &alg, nullptr);
  if (alg == nullptr || OBJ_obj2nid(alg->algorithm) != NID_pbes2) return false;
  std::unique_ptr<PBE2PARAM, Pbe2Free> pbe2(static_cast<PBE2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)));
  if (!pbe2 || pbe2->keyfunc == nullptr || pbe2->encryption == nullptr) {
    clearErrors();
    return false;
  }
  if (OBJ_obj2nid(pbe2->keyfunc->algorithm) != NID_id_pbkdf2) return false;
  if (!approvedCipher(OBJ_obj2nid(pbe2->encryption->algorithm))) return false;
  std::unique_ptr<PBKDF2PARAM, Pbkdf2Free> kdf(static_cast<PBKDF2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)));
  if (!kdf || kdf->salt == nullptr || kdf->iter == nullptr) {
    clearErrors();
    return false;
  }
  if (!approvedPrf(kdf->prf)) return false;
  // PBKDF2 allows other kinds of salt than an octet string, so the type is tested before the
  // string is read. A salt of 8 octets fails, one of 16 passes.
  if (kdf->salt->type != V_ASN1_OCTET_STRING || kdf->salt->value.octet_string == nullptr ||
      ASN1_STRING_length(kdf->salt->value.octet_string) < 16)
    return false;
  // 999 fails and 1000 passes; a count that does not fit a long reads as -1 and fails too. The
  // upper limit is left to decryption.
  long iter = ASN1_INTEGER_get(kdf->iter);
  return iter >= 1000;
}

bool isPrivateKeyInfo(const VEXBuffer& der) {
  PKCS8_PRIV_KEY_INFO* p8 = decodeP8(der);
  clearErrors();
  PKCS8_PRIV_KEY_INFO_free(p8);
  return p8 != nullptr;
}

// Tests the shape only: an algorithm identifier and an octet string. Other structures, such as a
// DigestInfo, look the same, so true does not promise that the content is a key.
bool isEncryptedPrivateKeyInfo(const VEXBuffer& der) {
  X509_SIG* sig = decodeSig(der);
  clearErrors();
  X509_SIG_free(sig);
  return sig != nullptr;
}

// Decodes the whole certificate and refuses trailing bytes, but does not check its signature.
bool isCertificate(const VEXBuffer& der) {
  if (der.empty()) return false;
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.length()));
  bool ok = x != nullptr && p == der.data() + der.length();
  X509_free(x);
  clearErrors();
  return ok;
}

// As with isCertificate, the structure is tested and the signature is not.
bool isCertificationRequest(const VEXBuffer& der) {
  if (der.empty()) return false;
  const unsigned char* p = der.data();
  X509_REQ* r = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.length()));
  bool ok = r != nullptr && p == der.data() + der.length();
  X509_REQ_free(r);
  clearErrors();
  return ok;
}

// Hashes the whole DER into 20 octets, so equal input gives an equal identifier.
VEXBuffer localKeyIdFor(const VEXBuffer& der) {
  // Fetched once: the look-up costs more than hashing a certificate.
  static EVP_MD* md = EVP_MD_fetch(libraryContext(), "SHA1", nullptr);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (md == nullptr || EVP_Digest(der.data(), der.length(), out, &n, md, nullptr) != 1) {
    clearErrors();
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_DIGEST, "SHA-1 not available");
  }
  return VEXBuffer(out, n);
}

}  // namespace vexp12
