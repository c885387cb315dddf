// Exported key-database functions: creation, opening and closing, secondary
// databases, passwords and the stash, companion names and removal, keystore
// type; and of the key-store family the default CA sets and label lists.
#include <sys/stat.h>

#include <cstring>

#include "vexkm.h"
#include "vexkmcms_keydb.h"
#include "vexkmcms_receive.h"
#include "vexkmdb.h"
#include "vexkmtrace.h"
#include "vexutility.h"
#include "vexutility_datastore.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmapi_keydb";

// The create and open exports trace the new handle, or the failure's code.
int tracedHandle(int rc, const VEXKM_DB_HANDLE* handle) {
  if (rc == 0 && handle != nullptr)
    VEXKM_TRACE_INFO("keyDbHandle", *handle);
  else
    VEXKM_TRACE_INFO("return", static_cast<unsigned>(rc));
  return rc;
}

int companionName(const char* keyDbFileName, char* out, const char* extension) {
  if (out == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  if (keyDbFileName == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  VEXString derived;
  int rc = VEXUtility::GetDerivedFileName(derived, VEXString(keyDbFileName), VEXString(extension));
  if (rc != 0) return rc;
  // The caller's buffer holds strlen(name) + strlen(extension) + 1 bytes; a
  // derived name never needs more.
  size_t capacity = std::strlen(keyDbFileName) + std::strlen(extension) + 1;
  size_t n = derived.length() < capacity ? derived.length() : capacity - 1;
  std::memcpy(out, derived.data(), n);
  out[n] = '\0';
  return VEXKM_OK;
}
}  // namespace

extern "C" {

// ----------------------------------------------------------- creation

VEXKM_EXPORT int VEXKM_CreateNewKeyDb(const char* fileName, const char* password, int expire,
                                      VEXKM_DB_HANDLE* handle) {
  VEXKM_TRACE_FUNCTION("VEXKM_CreateNewKeyDb");
  return tracedHandle(KMCMS_CreateNewKeyDb(fileName, password, expire, VEXKM_DBTYPE_NATIVE, 1, 0, handle), handle);
}

VEXKM_EXPORT int VEXKM_CreateNewKeyDbFIPS(const char* fileName, const char* password, int expire,
                                          VEXKM_DB_HANDLE* handle) {
  VEXKM_TRACE_FUNCTION("VEXKM_CreateNewKeyDbFIPS");
  return tracedHandle(KMCMS_CreateNewKeyDb(fileName, password, expire, VEXKM_DBTYPE_NATIVE, 1, 1, handle), handle);
}

VEXKM_EXPORT int VEXKM_CreateNewKeyDbEx(const char* fileName, const char* password, int expire, int kind,
                                        unsigned char insertDefaultCAs, unsigned char fipsFile,
                                        VEXKM_DB_HANDLE* handle) {
  VEXKM_TRACE_FUNCTION("VEXKM_CreateNewKeyDbEx");
  return tracedHandle(
      KMCMS_CreateNewKeyDb(fileName, password, expire, kind, insertDefaultCAs, fipsFile, handle), handle);
}

VEXKM_EXPORT int VEXKM_CreateNewKeyDbData(const char* password, unsigned char insertDefaultCAs,
                                          VEXKM_DB_HANDLE* handle) {
  VEXKM_TRACE_FUNCTION("VEXKM_CreateNewKeyDbData");
  return tracedHandle(KMCMS_CreateNewKeyDb_Data(password, insertDefaultCAs, handle, VEXKM_DBTYPE_DEFAULT), handle);
}

VEXKM_EXPORT int VEXKM_CreateNewKeyDbDataType(const char* password, unsigned char insertDefaultCAs, int kind,
                                              VEXKM_DB_HANDLE* handle) {
  VEXKM_TRACE_FUNCTION("VEXKM_CreateNewKeyDbDataType");
  return tracedHandle(KMCMS_CreateNewKeyDb_Data(password, insertDefaultCAs, handle, kind), handle);
}

// ------------------------------------------------------ open and close

VEXKM_EXPORT int VEXKM_OpenKeyDbMode2(const char* fileName, const char* password, const char* mode,
                                      VEXKM_DB_HANDLE* handle) {
  VEXKM_TRACE_FUNCTION("VEXKM_OpenKeyDbMode2");
  int rc = vexkm::retryWithCutPassword(
      password, [&](const char* given) { return KMCMS_OpenKeyDb(fileName, given, 1, mode, handle); });
  return tracedHandle(rc, handle);
}

VEXKM_EXPORT int VEXKM_OpenKeyDb2(const char* fileName, const char* password, VEXKM_DB_HANDLE* handle) {
  VEXKM_TRACE_FUNCTION("VEXKM_OpenKeyDb2");
  return tracedHandle(VEXKM_OpenKeyDbMode2(fileName, password, "rw", handle), handle);
}

VEXKM_EXPORT int VEXKM_OpenKeyDbData2(const unsigned char* data, unsigned int length, const char* password,
                                      const char* mode, VEXKM_DB_HANDLE* handle) {
  VEXKM_TRACE_FUNCTION("VEXKM_OpenKeyDbData2");
  if (password == nullptr) {
    if (handle != nullptr) *handle = 0;
    return VEXKM_ERR_NULL_PARAMETER;
  }
  return tracedHandle(KMCMS_OpenKeyDb_Data(data, length, password, mode, handle), handle);
}

VEXKM_EXPORT int VEXKM_OpenReqKeyDb2(const char* requestDbFileName, const char* password,
                                     VEXKM_DB_HANDLE* handle) {
  VEXKM_TRACE_FUNCTION("VEXKM_OpenReqKeyDb2");
  if (handle != nullptr) *handle = 0;
  if (password == nullptr || requestDbFileName == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  VEXString keyDb;
  int rc = VEXUtility::GetDerivedFileName(keyDb, VEXString(requestDbFileName), VEXString(".kdb"));
  if (rc != 0) return rc;
  return VEXKM_OpenKeyDb2(keyDb.c_str(), password, handle);
}

VEXKM_EXPORT int VEXKM_CloseKeyDb(VEXKM_DB_HANDLE handle) {
  VEXKM_TRACE_FUNCTION("VEXKM_CloseKeyDb");
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  return KMCMS_CloseKeyDb(handle);
}

VEXKM_EXPORT int VEXKM_IsFilePresent(const char* path) {
  VEXKM_TRACE_FUNCTION("VEXKM_IsFilePresent");
  struct stat st {};
  return path != nullptr && ::stat(path, &st) == 0 ? 1 : 0;
}

VEXKM_EXPORT int VEXKM_SetSecondaryKeyDb(VEXKM_DB_HANDLE primary, VEXKM_DB_HANDLE secondary) {
  VEXKM_TRACE_FUNCTION("VEXKM_SetSecondaryKeyDb");
  VEXKM_TRACE_INFO("primaryKeyDbHandle", primary);
  VEXKM_TRACE_INFO("secondaryKeyDbHandle", secondary);
  return DBList_SetSecondaryKeyDb(primary, secondary);
}

VEXKM_EXPORT int VEXKM_UnsetSecondaryKeyDb(VEXKM_DB_HANDLE primary) {
  VEXKM_TRACE_FUNCTION("VEXKM_UnsetSecondaryKeyDb");
  VEXKM_TRACE_INFO("primaryKeyDbHandle", primary);
  return DBList_UnsetSecondaryKeyDb(primary);
}

// ---------------------------------------------------------- passwords

VEXKM_EXPORT int VEXKM_StashKeyDbPwdEx(const char* fileName, const char* password, unsigned char flag) {
  VEXKM_TRACE_FUNCTION("VEXKM_StashKeyDbPwdEx");
  if (fileName == nullptr || password == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  if (VEXKM_IsFilePresent(fileName) == 0) return VEXKM_ERR_KEYDB_NOT_EXIST;
  return KMCMS_StashKeyDbPwd(fileName, password, flag);
}

VEXKM_EXPORT int VEXKM_StashKeyDbPwd(const char* fileName, const char* password) {
  VEXKM_TRACE_FUNCTION("VEXKM_StashKeyDbPwd");
  return VEXKM_StashKeyDbPwdEx(fileName, password, 0);
}

VEXKM_EXPORT int VEXKM_ChangeKeyDbPwd2(const char* fileName, const char* oldPassword, const char* newPassword,
                                       int expire) {
  VEXKM_TRACE_FUNCTION("VEXKM_ChangeKeyDbPwd2");
  if (fileName == nullptr || oldPassword == nullptr || newPassword == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  if (*newPassword == '\0') return VEXKM_ERR_NEW_PASSWORD;
  int rc = vexkm::retryWithCutPassword(oldPassword, [&](const char* given) {
    return KMCMS_ChangeKeyDbPwd(fileName, given, newPassword, expire);
  });
  if (rc != 0) return rc;
  // Renew the stash when the database has one.
  VEXString name(fileName);
  try {
    delete VEXUtilityDataStore::parseOIDTable(name);
  } catch (...) {
    return VEXKM_OK;
  }
  return VEXKM_StashKeyDbPwdEx(fileName, newPassword, VEXUtilityDataStore::quickparseOIDTable(name) ? 0 : 1);
}

VEXKM_EXPORT int VEXKM_GetKeyDbPwdExpireTime(const char* fileName, const char* password, int* expireTime) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetKeyDbPwdExpireTime");
  return vexkm::retryWithCutPassword(password, [&](const char* given) {
    return KMCMS_GetKeyDbPwdExpireTime(fileName, given, expireTime);
  });
}

// ------------------------------------------------- names and removal

VEXKM_EXPORT int VEXKM_GetReqDbFileName(const char* keyDbFileName, char* out) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetReqDbFileName");
  return companionName(keyDbFileName, out, ".rdb");
}

VEXKM_EXPORT int VEXKM_GetCrlDbFileName(const char* keyDbFileName, char* out) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetCrlDbFileName");
  return companionName(keyDbFileName, out, ".crl");
}

VEXKM_EXPORT int VEXKM_GetKeyDbPwdStashFileName(const char* keyDbFileName, char* out) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetKeyDbPwdStashFileName");
  return companionName(keyDbFileName, out, ".sth");
}

VEXKM_EXPORT int VEXKM_RemoveKeyDb(const char* keyDbFileName) {
  VEXKM_TRACE_FUNCTION("VEXKM_RemoveKeyDb");
  return KMCMS_RemoveKeyDb(keyDbFileName);
}

// -------------------------------------------------------------- type

VEXKM_EXPORT int VEXKM_GetKeystoreType(VEXKM_DB_HANDLE handle) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetKeystoreType");
  return KMCMS_GetKeystoreType(handle);
}

