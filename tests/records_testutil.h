// Keys, certificates, requests and CRLs made with OpenSSL for the key-record
// and key-ring conversion tests, and the records and databases built from
// them through the library's own builders.
#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "pkcs12_testutil.h"
#include "vexasnkeydb.h"
#include "vexasnutility.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_privkey.h"
#include "vexkmcms_records.h"

namespace recordtest {

using p12test::derOf;
using p12test::makeKey;
using p12test::pkcs8Of;
using p12test::Pkey;

// A certificate of key under cn, signed by issuerKey as issuerCn (itself
// when issuerKey is null). ca: basic constraints CA:TRUE with keyCertSign.
inline VEXBuffer issue(EVP_PKEY* key, const std::string& cn, EVP_PKEY* issuerKey, const std::string& issuerCn,
                       long serial, bool ca, long notBeforeDays = -1, long notAfterDays = 365) {
  std::unique_ptr<X509, p12test::X509Free> x(X509_new());
  X509_set_version(x.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 86400L * notBeforeDays);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400L * notAfterDays);
  X509_set_pubkey(x.get(), key);
  auto name = [](X509_NAME* n, const std::string& text) {
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(text.c_str()), -1,
                               -1, 0);
  };
  name(X509_get_subject_name(x.get()), cn);
  name(X509_get_issuer_name(x.get()), issuerKey != nullptr ? issuerCn : cn);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x.get(), e, -1);
    X509_EXTENSION_free(e);
  };
  add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  add(NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "digitalSignature");
  X509_sign(x.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256());
  return derOf(x.get());
}

// A CRL of issuerCn signed by issuerKey, revoking nothing.
inline VEXBuffer makeCrl(EVP_PKEY* issuerKey, const std::string& issuerCn) {
  X509_CRL* crl = X509_CRL_new();
  X509_CRL_set_version(crl, 1);
  X509_NAME* n = X509_NAME_new();
  X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(issuerCn.c_str()), -1,
                             -1, 0);
  X509_CRL_set_issuer_name(crl, n);
  X509_NAME_free(n);
  ASN1_TIME* t = ASN1_TIME_adj(nullptr, time(nullptr), -1, 0);
  X509_CRL_set1_lastUpdate(crl, t);
  ASN1_TIME_adj(t, time(nullptr), 30, 0);
  X509_CRL_set1_nextUpdate(crl, t);
  ASN1_TIME_free(t);
  X509_CRL_sign(crl, issuerKey, EVP_sha256());
  int len = i2d_X509_CRL(crl, nullptr);
  VEXBuffer out(static_cast<size_t>(len));
  unsigned char* q = out.data();
  i2d_X509_CRL(crl, &q);
  X509_CRL_free(crl);
  return out;
}

template <class T>
void decode(const VEXBuffer& der, T& out) {
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(der), out);
}

inline std::unique_ptr<VEXASNLabelString> labelOf(const std::string& text) {
  auto l = std::make_unique<VEXASNLabelString>();
  KMCMS_ConvertToVEXASNLabelString(text.c_str(), *l);
  return l;
}

// A key record of the certificate; with a key, its private key encrypted
// under password with the current scheme.
inline VEXASNKeyRecord* keyRecord(const VEXBuffer& cert, EVP_PKEY* key, const std::string& password,
                                  const std::string& label, bool trusted, bool isDefault) {
  auto r = std::make_unique<VEXASNKeyRecord>();
  VEXASNx509Certificate c;
  decode(cert, c);
  if (key != nullptr) {
    VEXASNEncryptedPrivateKeyInfo epki;
    decode(KMCMS_EncryptPrivateKeyInfoDER(pkcs8Of(key), p12test::pw(password), 1), epki);
    KMCMS_BuildKeyRecord_KeyPair(c, epki, *labelOf(label), *r, trusted, isDefault);
  } else {
    KMCMS_BuildKeyRecord_Cert(c, *labelOf(label), *r, trusted, isDefault);
  }
  return r.release();
}

// A key-pair record: requestKey's request with key's private key (normally
// the same key).
inline VEXASNKeyPairRecord* keyPairRecord(EVP_PKEY* requestKey, EVP_PKEY* key, const std::string& password,
                                          const std::string& label) {
  auto r = std::make_unique<VEXASNKeyPairRecord>();
  VEXASNCertificationRequest req;
  decode(p12test::makeRequest(requestKey, label), req);
  VEXASNEncryptedPrivateKeyInfo epki;
  decode(KMCMS_EncryptPrivateKeyInfoDER(pkcs8Of(key), p12test::pw(password), 1), epki);
  KMCMS_BuildKeyPairRecord(req, epki, *labelOf(label), *r);
  return r.release();
}

inline VEXASNCRLRecord* crlRecord(const VEXBuffer& crlDer, const std::string& label) {
  auto r = std::make_unique<VEXASNCRLRecord>();
  VEXASNCertificateList crl;
  decode(crlDer, crl);
  KMCMS_BuildCRLRecord(crl, *labelOf(label), *r);
  return r.release();
}

}  // namespace recordtest
