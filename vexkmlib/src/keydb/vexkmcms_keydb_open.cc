// Opening key databases by file name and registering the store, with the
// retry on a busy database and the password-expiry check.
#include <cstring>
#include <memory>
#include <string>

#include "vexdbdatastore.h"
#include "vexdbmanager.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_keydb.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmp12keydb.h"
#include "vexkmtrace.h"
#include "vexkryutility.h"
#include "vexoxapasswordencryptor.h"
#include "vexutility_datastore.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms_keydb_open";

// 0 with readOnly set for null, "rw" and "ro"; 65 for any other text.
int parseMode(const char* mode, bool& readOnly) {
  readOnly = false;
  if (mode == nullptr || std::strcmp(mode, "rw") == 0) return VEXKM_OK;
  if (std::strcmp(mode, "ro") == 0) {
    readOnly = true;
    return VEXKM_OK;
  }
  return VEXKM_ERR_PARAMETER;
}

// One attempt at a store: first the FIPS connection when the crypto mode asks
// for it (its failure only leads to the plain open), then the plain open.
std::unique_ptr<VEXDataStore> openOnce(const VEXString& fullPath, const VEXString& base,
                                       const VEXString& extension, const VEXPasswordEncryptor& encryptor,
                                       bool readOnly,
                                       const std::shared_ptr<const VEXKRYCompositeAlgorithmFactory>& factory) {
  std::unique_ptr<VEXDataStore> store;
  if (KMCMS_GetCryptoMode() == vexkm::kCryptoModeOXAFIPS) {
    try {
      VEXDBConnectInfo info = VEXDBConnectInfo::FILE(
          base, encryptor, VEXDBConnectInfo::CONNECT_OPEN_FIPS,
          readOnly ? VEXDBConnectInfo::ACCESS_READ_ONLY : VEXDBConnectInfo::ACCESS_READ_WRITE, factory,
          extension, ".rdb", ".crl", false);
      store.reset(VEXUtilityDataStore::openDataStore(info));
    } catch (VEXException&) {
      store.reset();
    }
  }
  if (!store) store.reset(VEXUtilityDataStore::openDataStore(encryptor, fullPath, readOnly, false));
  return store;
}

// Registers an opened store: a native store with a copy of its manager and
// the manager's expiry value, anything else as kind 5.
int registerStore(std::unique_ptr<VEXDataStore>& store, bool checkExpiry, VEXKM_DB_HANDLE* handle,
                  const VEXSharedPtr<VEXString>& data) {
  if (std::strcmp(store->getInstanceName(), "VEXDBDataStore") == 0) {
    VEXDBManager* manager = static_cast<VEXDBDataStore*>(store.get())->getDBManager();
    int expiry = manager != nullptr ? manager->getPasswordExpiry() : 0;
    if (checkExpiry && expiry > 0 && manager->isPasswordExpired()) return VEXKM_ERR_PASSWORD_EXPIRATION_TIME;
    OwnedPtr<VEXDBManager> copy(manager != nullptr ? manager->clone() : nullptr);
    return DBList_add(1, expiry, copy, store, handle, data);
  }
  return DBList_add(5, store, handle, data);
}
}  // namespace

int KMCMS_OpenKeyDb(const char* fileName, const char* password, unsigned char checkExpiry, const char* mode,
                    VEXKM_DB_HANDLE* handle) {
  VEXKM_TRACE_FUNCTION("KMCMS_OpenKeyDb");
  if (handle == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *handle = 0;
  if (fileName == nullptr || password == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  if (vexkm::traceOn(vexkm::kLevelInfo)) KMTrace_InfoText(kSrc, __LINE__, std::string("fileName: ") + fileName);
  int rc = vexkm::guard([&] {
    VEXString fullPath, base, extension;
    int r = KMCMS_GetPathParts(fileName, fullPath, base, extension);
    if (r != 0) return r;
    bool readOnly = false;
    r = parseMode(mode, readOnly);
    if (r != 0) return r;

    VEXOXAPasswordEncryptor encryptor;
    encryptor.stepUp();
    VEXBuffer buffer = VEXKRYUtility::getPasswordAsBuffer(password);
    encryptor.setPasswordAndClear(buffer, false);

    auto factory = KMCMS_GetAlgorithmFactory();
    if (!factory) return int{VEXKM_ERR_NOT_INITIALIZED};
    if (KMCMS_Access(fullPath) != 0) return int{VEXKM_ERR_KEYDB_NOT_EXIST};

    KMCMS_RegisterP12Opener();
    std::unique_ptr<VEXDataStore> store;
    for (int attempt = 1; attempt <= 2; ++attempt) {
      try {
        store = openOnce(fullPath, base, extension, encryptor, readOnly, factory);
        break;
      } catch (VEXException& e) {
        KMCMS_DumpException(e);
        if (e.getError() == vexkm::kCompanionBusy && attempt == 1) {
          KMCMS_BusyPause();
          continue;
        }
        return KMCMS_GetErrorCode(e);
      }
    }
    // The companion's "no store" is returned as its mapped code.
    if (!store) return int{VEXKM_ERR_DATABASE_OPEN};
    store->setAlgorithmFactory(factory);
    // A PKCS#12 database opened read-only is seen through its de-duplicating view.
    KMCMS_WrapReadOnlyP12(store);
    return registerStore(store, checkExpiry != 0, handle, VEXSharedPtr<VEXString>());
  });
  if (rc != 0) {
    if (*handle != 0) KMCMS_CloseKeyDb(*handle);
    *handle = 0;
  }
  return rc;
}

int KMCMS_OpenKeyDb_Data(const unsigned char* data, unsigned int length, const char* password, const char* mode,
                         VEXKM_DB_HANDLE* handle) {
  VEXKM_TRACE_FUNCTION("KMCMS_OpenKeyDb(keyDbData)");
  if (handle == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *handle = 0;
  if (password == nullptr || data == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  int rc = vexkm::guard([&] {
    bool readOnly = false;
    int r = parseMode(mode, readOnly);
    if (r != 0) return r;
    // No bytes are no key database; an empty store comes from the create
    // functions only.
    if (length == 0) return int{VEXKM_ERR_DATABASE_OPEN};
    VEXBuffer buffer = VEXKRYUtility::getPasswordAsBuffer(password);
    VEXPasswordEncryptor encryptor(buffer);
    buffer.clear();
    auto factory = KMCMS_GetAlgorithmFactory();
    if (!factory) return int{VEXKM_ERR_NOT_INITIALIZED};
    // The entry keeps its own copy of the bytes, which the store reads and
    // (opened read-write) rewrites.
    VEXSharedPtr<VEXString> bytes(new VEXString(reinterpret_cast<const char*>(data), length));
    std::unique_ptr<VEXDataStore> store(KMCMS_OpenDataStoreString(encryptor, *bytes, readOnly, false));
    // The companion's "no store" is returned as its mapped code.
    if (!store) return int{VEXKM_ERR_DATABASE_OPEN};
    store->setAlgorithmFactory(factory);
    // A PKCS#12 database opened read-only is seen through its de-duplicating view.
    KMCMS_WrapReadOnlyP12(store);
    return registerStore(store, true, handle, bytes);
  });
  if (rc != 0) {
    if (*handle != 0) KMCMS_CloseKeyDb(*handle);
    *handle = 0;
  }
  return rc;
}