// ------------------------------------------- key store: CAs and labels

VEXKM_EXPORT int VEXKM_StoreCATrust(VEXKM_DB_HANDLE handle, int setNumber) {
  VEXKM_TRACE_FUNCTION("VEXKM_StoreCATrust");
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  return KMCMS_StoreCATrust(handle, setNumber);
}

VEXKM_EXPORT int VEXKM_StoreCACert(VEXKM_DB_HANDLE handle, const unsigned char* certDer, uint32_t certLength,
                                   const char* label) {
  VEXKM_TRACE_FUNCTION("VEXKM_StoreCACert");
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  return KMCMS_StoreCACert(handle, certDer, certLength, label);
}

VEXKM_EXPORT int VEXKM_ReceiveCert(VEXKM_DB_HANDLE handle, const unsigned char* certDer, uint32_t certLength,
                                   unsigned char makeDefault) {
  VEXKM_TRACE_FUNCTION("VEXKM_ReceiveCert");
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  return KMCMS_ReceiveCert_ByHandle(handle, certDer, certLength, makeDefault);
}

VEXKM_EXPORT int VEXKM_GetKeyDbLabelList(VEXKM_DB_HANDLE handle, VEXKM_LabelList** list) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetKeyDbLabelList");
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  return KMCMS_GetKeyDbLabelList(handle, list);
}

VEXKM_EXPORT int VEXKM_GetReqKeyDbLabelList(VEXKM_DB_HANDLE handle, VEXKM_LabelList** list) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetReqKeyDbLabelList");
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  return KMCMS_GetReqKeyDbLabelList(handle, list);
}

}  // extern "C"
