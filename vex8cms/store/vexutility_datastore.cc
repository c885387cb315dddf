/*
 * Opens key stores from a path or a connect description and keeps the password stash beside a key
 * database. Opening by path checks that the file exists, splits its name, then either connects a
 * native database or offers the file to the registered openers. The opener list is shared by the
 * whole process and guarded by one mutex. Opening reports failure by exception, while the stash
 * write turns library exceptions into error numbers.
 */
#include "vexutility_datastore.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "vexdbdatastore.h"
#include "vexdbstash.h"
#include "vexerrors.h"
#include "vexexception.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexutility_datastore";

// A function-local static is built on first use, so an opener may be registered from another
// file's static initialiser whatever the initialisation order.
std::mutex& openersMutex() {
  static std::mutex m;
  return m;
}
std::vector<VEXUtilityDataStore::Opener>& openers() {
  static std::vector<VEXUtilityDataStore::Opener> v;
  return v;
}
}  // namespace

VEXString VEXUtilityDataStore::derivedFileName(const VEXString& name, const VEXString& extension) {
  VEXString derived;
  // A name without a last component (empty, or ending in '/') takes the
  // extension as it is.
  if (VEXUtility::GetDerivedFileName(derived, name, extension) != 0)
    return VEXString(name.str() + extension.str());
  return derived;
}

void VEXUtilityDataStore::addDataStoreOpener(Opener opener) {
  std::lock_guard<std::mutex> l(openersMutex());
  std::vector<Opener>& list = openers();
  if (std::find(list.begin(), list.end(), opener) == list.end()) list.push_back(opener);
}

VEXDataStore* VEXUtilityDataStore::openDataStore(const VEXDBConnectInfo& info,
                                                 std::unique_ptr<VEXDBManager>& manager) {
  manager.reset(VEXDBManager::connectDB(info));
  // A database already in FIPS format is handled as FIPS even when the caller did not ask for it.
  bool fips = info.isFIPS() || manager->getFormat() == VEXDBEngine::kFormatFIPS;
  return new VEXDBDataStore(*manager, info.getPasswordEncryptor(), fips);
}

VEXDataStore* VEXUtilityDataStore::openDataStore(const VEXDBConnectInfo& info) {
  std::unique_ptr<VEXDBManager> manager;
  return openDataStore(info, manager);
}

VEXDataStore* VEXUtilityDataStore::openDataStoreFile(const VEXPasswordEncryptor& password, const VEXString& base,
                                                     const VEXString& extension, bool readOnly, bool fips,
                                                     std::unique_ptr<VEXDBManager>& manager) {
  // Cleared first, so a manager left from an earlier open is not mistaken for this store's.
  manager.reset();
  const VEXString path = base + extension;
  if (VEXDBEngine::isNativeDatabaseFile(path.str())) {
    VEXDBConnectInfo info = VEXDBConnectInfo::FILE(
        base, password, fips ? VEXDBConnectInfo::CONNECT_OPEN_FIPS : VEXDBConnectInfo::CONNECT_OPEN,
        readOnly ? VEXDBConnectInfo::ACCESS_READ_ONLY : VEXDBConnectInfo::ACCESS_READ_WRITE, nullptr, extension,
        ".rdb", ".crl", fips);
    return openDataStore(info, manager);
  }
  // The openers run on a copy, outside the lock: the mutex is not recursive, so an opener that
  // registered another one would otherwise deadlock.
  std::vector<Opener> list;
  {
    std::lock_guard<std::mutex> l(openersMutex());
    list = openers();
  }
  // Registration order decides when two openers know a format, and an opener that throws ends the
  // search.
  for (Opener o : list)
    if (VEXDataStore* store = o(password, path, readOnly, fips)) return store;
  throw VEXDBException(kSrc, __LINE__, VEXErr::DB_INVALID_FILE_TYPE, "not a key database: " + path.str());
}

VEXDataStore* VEXUtilityDataStore::openDataStore(const VEXPasswordEncryptor& password, const VEXString& path,
                                                 bool readOnly, bool fips) {
  struct stat st {};
  // Any stat failure counts as a missing file, including a directory on the path that may not be
  // searched.
  if (path.empty() || ::stat(path.c_str(), &st) != 0)
    throw VEXDBException(kSrc, __LINE__, VEXErr::DB_NOT_EXIST, "no such database: " + path.str());
  // A name that cannot be split (one ending in a separator) is taken whole.
  VEXString base = path, extension;
  VEXUtility::SplitFileName(path, base, extension);
  std::unique_ptr<VEXDBManager> manager;
  return openDataStoreFile(password, base, extension, readOnly, fips, manager);
}

int VEXUtilityDataStore::constructOIDTable(const VEXString& kdbFileName, const VEXPasswordEncryptor& password,
                                           bool replaceUnreadable) {
  try {
    const std::string& kdb = kdbFileName.str();
    // exists() lets a first write through: with no stash yet, isReadable() is false as well.
    if (!replaceUnreadable && VEXDBStash::exists(kdb) && !VEXDBStash::isReadable(kdb))
      return static_cast<int>(VEXErr::DB_WRITE);
    VEXDBStash::write(kdb, password.getPassword());
    return 0;
  } catch (const VEXException& e) {
    // An exception carrying error number 0 would read as success, so DB_WRITE replaces it.
    return e.getError() != 0 ? static_cast<int>(e.getError()) : static_cast<int>(VEXErr::DB_WRITE);
  } catch (const std::bad_alloc&) {
    return static_cast<int>(VEXErr::APPEND_FAILED);
  }
}

VEXPasswordEncryptor* VEXUtilityDataStore::parseOIDTable(const VEXString& kdbFileName) {
  VEXBuffer pw = VEXDBStash::read(kdbFileName.str());
  return new VEXPasswordEncryptor(pw);
}

bool VEXUtilityDataStore::quickparseOIDTable(const VEXString& kdbFileName) {
  return VEXDBStash::isReadable(kdbFileName.str());
}

VEXBuffer VEXUtility::FindInitialPolicyCert(const VEXDataStore& store, const VEXString& label) {
  const VEXBuffer key(label.c_str(), label.length());
  // A plain certificate item wins over a key+certificate item with the same label. The DER is
  // copied into the return value before the item is freed.
  if (std::unique_ptr<VEXCertItem> c{store.getItem(VEXDataStore::CERT_INDEX_LABEL, key)})
    return c->getCertificateDER();
  if (std::unique_ptr<VEXKeyCertItem> kc{store.getItem(VEXDataStore::KEYCERT_INDEX_LABEL, key)})
    return kc->getCertItem().getCertificateDER();
  return VEXBuffer();
}
