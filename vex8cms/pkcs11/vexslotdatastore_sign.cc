// Signing with token keys and their public keys. Digests are computed with
// OpenSSL; the private-key operation runs on the token (CKM_RSA_PKCS over a
// DigestInfo, CKM_ECDSA over the digest), so the key never leaves it.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <memory>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexpkcs11module.h"
#include "vexpkcs11objects.h"
#include "vexslotdatastore.h"

namespace {
// Signs with token keys and finds the public key that belongs to a private one. sign hashes the
// data and passes the result to signDigest, which picks the mechanism by key type and gives RSA
// and ECDSA results the form callers expect. getPublicKeyInfo tries several sources in turn,
// rebuilds an EVP_PKEY from the first usable one and returns it as DER SubjectPublicKeyInfo. The
// lock is taken around token calls, while hashing and encoding run outside it. The helpers that
// return a raw EVP_PKEY give it to the caller, and spkiOf finally frees it.
constexpr const char* kSrc = "vex8cms/src/vexslotdatastore_sign";

const CK_ULONG kClassPublic = CKO_PUBLIC_KEY;

// The caller passes its own line, since __LINE__ in here would name this function for every
// failure.
[[noreturn]] void cryptoFailure(int line, const char* what) {
  throw VEXKRYException(kSrc, line, VEXErr::CRYPTO_SIGN, what);
}

// The name fetches the digest implementation; the NID supplies the OID inside a DigestInfo.
struct DigestSpec {
  const char* name;
  int nid;
};
DigestSpec specOf(VEXTokenDigest d) {
  switch (d) {
    case VEXTokenDigest::SHA1:
      return {"SHA1", NID_sha1};
    case VEXTokenDigest::SHA224:
      return {"SHA224", NID_sha224};
    case VEXTokenDigest::SHA256:
      return {"SHA256", NID_sha256};
    case VEXTokenDigest::SHA384:
      return {"SHA384", NID_sha384};
    case VEXTokenDigest::SHA512:
      return {"SHA512", NID_sha512};
  }
  // Reached by a value outside the enumerators, which a cast can produce.
  throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "digest");
}

size_t digestLength(const DigestSpec& s) {
  EVP_MD* md = EVP_MD_fetch(nullptr, s.name, nullptr);
  if (md == nullptr) throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_DIGEST, s.name);
  int n = EVP_MD_get_size(md);
  EVP_MD_free(md);
  return static_cast<size_t>(n);
}

VEXBuffer digestOf(const DigestSpec& s, const void* data, size_t len) {
  EVP_MD* md = EVP_MD_fetch(nullptr, s.name, nullptr);
  // Sized for the largest digest; n receives the real length, such as 32 for SHA-256, and just
  // that many bytes are returned.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  bool ok = md != nullptr && EVP_Digest(data, len, out, &n, md, nullptr) == 1;
  EVP_MD_free(md);
  if (!ok) throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_DIGEST, s.name);
  return VEXBuffer(out, n);
}

// DER DigestInfo { AlgorithmIdentifier digest with NULL parameters, OCTET STRING hash }.
VEXBuffer digestInfo(const DigestSpec& s, const void* hash, size_t len) {
  // CKM_RSA_PKCS adds the padding but does not name the hash, so that wrapper is built here. For
  // SHA-256 it is 19 bytes of header plus 32 of hash, 51 in all.
  std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> sig(X509_SIG_new(), X509_SIG_free);
  if (!sig) throw std::bad_alloc();
  X509_ALGOR* alg = nullptr;
  ASN1_OCTET_STRING* dig = nullptr;
  // alg and dig point into sig and are released with it, so they must not be freed separately.
  X509_SIG_getm(sig.get(), &alg, &dig);
  if (X509_ALGOR_set0(alg, OBJ_nid2obj(s.nid), V_ASN1_NULL, nullptr) != 1 ||
      ASN1_OCTET_STRING_set(dig, static_cast<const unsigned char*>(hash), static_cast<int>(len)) != 1)
    cryptoFailure(__LINE__, "DigestInfo cannot be built");
  int n = i2d_X509_SIG(sig.get(), nullptr);
  if (n <= 0) cryptoFailure(__LINE__, "DigestInfo cannot be encoded");
  VEXBuffer out(static_cast<size_t>(n));
  unsigned char* p = out.data();
  i2d_X509_SIG(sig.get(), &p);
  return out;
}

