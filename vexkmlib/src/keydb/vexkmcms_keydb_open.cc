// Opening key databases by file name and registering the store, with the
// retry on a busy database and the password-expiry check.
#include <cstring>
#include <memory>
#include <string>
#include <utility>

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

// 0 with readOnly set for null, "rw" and "ro"; VEXKM_ERR_PARAMETER for any other text.
int parseMode(const char* mode, bool& readOnly) {
  readOnly = false;
  if (mode == nullptr || std::strcmp(mode, "rw") == 0) return VEXKM_OK;
  if (std::strcmp(mode, "ro") == 0) {
    readOnly = true;
    return VEXKM_OK;
  }
  return VEXKM_ERR_PARAMETER;
}

// One attempt at a store over the file base + extension, which exists: first
// the FIPS connection when the crypto mode asks for it (its failure only leads
// to the plain open), then the plain open. A native store comes with the
// manager it was connected with.
std::unique_ptr<VEXDataStore> openOnce(const VEXString& base, const VEXString& extension,
                                       const VEXPasswordEncryptor& encryptor, bool readOnly,
                                       const std::shared_ptr<const VEXKRYCompositeAlgorithmFactory>& factory,
                                       std::unique_ptr<VEXDBManager>& manager) {
  std::unique_ptr<VEXDataStore> store;
  if (KMCMS_GetCryptoMode() == vexkm::kCryptoModeOXAFIPS) {
    try {
      VEXDBConnectInfo info = VEXDBConnectInfo::FILE(
          base, encryptor, VEXDBConnectInfo::CONNECT_OPEN_FIPS,
          readOnly ? VEXDBConnectInfo::ACCESS_READ_ONLY : VEXDBConnectInfo::ACCESS_READ_WRITE, factory,
          extension, ".rdb", ".crl", false);
      store.reset(VEXUtilityDataStore::openDataStore(info, manager));
    } catch (VEXException&) {
      store.reset();
    }
  }
  if (!store)
    store.reset(VEXUtilityDataStore::openDataStoreFile(encryptor, base, extension, readOnly, false, manager));
  return store;
}

// Registers an opened store: a native store with the manager it was opened
// with and the manager's expiry value, anything else as a PKCS#12 database.
int registerStore(std::unique_ptr<VEXDataStore>& store, std::unique_ptr<VEXDBManager> manager, bool checkExpiry,
                  VEXKM_DB_HANDLE* handle, const VEXSharedPtr<VEXString>& data) {
  if (std::strcmp(store->getInstanceName(), "VEXDBDataStore") == 0) {
    int expiry = manager != nullptr ? manager->getPasswordExpiry() : 0;
    if (checkExpiry && expiry > 0 && manager->isPasswordExpired()) return VEXKM_ERR_PASSWORD_EXPIRATION_TIME;
    OwnedPtr<VEXDBManager> owned(manager.release());
    return DBList_add(VEXKM_DBTYPE_NATIVE, expiry, owned, store, handle, data);
  }
  return DBList_add(VEXKM_DBTYPE_PKCS12, store, handle, data);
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

    std::unique_ptr<VEXDataStore> store;
    std::unique_ptr<VEXDBManager> manager;
    try {
      KMCMS_RetryWhenBusy([&] { store = openOnce(base, extension, encryptor, readOnly, factory, manager); });
    } catch (VEXException& e) {
      // Busy on both attempts maps to VEXKM_ERR_DATABASE_BUSY.
      return KMCMS_GetErrorCode(e);
    }
    // The companion's "no store" is returned as its mapped code.
    if (!store) return int{VEXKM_ERR_DATABASE_OPEN};
    store->setAlgorithmFactory(factory);
    // A PKCS#12 database opened read-only is seen through its de-duplicating view.
    KMCMS_WrapReadOnlyP12(store);
    return registerStore(store, std::move(manager), checkExpiry != 0, handle, VEXSharedPtr<VEXString>());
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
    return registerStore(store, nullptr, true, handle, bytes);
  });
  if (rc != 0) {
    if (*handle != 0) KMCMS_CloseKeyDb(*handle);
    *handle = 0;
  }
  return rc;
}
