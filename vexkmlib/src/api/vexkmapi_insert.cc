// Exported functions of key insertion and deletion.
#include "vexkm.h"
#include "vexkmcms_insert.h"
#include "vexkmtrace.h"

namespace {
// Adds keys and request keys to a key database and deletes them by label. Keys can be given as
// separate lengths and buffers or as item structures; the item forms check the structure, unpack
// it and call the matching buffer form, so both end in the same KMCMS insert function. An item
// insert therefore leaves two function traces, its own and that of the buffer form.
constexpr const char* kSrc = "./vexkmlib/src/vexkmapi";
}  // namespace

extern "C" {

VEXKM_EXPORT int VEXKM_InsertKey(VEXKM_DB_HANDLE keyDbHandle, const char* label, uint32_t certLength,
                                 const unsigned char* certDer, uint32_t keyLength,
                                 const unsigned char* keyDer, unsigned char trusted,
                                 unsigned char isDefault) {
  VEXKM_TRACE_FUNCTION("VEXKM_InsertKey");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_InsertKey(keyDbHandle, label, certLength, certDer, keyLength, keyDer, trusted, isDefault);
}

VEXKM_EXPORT int VEXKM_InsertReqKey(VEXKM_DB_HANDLE keyDbHandle, const char* label, uint32_t reqLength,
                                    const unsigned char* reqDer, uint32_t keyLength,
                                    const unsigned char* keyDer) {
  VEXKM_TRACE_FUNCTION("VEXKM_InsertReqKey");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_InsertReqKey(keyDbHandle, label, reqLength, reqDer, keyLength, keyDer);
}

VEXKM_EXPORT int VEXKM_InsertKeyItem(VEXKM_DB_HANDLE keyDbHandle, const VEXKM_KeyItem* keyItem) {
  VEXKM_TRACE_FUNCTION("VEXKM_InsertKeyItem");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  if (keyItem == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  // The order matters: each test makes the next dereference possible. Only the first entry of
  // certList is examined and stored; further entries are not looked at here.
  if (keyItem->hasCert == 0 || keyItem->certList == nullptr || keyItem->certList->certItem == nullptr)
    return VEXKM_ERR_KEYREC_CERTIFICATE_NULL;
  const VEXKM_CertItem* cert = keyItem->certList->certItem;
  // These defaults mean "no private key": with hasPrivateKey at 0 the insert receives length 0 and
  // a null pointer next to the certificate.
  uint32_t keyLength = 0;
  const unsigned char* keyDer = nullptr;
  if (keyItem->hasPrivateKey != 0) {
    // A key announced but not given would silently store a bare certificate.
    if (keyItem->epkiItem == nullptr || keyItem->epkiItem->der == nullptr ||
        keyItem->epkiItem->derLength == 0)
      return VEXKM_ERR_NULL_PARAMETER;
    keyLength = keyItem->epkiItem->derLength;
    keyDer = keyItem->epkiItem->der;
  }
  // The comparisons turn the item's flags into exactly 0 or 1, so an isTrusted of 2 arrives as 1.
  // Note that the lengths come before the buffers in this parameter list.
  return VEXKM_InsertKey(keyDbHandle, keyItem->label, cert->derLength, cert->der, keyLength, keyDer,
                         keyItem->isTrusted != 0, keyItem->isDefault != 0);
}

VEXKM_EXPORT int VEXKM_InsertReqKeyItem(VEXKM_DB_HANDLE keyDbHandle, const VEXKM_ReqKeyItem* reqKeyItem) {
  VEXKM_TRACE_FUNCTION("VEXKM_InsertReqKeyItem");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  // Both parts are required, because a request is stored together with its key; there is no
  // counterpart to the optional key of VEXKM_InsertKeyItem.
  if (reqKeyItem == nullptr || reqKeyItem->epkiItem == nullptr || reqKeyItem->certReqItem == nullptr)
    return VEXKM_ERR_NULL_PARAMETER;
  const VEXKM_EPKIItem* key = reqKeyItem->epkiItem;
  const VEXKM_CertReqItem* req = reqKeyItem->certReqItem;
  // Request first, then key, each as length and bytes. Swapping the two pairs would still compile,
  // as their types are the same.
  return VEXKM_InsertReqKey(keyDbHandle, reqKeyItem->label, req->derLength, req->der, key->derLength, key->der);
}

VEXKM_EXPORT int VEXKM_DeleteKey(VEXKM_DB_HANDLE keyDbHandle, const char* label) {
  VEXKM_TRACE_FUNCTION("VEXKM_DeleteKey");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_DeleteKey(keyDbHandle, label);
}

// Separate from VEXKM_DeleteKey, with an inner function of its own, just as request keys have
// their own insert function.
VEXKM_EXPORT int VEXKM_DeleteRequestKeyPair(VEXKM_DB_HANDLE keyDbHandle, const char* label) {
  VEXKM_TRACE_FUNCTION("VEXKM_DeleteRequestKeyPair");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_DeleteRequestKeyPair(keyDbHandle, label);
}

}  // extern "C"
