// Creating key databases. A created database is also an open one: its store
// is registered and the caller gets its handle.
//
// A creation that fails takes back only what it made: the files that were not
// there before the call are removed, files that were are never touched, and
// the caller's handle is 0. (A native set that a killed creation left
// unfinished is replaced by the engine; its files count as made by the call.)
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
#include "vexkmp12store.h"
#include "vexkmtrace.h"
#include "vexkmtrustca.h"
#include "vexkryutility.h"
#include "vexoxapasswordencryptor.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms_keydb_create";

enum class Form { Native, Pkcs12, Unknown };

Form formOf(const VEXString& extension, int kind) {
  if (extension == ".p12" || extension == ".pfx") return Form::Pkcs12;
  switch (kind) {
    case VEXKM_DBTYPE_PKCS12:
    case VEXKM_DBTYPE_PKCS12_FIPS:
      return Form::Pkcs12;
    case VEXKM_DBTYPE_DEFAULT:
    case VEXKM_DBTYPE_DEFAULT_FIPS:
    case VEXKM_DBTYPE_UNSPECIFIED:
    case VEXKM_DBTYPE_NATIVE:
    case VEXKM_DBTYPE_NATIVE_FIPS:
      return Form::Native;
    default:
      return Form::Unknown;
  }
}

// The files a database consists of (a native set of three, or one PKCS#12
// file), and which of them were there before the creation began.
struct NativeFiles {
  VEXString paths[3];
  bool existed[3] = {false, false, false};
  int count = 0;

  NativeFiles(const VEXString& base, const VEXString& extension) {
    paths[0] = base + extension;
    paths[1] = base + VEXString(".rdb");
    paths[2] = base + VEXString(".crl");
    count = 3;
    note();
  }
  explicit NativeFiles(const VEXString& file) {
    paths[0] = file;
    count = 1;
    note();
  }
  void note() {
    for (int i = 0; i < count; ++i) existed[i] = KMCMS_Access(paths[i]) == 0;
  }
  // The native engine made all three (taking back any that a killed
  // creation had left under the names).
  void allMade() {
    for (int i = 0; i < count; ++i) existed[i] = false;
  }
  // Removes the files that this creation made.
  void removeMade() const {
    for (int i = 0; i < count; ++i)
      if (!existed[i]) KMCMS_RemoveFiles(&paths[i], 1);
  }
};

// The encryptor every creation hands to the companion: stepped up, holding
// the password only encrypted; the password buffer is wiped by it.
void setPassword(VEXOXAPasswordEncryptor& encryptor, const char* password, int kind) {
  encryptor.stepUp();
  VEXBuffer buffer = VEXKRYUtility::getPasswordAsBuffer(password);
  encryptor.setPasswordAndClear(buffer, !vexkm::isFipsKind(kind));
}

// Inserts default CA set 1 into the new database's store.
int insertDefaultCASet1(VEXKM_DB_HANDLE handle) {
  VEXSharedPtr<VEXKM_DBEntry> entry;
  int rc = DBList_getOpenDBEntry(handle, entry);
  if (rc != 0) return rc;
  std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
  return KMCMS_InsertDefaultTrustCACert(*store, kDefaultCASet1);
}

// A native set becomes visible only whole: it stays unfinished (it opens for
// nobody, and a killed creation's set is replaced by the next creation) until
// its expiry and default CAs are in, all of them in one commit.
int createNative(const VEXString& base, const VEXString& extension, VEXOXAPasswordEncryptor& encryptor,
                 int expire, bool fips, unsigned char fipsFile, bool insertDefaultCAs,
                 const std::shared_ptr<const VEXKRYCompositeAlgorithmFactory>& factory, NativeFiles& files,
                 const KMCMS_FirstContent& fill, VEXKM_DB_HANDLE* handle) {
  int connectType = fipsFile != 0 ? VEXDBConnectInfo::CONNECT_CREATE_FIPS : VEXDBConnectInfo::CONNECT_CREATE;
  VEXDBConnectInfo info = VEXDBConnectInfo::FILE(base, encryptor, connectType, VEXDBConnectInfo::ACCESS_READ_WRITE,
                                                 factory, extension, ".rdb", ".crl", fips);
  info.setCompletionDeferred(true);
  OwnedPtr<VEXDBManager> manager(VEXDBManager::connectDB(info));
  files.allMade();
  std::shared_ptr<VEXDBEngine> engine = manager->getSharedEngine();
  VEXDBManager& keyDb = *manager;
  std::unique_ptr<VEXDataStore> store(new VEXDBDataStore(keyDb, encryptor, fips));
  store->setAlgorithmFactory(factory);
  VEXDataStore& content = *store;
  int rc = DBList_add(VEXKM_DBTYPE_NATIVE, expire, manager, store, handle, VEXSharedPtr<VEXString>());
  if (rc != 0) return rc;
  {
    VEXDBEngine::Transaction firstContent(*engine, true);
    if (expire > 0) keyDb.setPasswordExpiry(expire);
    if (insertDefaultCAs) rc = insertDefaultCASet1(*handle);
    if (rc == 0 && fill) rc = fill(content);
    if (rc != 0) return rc;
    firstContent.commit();
  }
  engine->completeCreation();
  return 0;
}