// The token's ECDSA result is r || s of equal length; callers expect DER.
VEXBuffer ecdsaDer(const VEXBuffer& raw) {
  // The halves must be equal to be split: a P-256 result of 64 bytes gives r in bytes 0 to 31 and
  // s in 32 to 63.
  if (raw.empty() || raw.length() % 2 != 0) cryptoFailure(__LINE__, "ECDSA signature length");
  int half = static_cast<int>(raw.length() / 2);
  ECDSA_SIG* sig = ECDSA_SIG_new();
  BIGNUM* r = BN_bin2bn(raw.data(), half, nullptr);
  BIGNUM* s = BN_bin2bn(raw.data() + half, half, nullptr);
  // ECDSA_SIG_set0 takes over r and s when it succeeds, so they are freed here on failure only.
  // The free functions accept null, whichever allocation failed.
  if (sig == nullptr || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig, r, s) != 1) {
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    cryptoFailure(__LINE__, "ECDSA signature cannot be built");
  }
  // The DER length varies, as INTEGERs drop leading zero bytes and gain one when the top bit is
  // set; for P-256 it is at most 72 bytes. sig is freed before the check so that the failure path
  // releases it too.
  int n = i2d_ECDSA_SIG(sig, nullptr);
  VEXBuffer out(n > 0 ? static_cast<size_t>(n) : 0);
  unsigned char* p = out.data();
  if (n > 0) i2d_ECDSA_SIG(sig, &p);
  ECDSA_SIG_free(sig);
  if (n <= 0) cryptoFailure(__LINE__, "ECDSA signature cannot be encoded");
  return out;
}

VEXBuffer spkiOf(EVP_PKEY* pkey) {
  // Takes ownership of pkey and frees it on success and on an encoding failure. A null key counts
  // as a failure.
  int n = pkey != nullptr ? i2d_PUBKEY(pkey, nullptr) : 0;
  if (n <= 0) {
    EVP_PKEY_free(pkey);
    throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_KEY, "public key cannot be encoded");
  }
  VEXBuffer out(static_cast<size_t>(n));
  unsigned char* p = out.data();
  i2d_PUBKEY(pkey, &p);
  EVP_PKEY_free(pkey);
  return out;
}

EVP_PKEY* fromParams(const char* type, OSSL_PARAM_BLD* bld) {
  // The caller keeps bld. A null result reports failure, so that getPublicKeyInfo can go on to its
  // next source.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* pkey = nullptr;
  if (params == nullptr || ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &pkey, EVP_PKEY_PUBLIC_KEY, params) != 1)
    pkey = nullptr;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  return pkey;
}

EVP_PKEY* rsaPublic(const VEXBuffer& modulus, const VEXBuffer& exponent) {
  if (modulus.empty() || exponent.empty()) return nullptr;
  BIGNUM* n = BN_bin2bn(modulus.data(), static_cast<int>(modulus.length()), nullptr);
  BIGNUM* e = BN_bin2bn(exponent.data(), static_cast<int>(exponent.length()), nullptr);
  // The builder refers to n and e without copying them until fromParams converts it, so both must
  // stay alive until after that call.
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  EVP_PKEY* pkey = nullptr;
  if (n != nullptr && e != nullptr && bld != nullptr &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
      OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) == 1)
    pkey = fromParams("RSA", bld);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  return pkey;
}

// CKA_EC_PARAMS holds the DER OID of a named curve; CKA_EC_POINT the DER
// OCTET STRING around the encoded point (some modules give the bare point).
EVP_PKEY* ecPublic(const VEXBuffer& params, const VEXBuffer& point) {
  if (params.empty() || point.empty()) return nullptr;
  const unsigned char* p = params.data();
  ASN1_OBJECT* oid = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(params.length()));
  int nid = oid != nullptr ? OBJ_obj2nid(oid) : NID_undef;
  ASN1_OBJECT_free(oid);
  // Parameters that are not a named-curve OID, or name a curve OpenSSL does not know, give no key.
  if (nid == NID_undef) return nullptr;
  VEXBuffer octets = point;
  p = point.data();
  ASN1_OCTET_STRING* os = d2i_ASN1_OCTET_STRING(nullptr, &p, static_cast<long>(point.length()));
  // An uncompressed bare point also starts with 04, the OCTET STRING tag, so the wrapper is
  // removed only if it spans the whole value. For P-256, 67 bytes starting 04 41 become the
  // 65-byte point; otherwise octets keeps the value as it came.
  if (os != nullptr && p == point.data() + point.length())
    octets.assign(ASN1_STRING_get0_data(os), static_cast<size_t>(ASN1_STRING_length(os)));
  ASN1_OCTET_STRING_free(os);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  EVP_PKEY* pkey = nullptr;
  if (bld != nullptr &&
      OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, OBJ_nid2sn(nid), 0) == 1 &&
      OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, octets.data(),
                                       octets.length()) == 1)
    pkey = fromParams("EC", bld);
  OSSL_PARAM_BLD_free(bld);
  return pkey;
}

