// Exported functions of the key-store contents: key item look-ups, trust,
// label and default-key changes, and key sizes. Each traces its database
// handle and forwards to its back end, which checks everything.
#include "vexkm.h"
#include "vexkmcms_lookups.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmapi";
}  // namespace

extern "C" {

VEXKM_EXPORT int VEXKM_GetDefaultKeyItem(VEXKM_DB_HANDLE keyDbHandle, VEXKM_KeyItem** keyItem) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetDefaultKeyItem");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_GetDefaultKeyItem(keyDbHandle, keyItem);
}

VEXKM_EXPORT int VEXKM_GetKeyItemByLabel(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                         VEXKM_KeyItem** keyItem) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetKeyItemByLabel");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_GetKeyItemByLabel(keyDbHandle, label, keyItem);
}

VEXKM_EXPORT int VEXKM_GetReqKeyItemByLabel(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                            VEXKM_ReqKeyItem** reqKeyItem) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetReqKeyItemByLabel");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_GetReqKeyItemByLabel(keyDbHandle, label, reqKeyItem);
}

VEXKM_EXPORT int VEXKM_GetKeyItemListByLabel(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                             VEXKM_KeyItemList** list) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetKeyItemListByLabel");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_GetKeyItemListByLabel(keyDbHandle, label, list);
}

VEXKM_EXPORT int VEXKM_GetKeyItemsByPublicKey(VEXKM_DB_HANDLE keyDbHandle, int32_t length,
                                              const unsigned char* data, VEXKM_KeyItemList** list) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetKeyItemsByPublicKey");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_GetKeyItemsByPublicKey(keyDbHandle, length, data, list);
}

VEXKM_EXPORT int VEXKM_SetTrustStatus(VEXKM_DB_HANDLE keyDbHandle, const char* label, uint32_t status) {
  VEXKM_TRACE_FUNCTION("VEXKM_SetTrustStatus");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_SetTrustStatus(keyDbHandle, label, status);
}

VEXKM_EXPORT int VEXKM_SetKeyLabel(VEXKM_DB_HANDLE keyDbHandle, const char* label, const char* newLabel) {
  VEXKM_TRACE_FUNCTION("VEXKM_SetKeyLabel");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_SetKeyLabel(keyDbHandle, label, newLabel);
}

VEXKM_EXPORT int VEXKM_SetDefaultKeyByLabel(VEXKM_DB_HANDLE keyDbHandle, const char* label) {
  VEXKM_TRACE_FUNCTION("VEXKM_SetDefaultKeyByLabel");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_SetDefaultKeyByLabel(keyDbHandle, label);
}

VEXKM_EXPORT int VEXKM_IsTrusted(VEXKM_DB_HANDLE keyDbHandle, const char* label, unsigned char* trusted) {
  VEXKM_TRACE_FUNCTION("VEXKM_IsTrusted");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  // The back end has no catch-all of its own.
  int rc = vexkm::guard([&] { return KMCMS_IsTrusted(keyDbHandle, label, trusted); });
  VEXKM_TRACE_INFO("VEXKM_IsTrusted", rc);
  return rc;
}

VEXKM_EXPORT int VEXKM_IsPrivateKeyPresent(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                           unsigned char* present) {
  VEXKM_TRACE_FUNCTION("VEXKM_IsPrivateKeyPresent");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_IsPrivateKeyPresent(keyDbHandle, label, present);
}

VEXKM_EXPORT int VEXKM_GetKeySize(VEXKM_DB_HANDLE keyDbHandle, const char* label, int32_t* size) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetKeySize");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_GetKeySize(keyDbHandle, label, size);
}

}  // extern "C"