// A PKCS#12 file is one file, written once and complete: the default CAs go
// into the store before its first version is written, so that a creation
// cut short (a failed insertion, a killed process) leaves no file at all
// rather than an empty or partial one. An empty password is refused before
// anything is made.
int createPkcs12(const VEXString& fullPath, VEXOXAPasswordEncryptor& encryptor, bool fips,
                 bool insertDefaultCAs, const std::shared_ptr<const VEXKRYCompositeAlgorithmFactory>& factory,
                 const KMCMS_FirstContent& fill, VEXKM_DB_HANDLE* handle) {
  if (encryptor.getLength() == 0) return VEXKM_ERR_NULL_PARAMETER;
  std::unique_ptr<VEXP12DataStore> pending(KMCMS_CreatePendingP12File(encryptor, fullPath, fips));
  pending->setAlgorithmFactory(factory);
  if (insertDefaultCAs) {
    int r = KMCMS_InsertDefaultTrustCACert(*pending, kDefaultCASet1);
    if (r != 0) return r;
  }
  if (fill) {
    int r = fill(*pending);
    if (r != 0) return r;
  }
  pending->finishCreate();
  std::unique_ptr<VEXDataStore> store(pending.release());
  return DBList_add(VEXKM_DBTYPE_PKCS12, store, handle, VEXSharedPtr<VEXString>());
}

}  // namespace

int KMCMS_CreateNewKeyDb(const char* fileName, const char* password, int expire, int kind,
                         unsigned char insertDefaultCAs, unsigned char fipsFile, VEXKM_DB_HANDLE* handle) {
  return KMCMS_CreateNewKeyDbWith(fileName, password, expire, kind, insertDefaultCAs, fipsFile, nullptr, handle);
}

int KMCMS_CreateNewKeyDbWith(const char* fileName, const char* password, int expire, int kind,
                             unsigned char insertDefaultCAs, unsigned char fipsFile, const KMCMS_FirstContent& fill,
                             VEXKM_DB_HANDLE* handle) {
  VEXKM_TRACE_FUNCTION("KMCMS_CreateNewKeyDb()");
  if (handle == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *handle = 0;
  if (password == nullptr || fileName == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  if (vexkm::traceOn(vexkm::kLevelInfo)) KMTrace_InfoText(kSrc, __LINE__, std::string("fileName: ") + fileName);

  std::unique_ptr<NativeFiles> files;  // set once the database's files are known
  int rc = vexkm::guard([&] {
    VEXString fullPath, base, extension;
    int r = KMCMS_GetPathParts(fileName, fullPath, base, extension);
    if (r != 0) return r;
    bool fips = vexkm::isFipsKind(kind);
    VEXOXAPasswordEncryptor encryptor;
    setPassword(encryptor, password, kind);
    auto factory = KMCMS_GetAlgorithmFactory();
    if (!factory) return int{VEXKM_ERR_NOT_INITIALIZED};
    switch (formOf(extension, kind)) {
      case Form::Unknown:
        if (vexkm::traceOn(vexkm::kLevelInfo))
          KMTrace_InfoText(kSrc, __LINE__, "unknown type = " + std::to_string(kind));
        return int{VEXKM_ERR_EXPORT_TYPE};
      case Form::Pkcs12:
        files = std::make_unique<NativeFiles>(fullPath);
        r = createPkcs12(fullPath, encryptor, fips || fipsFile != 0, insertDefaultCAs != 0, factory, fill, handle);
        break;
      case Form::Native:
        files = std::make_unique<NativeFiles>(base, extension);
        r = createNative(base, extension, encryptor, expire, fips, fipsFile, insertDefaultCAs != 0, factory, *files,
                         fill, handle);
        break;
    }
    return r;
  });
  if (rc != 0) {
    // Whatever was registered is closed first, so that no store keeps the
    // files open while they go.
    if (*handle != 0) KMCMS_CloseKeyDb(*handle);
    *handle = 0;
    if (files && rc != VEXKM_ERR_DATABASE_ALREADY_EXISTS) files->removeMade();
  }
  return rc;
}

int KMCMS_CreateNewKeyDb_Data(const char* password, unsigned char insertDefaultCAs, VEXKM_DB_HANDLE* handle,
                              int kind) {
  VEXKM_TRACE_FUNCTION("KMCMS_CreateNewKeyDb(data)");
  if (handle == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *handle = 0;
  if (password == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  int rc = vexkm::guard([&] {
    bool fips = vexkm::isFipsKind(kind);
    VEXOXAPasswordEncryptor encryptor;
    setPassword(encryptor, password, kind);
    auto factory = KMCMS_GetAlgorithmFactory();
    if (!factory) return int{VEXKM_ERR_NOT_INITIALIZED};
    // An empty password protects nothing; refused before a store is made.
    if (encryptor.getLength() == 0) return int{VEXKM_ERR_NULL_PARAMETER};
    // The entry keeps the database's bytes alive as long as the store.
    VEXSharedPtr<VEXString> data(new VEXString());
    std::unique_ptr<VEXDataStore> store(KMCMS_OpenDataStoreString(encryptor, *data, false, fips));
    if (!store) return int{VEXKM_ERR_DATABASE_OPEN};
    store->setAlgorithmFactory(factory);
    int r = DBList_add(VEXKM_DBTYPE_PKCS12, store, handle, data);
    if (r == 0 && insertDefaultCAs != 0) r = insertDefaultCASet1(*handle);
    return r;
  });
  if (rc != 0) {
    if (*handle != 0) KMCMS_CloseKeyDb(*handle);
    *handle = 0;
  }
  return rc;
}