EVP_PKEY* certificatePublic(const VEXBuffer& der) {
  const unsigned char* p = der.data();
  X509* x = der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.length()));
  // X509_get_pubkey returns a reference of its own, so the key stays valid after the certificate
  // is freed.
  EVP_PKEY* pkey = x != nullptr ? X509_get_pubkey(x) : nullptr;
  X509_free(x);
  return pkey;
}
}  // namespace

VEXBuffer VEXSlotDataStore::getPublicKeyInfo(const VEXTokenPrivateKey& key) const {
  EVP_PKEY* pkey = nullptr;
  {
    // Covers the direct session calls in this block and is released before the certificate search.
    VEXMutexLock lock(mutex());
    std::vector<CK_OBJECT_HANDLE> pub;
    if (!key.id.empty())
      pub = vexp11::findObjects(session(), {vexp11::ulongAttr(CKA_CLASS, kClassPublic),
                                            vexp11::bytesAttr(CKA_ID, key.id.data(), key.id.length())});
    // Several objects can share an ID; one that yields no key is passed over and the first usable
    // one ends the loop.
    for (CK_OBJECT_HANDLE h : pub) {
      if (key.keyType == CKK_RSA)
        pkey = rsaPublic(vexp11::getAttribute(session(), h, CKA_MODULUS),
                         vexp11::getAttribute(session(), h, CKA_PUBLIC_EXPONENT));
      else if (key.keyType == CKK_EC)
        pkey = ecPublic(vexp11::getAttribute(session(), h, CKA_EC_PARAMS),
                        vexp11::getAttribute(session(), h, CKA_EC_POINT));
      if (pkey != nullptr) break;
    }
    // An RSA private key object can carry the modulus and public exponent itself. EC has no such
    // step here and goes on to the certificate.
    if (pkey == nullptr && key.keyType == CKK_RSA)
      pkey = rsaPublic(vexp11::getAttribute(session(), key.handle, CKA_MODULUS),
                       vexp11::getAttribute(session(), key.handle, CKA_PUBLIC_EXPONENT));
  }
  if (pkey == nullptr) {
    if (auto cert = findCertificateById(key.id)) pkey = certificatePublic(cert->der);
  }
  if (pkey == nullptr)
    vexp11::raise(VEXErr::PKCS11_OBJECT_NOT_FOUND, __LINE__, "no public key for the private key");
  return spkiOf(pkey);
}

VEXBuffer VEXSlotSession::sign(const VEXTokenPrivateKey& key, VEXTokenDigest digest,
                               const void* data, size_t len) const {
  DigestSpec s = specOf(digest);
  VEXBuffer hash = digestOf(s, data, len);
  return signDigest(key, digest, hash.data(), hash.length());
}

VEXBuffer VEXSlotSession::signDigest(const VEXTokenPrivateKey& key, VEXTokenDigest digest,
                                     const void* hash, size_t hashLen) const {
  DigestSpec s = specOf(digest);
  // The length must fit the named digest: a 20-byte hash passed as SHA256 is refused before the
  // token is used.
  if (hash == nullptr || hashLen != digestLength(s))
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "digest length");
  if (key.keyType == CKK_RSA) {
    VEXBuffer info = digestInfo(s, hash, hashLen);
    VEXMutexLock lock(mutex());
    return vexp11::sign(session(), CKM_RSA_PKCS, key.handle, info.data(), info.length());
  }
  if (key.keyType == CKK_EC) {
    VEXBuffer raw;
    {
      // The inner scope releases the lock before the conversion to DER, which needs no token.
      VEXMutexLock lock(mutex());
      raw = vexp11::sign(session(), CKM_ECDSA, key.handle, hash, hashLen);
    }
    return ecdsaDer(raw);
  }
  throw VEXKRYException(kSrc, __LINE__, VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM,
                        "token key type cannot sign here");
}

VEXBuffer VEXSlotDataStore::sign(const VEXTokenPrivateKey& key, VEXTokenDigest digest,
                                 const void* data, size_t len) const {
  // Keys from getTokenKey hold this same shared_, so signing through them or through the store
  // runs the same code.
  return shared_->sign(key, digest, data, len);
}

VEXBuffer VEXSlotDataStore::signDigest(const VEXTokenPrivateKey& key, VEXTokenDigest digest,
                                       const void* hash, size_t hashLen) const {
  return shared_->signDigest(key, digest, hash, hashLen);
}
