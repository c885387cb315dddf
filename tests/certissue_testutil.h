// Certificates made in the test process with OpenSSL: a CA or leaf
// certificate issued by a given issuer (self-signed without one), and a key
// whose public key carries explicit EC curve parameters.
#pragma once
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "pkcs12_testutil.h"

namespace certissue {

using p12test::Pkey;

struct X509Del {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Del>;

inline void addExt(X509* x, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(e, nullptr) << value;
  X509_add_ext(x, e, -1);
  X509_EXTENSION_free(e);
}

// A certificate for key, issued by issuer (self-signed when null).
inline X509Ptr issue(EVP_PKEY* key, const std::string& cn, X509* issuer, EVP_PKEY* issuerKey, bool ca, long serial) {
  X509Ptr x(X509_new());
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400L * 365);
  X509_set_pubkey(x.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : x.get();
  X509_set_issuer_name(x.get(), X509_get_subject_name(signer));
  addExt(x.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) addExt(x.get(), signer, NID_authority_key_identifier, "keyid");
  if (ca) {
    addExt(x.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExt(x.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  X509_sign(x.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256());
  return x;
}

inline VEXBuffer der(const X509Ptr& x) { return p12test::derOf(x.get()); }

// A P-256 key whose public key carries the curve's explicit parameters.
inline Pkey explicitCurveKey() {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* k = nullptr;
  char group[] = "P-256";
  char encoding[] = "explicit";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                         OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_EC_ENCODING, encoding, 0),
                         OSSL_PARAM_construct_end()};
  if (EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_CTX_set_params(ctx, params) != 1 ||
      EVP_PKEY_generate(ctx, &k) != 1)
    k = nullptr;
  EVP_PKEY_CTX_free(ctx);
  return Pkey(k);
}

}  // namespace certissue
