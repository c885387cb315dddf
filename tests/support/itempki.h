// A small PKI made in-process with OpenSSL for the item look-up tests and
// benchmarks: keys, CA and end-entity certificates (with key identifiers,
// basic constraints and key usage, as `openssl ca` writes them), requests
// and CRLs, all as DER.
#pragma once
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vexbuffer.h"

namespace itempki {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

// bits is a size_t because EVP_PKEY_Q_keygen is variadic and reads a size_t for RSA; a plain int
// would not match what it fetches.
inline Pkey rsaKey(size_t bits = 2048) {
  EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", bits);
  if (k == nullptr) throw std::runtime_error("RSA keygen");
  return Pkey(k);
}
inline Pkey ecKey() {
  EVP_PKEY* k = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  if (k == nullptr) throw std::runtime_error("EC keygen");
  return Pkey(k);
}
// Adds a reference instead of copying the key, so the caller's handle and the returned one each
// free it once. It lets one key go into several certificates, since issue() takes ownership of the
// key it is given.
inline Pkey shareKey(EVP_PKEY* k) {
  EVP_PKEY_up_ref(k);
  return Pkey(k);
}

// Encodes in two passes: with a null target the i2d function only reports the length, then it
// writes into a buffer of that size.
template <class T, int (*Encode)(const T*, unsigned char**)>
VEXBuffer der(const T* obj) {
  int n = Encode(obj, nullptr);
  if (n <= 0) throw std::runtime_error("encode");
  VEXBuffer out(static_cast<size_t>(n));
  // The encoder moves the pointer past what it wrote, so it gets this copy and not the buffer's
  // own pointer.
  unsigned char* q = out.data();
  Encode(obj, &q);
  return out;
}

inline VEXBuffer spkiOf(EVP_PKEY* k) { return der<EVP_PKEY, i2d_PUBKEY>(k); }

// A certificate with its key; issuer null makes it self-signed.
struct Cert {
  Pkey key;
  X509Ptr x;
  // Encoded once, at the end of issue(); later changes to x do not show here.
  VEXBuffer der;
};

// Builds the extension from its configuration text. The context supplies what the text refers to:
// the subject's public key for "hash", and the issuer certificate's key identifier for "keyid".
inline void addExt(X509* x, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (e == nullptr) throw std::runtime_error("extension");
  // Appends a copy, which is why e is still ours to free below.
  X509_add_ext(x, e, -1);
  X509_EXTENSION_free(e);
}

// Fills in a version 3 certificate, signs it and encodes it. The issuer must still hold its key,
// as that key signs. Validity is given in days from now, so a negative notAfterDays makes a
// certificate that has already expired.
inline Cert issue(const std::string& cn, Pkey key, const Cert* issuer, bool ca, long serial,
                  long notBeforeDays = -1, long notAfterDays = 365) {
  Cert c;
  c.key = std::move(key);
  c.x.reset(X509_new());
  X509* x = c.x.get();
  // Version numbers are zero-based: 2 stands for v3, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), 86400L * notBeforeDays);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400L * notAfterDays);
  // Has to come before the extensions, because the subject key identifier is a hash of this key.
  X509_set_pubkey(x, c.key.get());
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  // With no issuer the certificate stands in as its own signer, so names, extensions and signature
  // below follow one path for both cases.
  X509* signerCert = issuer != nullptr ? issuer->x.get() : x;
  EVP_PKEY* signerKey = issuer != nullptr ? issuer->key.get() : c.key.get();
  X509_set_issuer_name(x, X509_get_subject_name(signerCert));
  // Must precede the authority key identifier: in a self-signed certificate that one is read from
  // this very extension, and "always" makes its absence an error.
  addExt(x, signerCert, NID_subject_key_identifier, "hash");
  addExt(x, signerCert, NID_authority_key_identifier, "keyid:always");
  if (ca) {
    addExt(x, signerCert, NID_basic_constraints, "critical,CA:TRUE");
    addExt(x, signerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExt(x, signerCert, NID_basic_constraints, "CA:FALSE");
    addExt(x, signerCert, NID_key_usage, "digitalSignature");
  }
  // Comes after all other changes, since the signature covers every field and extension set above.
  if (X509_sign(x, signerKey, EVP_sha256()) <= 0) throw std::runtime_error("sign");
  c.der = der<X509, i2d_X509>(x);
  return c;
}

// A CRL of the issuer revoking the serials given (next update in 30 days).
inline VEXBuffer crl(const Cert& issuer, const std::vector<long>& revoked) {
  X509_CRL* r = X509_CRL_new();
  // 1 stands for v2, the CRL version that may carry extensions.
  X509_CRL_set_version(r, 1);
  X509_CRL_set_issuer_name(r, X509_get_subject_name(issuer.x.get()));
  // An hour in the past, so the list is already in force; it also serves as the revocation date of
  // every entry.
  ASN1_TIME* now = X509_gmtime_adj(nullptr, -3600);
  ASN1_TIME* next = X509_gmtime_adj(nullptr, 86400L * 30);
  X509_CRL_set1_lastUpdate(r, now);
  X509_CRL_set1_nextUpdate(r, next);
  for (long serial : revoked) {
    X509_REVOKED* rev = X509_REVOKED_new();
    ASN1_INTEGER* s = ASN1_INTEGER_new();
    ASN1_INTEGER_set(s, serial);
    // Copies the serial, so s is freed below, whereas X509_CRL_add0_revoked takes rev over and rev
    // must not be freed here.
    X509_REVOKED_set_serialNumber(rev, s);
    X509_REVOKED_set_revocationDate(rev, now);
    X509_CRL_add0_revoked(r, rev);
    ASN1_INTEGER_free(s);
  }
  ASN1_TIME_free(now);
  ASN1_TIME_free(next);
  // Orders the entries by serial number; done before signing because the order is part of the
  // signed bytes.
  X509_CRL_sort(r);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer.x.get(), nullptr, nullptr, r, 0);
  X509_EXTENSION* aki = X509V3_EXT_conf_nid(nullptr, &ctx, NID_authority_key_identifier, "keyid:always");
  if (aki != nullptr) {
    X509_CRL_add_ext(r, aki, -1);
    X509_EXTENSION_free(aki);
  }
  if (X509_CRL_sign(r, issuer.key.get(), EVP_sha256()) <= 0) throw std::runtime_error("CRL sign");
  VEXBuffer out = der<X509_CRL, i2d_X509_CRL>(r);
  X509_CRL_free(r);
  return out;
}

// The request is signed with the key it carries, which shows that the requester holds the private
// half.
inline VEXBuffer request(EVP_PKEY* k, const std::string& cn) {
  X509_REQ* r = X509_REQ_new();
  X509_REQ_set_version(r, 0);
  X509_NAME_add_entry_by_txt(X509_REQ_get_subject_name(r), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_REQ_set_pubkey(r, k);
  if (X509_REQ_sign(r, k, EVP_sha256()) <= 0) throw std::runtime_error("request sign");
  VEXBuffer out = der<X509_REQ, i2d_X509_REQ>(r);
  X509_REQ_free(r);
  return out;
}

// PKCS#8 EncryptedPrivateKeyInfo of the key under the password (PBES2,
// AES-256-CBC), as a database keeps its keys.
inline VEXBuffer epki(EVP_PKEY* k, const std::string& password) {
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(k);
  // With -1 for the algorithm, the cipher argument selects PBES2. A null salt makes OpenSSL draw a
  // random one, so encrypting the same key twice gives different bytes; compare decrypted keys,
  // not these blobs. 2048 is the iteration count.
  X509_SIG* sig = PKCS8_encrypt(-1, EVP_aes_256_cbc(), password.data(), static_cast<int>(password.size()),
                                nullptr, 0, 2048, p8);
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (sig == nullptr) throw std::runtime_error("PKCS8_encrypt");
  VEXBuffer out = der<X509_SIG, i2d_X509_SIG>(sig);
  X509_SIG_free(sig);
  return out;
}

}  // namespace itempki
