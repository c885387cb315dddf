// Encrypted private-key-info items and the to-be-signed part of a
// certificate (see vexkmcms_epki.h).
//
// Every clear private key here lives in objects that wipe their buffers:
// the decoded PrivateKeyInfo (secure by construction), the password buffer
// (marked sensitive) and the private-key-info item (wiped by its Free).
#include "vexkmcms_epki.h"

#include <cstring>
#include <iterator>
#include <new>

#include "vexasnoid.h"
#include "vexasnpkcs.h"
#include "vexasnutility.h"
#include "vexasnx509.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_privkey_asn.h"
#include "vexkmcms_validate.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkryutility.h"
#include "vexmemory.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

using Encrypt = void (*)(const VEXASNPrivateKeyInfo&, const VEXBuffer&, VEXASNEncryptedPrivateKeyInfo&);

// Encrypts as for a native database in FIPS form (kind 7); like every
// kind, that means the current scheme, so new keys never get an older one.
void encryptCurrent(const VEXASNPrivateKeyInfo& key, const VEXBuffer& password,
                    VEXASNEncryptedPrivateKeyInfo& out) {
  KMCMS_GetEncryptedPrivateKeyInfo(key, password, out, VEXKM_DBTYPE_DEFAULT_FIPS);
}

int epkiFromPrivateKey(const unsigned char* privateKey, uint32_t privateKeyLength,
                       const char* password, VEXKM_EPKIItem** epkiItem, Encrypt encrypt) {
  if (epkiItem == nullptr || privateKey == nullptr || privateKeyLength == 0 || password == nullptr ||
      password[0] == '\0')
    return VEXKM_ERR_NULL_PARAMETER;
  return vexkm::guard([&] {
    VEXASNPrivateKeyInfo key(VEXASN_SECURITY_SENSITIVE);
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(privateKey, privateKeyLength), key);
    const VEXBuffer pw = VEXKRYUtility::getPasswordAsBuffer(password);
    VEXASNEncryptedPrivateKeyInfo epki;
    encrypt(key, pw, epki);
    // Built last and handed over at once: nothing can fail after it exists.
    *epkiItem = KMCMS_GetEPKIItemFromAsnEPKI(epki);
    return VEXKM_OK;
  });
}
}  // namespace

int KMCMS_GetPrivKeyInfoItemFromEPKIItem(const VEXKM_EPKIItem* epkiItem, const char* password,
                                         VEXKM_PrivKeyInfoItem** privKeyInfoItem) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetPrivKeyInfoItemFromEPKIItem()");
  if (privKeyInfoItem == nullptr || epkiItem == nullptr || epkiItem->der == nullptr ||
      password == nullptr)
    return VEXKM_ERR_NULL_PARAMETER;
  return vexkm::guard([&] {
    VEXASNEncryptedPrivateKeyInfo epki;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(epkiItem->der, epkiItem->derLength), epki);
    const VEXBuffer pw = VEXKRYUtility::getPasswordAsBuffer(password);
    VEXASNPrivateKeyInfo key(VEXASN_SECURITY_SENSITIVE);
    KMCMS_GetPrivateKeyInfo(epki, pw, key);
    *privKeyInfoItem = KMCMS_GetPrivKeyInfoItemFromAsnPrivKeyInfo(key);
    return VEXKM_OK;
  });
}

int KMCMS_GetEPKIItemFromPrivateKey(const unsigned char* privateKey, uint32_t privateKeyLength,
                                    const char* password, VEXKM_EPKIItem** epkiItem) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetEPKIItemFromPrivateKey()");
  return epkiFromPrivateKey(privateKey, privateKeyLength, password, epkiItem, &encryptCurrent);
}

int KMCMS_GetEPKIItemFromPrivateKeyDeprecated(const unsigned char* privateKey,
                                              uint32_t privateKeyLength, const char* password,
                                              VEXKM_EPKIItem** epkiItem) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetEPKIItemFromPrivateKeyDeprecated()");
  return epkiFromPrivateKey(privateKey, privateKeyLength, password, epkiItem,
                            &KMCMS_GetEncryptedPrivateKeyInfoDeprecated);
}

int KMCMS_GetUnsignedCertFromCert(const unsigned char* certDer, uint32_t certLength,
                                  unsigned char** unsignedCert, uint32_t* unsignedCertLength) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetUnsignedCertFromCert()");
  if (certDer == nullptr || unsignedCert == nullptr || unsignedCertLength == nullptr)
    return VEXKM_ERR_NULL_PARAMETER;
  return vexkm::guard([&] {
    VEXASNx509Certificate cert;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(certDer, certLength), cert);
    KMCMS_CheckECPublicKey(cert);
    const VEXBuffer tbs = VEXASNUtility::getDEREncoding(cert.tbsCertificate);
    // Never longer than the certificate it was cut from.
    auto* copy = static_cast<unsigned char*>(vex_malloc(tbs.length()));
    if (copy == nullptr) return VEXKM_ERR_MEMORY_ALLOCATE;
    std::memcpy(copy, tbs.data(), tbs.length());
    *unsignedCert = copy;
    *unsignedCertLength = static_cast<uint32_t>(tbs.length());
    return VEXKM_OK;
  });
}
