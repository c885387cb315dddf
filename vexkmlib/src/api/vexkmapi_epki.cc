// Exported functions of the key-store contents: private keys in and out of
// encrypted private-key-info items, and the unsigned part of a certificate.
#include "vexkm.h"
#include "vexkmcms_epki.h"
#include "vexkmtrace.h"

namespace {
// Passes key and certificate conversions to the KMCMS layer after a function trace. Input arrives
// as an item or as raw bytes with a length, results come back through a pointer to a pointer, and
// the return value carries the status. None of these functions takes a database handle; they work
// on the data given in the call.
constexpr const char* kSrc = "./vexkmlib/src/vexkmapi";
}  // namespace

extern "C" {

VEXKM_EXPORT int VEXKM_GetPrivKeyInfoItemFromEPKIItem(const VEXKM_EPKIItem* epkiItem,
                                                      const char* password,
                                                      VEXKM_PrivKeyInfoItem** privKeyInfoItem) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetPrivKeyInfoItemFromEPKIItem");
  // A null password is refused before the item is looked at, and privKeyInfoItem is then left
  // unwritten.
  if (password == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  return KMCMS_GetPrivKeyInfoItemFromEPKIItem(epkiItem, password, privKeyInfoItem);
}

// The opposite direction: raw key bytes and a password go in, an item comes out.
VEXKM_EXPORT int VEXKM_GetEPKIItemFromPrivateKey(const unsigned char* privateKey,
                                                 uint32_t privateKeyLength, const char* password,
                                                 VEXKM_EPKIItem** epkiItem) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetEPKIItemFromPrivateKey");
  return KMCMS_GetEPKIItemFromPrivateKey(privateKey, privateKeyLength, password, epkiItem);
}

// Takes the same arguments as VEXKM_GetEPKIItemFromPrivateKey but calls a different inner
// function, so a change meant for both must be checked on both paths.
VEXKM_EXPORT int VEXKM_GetEPKIItemFromPrivateKeyDeprecated(const unsigned char* privateKey,
                                                           uint32_t privateKeyLength,
                                                           const char* password,
                                                           VEXKM_EPKIItem** epkiItem) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetEPKIItemFromPrivateKeyDeprecated");
  return KMCMS_GetEPKIItemFromPrivateKeyDeprecated(privateKey, privateKeyLength, password, epkiItem);
}

// The length output is needed along with the pointer, since DER is binary and may contain zero
// bytes.
VEXKM_EXPORT int VEXKM_GetUnsignedCertFromCert(const unsigned char* certDer, uint32_t certLength,
                                               unsigned char** unsignedCert,
                                               uint32_t* unsignedCertLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetUnsignedCertFromCert");
  return KMCMS_GetUnsignedCertFromCert(certDer, certLength, unsignedCert, unsignedCertLength);
}

}  // extern "C"
