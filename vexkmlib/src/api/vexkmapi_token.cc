// Exported functions that take tokens: the token label list, and the three
// functions that take a database description and pass the kinds other than
// tokens on to the key-database functions.
#include <cstring>

#include "vexkm.h"
#include "vexkmcms_keydb.h"
#include "vexkmpkcs11.h"
#include "vexkmtrace.h"
#include "vexkmwebdb.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmapi";
}

namespace {
bool allZero(const unsigned char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

int traced(int rc) {
  if (rc != 0) VEXKM_TRACE_INFO("return", rc);
  return rc;
}
}  // namespace

extern "C" VEXKM_EXPORT int VEXKM_GetCryptoTokenLabelList(const char* moduleName,
                                                          VEXKM_LabelList** labelList) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetCryptoTokenLabelList");
  return traced(KMPKCS11_GetCryptoTokenLabelList(moduleName, labelList));
}

extern "C" VEXKM_EXPORT int VEXKM_IsPasswordRequired(const VEXKM_KeyDbInfo* info,
                                                     unsigned char* required) {
  VEXKM_TRACE_FUNCTION("VEXKM_IsPasswordRequired");
  if (info == nullptr || required == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  int rc;
  if (info->dbType == VEXKM_DBTYPE_CRYPTO_TOKEN) {
    rc = KMPKCS11_IsPasswordRequiredCryptoToken(info->moduleName, info->tokenLabel, required);
  } else if (info->dbType == VEXKM_DBTYPE_WEBDB) {
    rc = KMCMS_IsPasswordRequiredWebDb(info->fileName, required);
  } else {
    rc = KMCMS_IsPasswordRequiredKeyDb(info->fileName, required);
  }
  return traced(rc);
}

extern "C" VEXKM_EXPORT int VEXKM_OpenKeyDbX2(const VEXKM_OpenKeyDbInfo* info,
                                              VEXKM_DB_HANDLE* handle) {
  VEXKM_TRACE_FUNCTION("VEXKM_OpenKeyDbX2");
  if (info == nullptr || handle == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  bool modeCounts = allZero(info->reserved, sizeof info->reserved);
  const char* mode = modeCounts ? info->openMode : nullptr;
  int rc;
  if (info->keyDb.dbType == VEXKM_DBTYPE_CRYPTO_TOKEN) {
    // A token takes no open mode: any text opens it, as callers that fill
    // the field for files only expect. "ro" alone is read, and keeps the
    // token read-only whatever the reserved bytes say.
    bool readOnly = info->openMode != nullptr && std::strcmp(info->openMode, "ro") == 0;
    rc = KMPKCS11_OpenCryptoTokenMode(info->keyDb.moduleName, info->keyDb.tokenLabel,
                                      info->password, readOnly, handle);
  } else {
    rc = VEXKM_OpenKeyDbMode2(info->keyDb.fileName, info->password, mode, handle);
  }
  if (rc == 0) VEXKM_TRACE_INFO("keyDbHandle", *handle);
  return traced(rc);
}

extern "C" VEXKM_EXPORT int VEXKM_ChangeKeyDbPwdX2(const VEXKM_ChangeKeyDbPwdInfo* info) {
  VEXKM_TRACE_FUNCTION("VEXKM_ChangeKeyDbPwdX2");
  if (info == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  int rc;
  if (info->keyDb.dbType == VEXKM_DBTYPE_CRYPTO_TOKEN) {
    rc = KMPKCS11_ChangeCryptoTokenPassword(info->keyDb.moduleName, info->keyDb.tokenLabel,
                                            info->oldPassword, info->newPassword);
  } else {
    rc = VEXKM_ChangeKeyDbPwd2(info->keyDb.fileName, info->oldPassword, info->newPassword,
                               info->expire);
  }
  return traced(rc);
}
