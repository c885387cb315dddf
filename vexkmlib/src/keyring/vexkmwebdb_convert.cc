// VEXKM_Kyr2Kdb and VEXKM_Kdb2Kyr behind their exported functions: the
// conversion of a whole key ring into a new native database and of a
// database into a key ring, and the password tries for long key-ring
// passwords (see vexkmkyrconvert.h).
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "vexdbengine.h"
#include "vexdbmanager.h"
#include "vexkm.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_keydb.h"
#include "vexkmcms_keyrecords.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmkyrconvert.h"
#include "vexkmtrace.h"
#include "vexkmwebdb.h"
#include "vexkryutility.h"
#include "vexmemory.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmwebdb";

// The files a conversion's new database consists of. The creation refuses
// a name that holds anything, so once it succeeded every one is ours.
class CreatedDb {
 public:
  explicit CreatedDb(const char* path) : path_(path) {}
  ~CreatedDb() {
    if (handle_ != 0) KMCMS_CloseKeyDb(handle_);
    if (keep_ || !made_) return;
    VEXString full, base, extension;
    if (KMCMS_GetPathParts(path_, full, base, extension) != 0) return;
    const VEXString files[3] = {base + extension, base + VEXString(".rdb"), base + VEXString(".crl")};
    KMCMS_RemoveFiles(files, 3);
  }
  CreatedDb(const CreatedDb&) = delete;
  CreatedDb& operator=(const CreatedDb&) = delete;

  int create(const char* password, int expiry) {
    int rc = KMCMS_CreateNewKeyDb(path_, password, expiry, VEXKM_DBTYPE_NATIVE, 0, 0, &handle_);
    made_ = rc == 0;
    return rc;
  }
  VEXKM_DB_HANDLE handle() const { return handle_; }
  // Closes the database; it stays on disk.
  int keep() {
    keep_ = true;
    int rc = KMCMS_CloseKeyDb(handle_);
    handle_ = 0;
    return rc;
  }

 private:
  const char* path_;
  VEXKM_DB_HANDLE handle_ = 0;
  bool made_ = false;
  bool keep_ = false;
};

int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// Records of the database in store (id) order: certificates and keys with
// their certificates together, the default key last.
void gather(const VEXDBEngine& engine, VEXASNKeyRecordContainer& keys, VEXASNKeyPairRecordContainer& pairs,
            VEXASNCRLRecordContainer& crls) {
  auto walk = [&](VEXDBItemKind kind) {
    std::vector<VEXDBRecord> rows;
    VEXDBEngine::Walk w;
    int64_t after = 0;
    while (std::unique_ptr<VEXDBRecord> row = engine.next(kind, after, w)) {
      after = row->id;
      rows.push_back(std::move(*row));
    }
    return rows;
  };
  std::vector<VEXDBRecord> rows = walk(VEXDBItemKind::CERT);
  for (VEXDBRecord& r : walk(VEXDBItemKind::KEYCERT)) rows.push_back(std::move(r));
  std::stable_sort(rows.begin(), rows.end(), [](const VEXDBRecord& a, const VEXDBRecord& b) {
    const bool da = a.kind == VEXDBItemKind::KEYCERT && a.isDefault();
    const bool db = b.kind == VEXDBItemKind::KEYCERT && b.isDefault();
    return da != db ? db : a.id < b.id;
  });
  for (const VEXDBRecord& r : rows) keys.push_back(KMCMS_KeyRecordFromDBRecord(r).release());
  for (const VEXDBRecord& r : walk(VEXDBItemKind::KEYCERTREQ)) pairs.push_back(KMCMS_KeyPairRecordFromDBRecord(r).release());
  for (const VEXDBRecord& r : walk(VEXDBItemKind::CRL)) crls.push_back(KMCMS_CRLRecordFromDBRecord(r).release());
}
}  // namespace

int WebDbTryPassword(const char* path, const char* password, char* buffer, size_t size) {
  VEXKM_TRACE_FUNCTION("WebDbTryPassword()");
  if (buffer == nullptr || size == 0) return VEXKM_ERR_NULL_PARAMETER;
  if (password == nullptr) password = "";
  const size_t length = std::strlen(password);
  auto tryCut = [&](size_t n) {
    vex_wipe(buffer, size);
    std::memcpy(buffer, password, std::min(n, size - 1));
    VEXKeyRingList scratch;
    return WebDbRead(path, buffer, &scratch);
  };
  int rc = tryCut(length);
  if (rc != 0 && length > 8 && size > 8) rc = tryCut(8);
  if (rc != 0 && length > 32 && size > 32) rc = tryCut(32);
  return rc;
}

int KMCMS_Kyr2Kdb(const char* keyRingPath, const char* keyRingPassword, const char* dbPath,
                  const char* dbPassword) {
  VEXKM_TRACE_FUNCTION("KMCMS_Kyr2Kdb()");
  if (keyRingPath == nullptr || keyRingPassword == nullptr || dbPath == nullptr || dbPassword == nullptr)
    return VEXKM_ERR_NULL_PARAMETER;
  // The keys go under the database password: never under none.
  if (dbPassword[0] == '\0') return VEXKM_ERR_NULL_PARAMETER;
  // The records go into a native database; a PKCS#12 name is refused
  // before anything is read or made.
  {
    VEXString full, base, extension;
    int r = KMCMS_GetPathParts(dbPath, full, base, extension);
    if (r != 0) return r;
    if (extension == ".p12" || extension == ".pfx") return VEXKM_ERR_EXPORT_TYPE;
  }
  KMCMS_KeyRingRecords ring;
  int rc = WebDbToRecords(keyRingPath, keyRingPassword, ring);
  if (rc != 0) return rc;
  VEXASNKeyRecordContainer keys;
  VEXASNKeyPairRecordContainer pairs;
  rc = vexkm::guard([&] {
    // Always renewed, equal passwords too: no key leaves a key ring under
    // pbeWithMD2AndDES-CBC.
    KMCMS_UpdateKeysWithPasswd(keys, ring.keys, keyRingPassword, dbPassword, true);
    KMCMS_UpdateKeypairsWithPasswd(pairs, ring.pairs, keyRingPassword, dbPassword, true);
    // The first entry's key is the default key.
    if (ring.entryKeys != 0 && KMCMS_IsEncryptedPrivateKeyInfoPresent(*keys.get(0)))
      KMCMS_SetIsDefault(*keys.get(0), true);
    return 0;
  });
  if (rc != 0) return rc;
  CreatedDb db(dbPath);
  rc = db.create(dbPassword, KMCMS_RenewedExpiry(ring.expiry, now()));
  if (rc != 0) return rc;
  rc = KMCMS_InsertKeyRecords(db.handle(), keys, 0, 1, 1);
  if (rc == 0) {
    const VEXBuffer pw = VEXKRYUtility::getPasswordAsBuffer(dbPassword);
    rc = KMCMS_InsertKeyPairRecords(db.handle(), pairs, &pw);
  }
  if (rc == 0) rc = KMCMS_InsertCRLRecords(db.handle(), ring.crls);
  if (rc != 0) return rc;  // the new files go with db
  return db.keep();
}

int KMCMS_Kdb2Kyr(const char* dbPath, const char* dbPassword, const char* keyRingPath,
                  const char* keyRingPassword) {
  VEXKM_TRACE_FUNCTION("KMCMS_Kdb2Kyr()");
  if (keyRingPath == nullptr || dbPath == nullptr || dbPassword == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  if (keyRingPassword == nullptr) keyRingPassword = "";
  VEXKeyRingList list;
  int rc = vexkm::guard([&] {
    const VEXBuffer dbPw = VEXKRYUtility::getPasswordAsBuffer(dbPassword);
    std::unique_ptr<VEXDBManager> manager(KMCMS_ConnectKeyDbMode(dbPath, dbPw, VEXDBConnectInfo::ACCESS_READ_ONLY));
    if (!manager) return int{VEXKM_ERR_NOT_INITIALIZED};
    VEXASNKeyRecordContainer keys;
    VEXASNKeyPairRecordContainer pairs;
    VEXASNCRLRecordContainer crls;
    gather(manager->getEngine(), keys, pairs, crls);
    list.expiry = KMCMS_RenewedExpiry(manager->getPasswordExpiry(), now());
    list.entries = WebDbEntriesFromRecords(keys, pairs, crls, dbPw,
                                           VEXKRYUtility::getPasswordAsBuffer(keyRingPassword));
    return int{VEXKM_OK};
  });
  if (rc != 0) return rc;
  // The entries' keys are under the key-ring password already.
  list.setPassword(keyRingPassword);
  return WebDbWrite(keyRingPath, keyRingPassword, &list);
}

namespace {
// A password copy of at most 128 characters that is wiped when it goes.
class PasswordCopy {
 public:
  static constexpr size_t kSize = 129;
  PasswordCopy() { vex_wipe(text_, kSize); }
  ~PasswordCopy() { vex_wipe(text_, kSize); }
  PasswordCopy(const PasswordCopy&) = delete;
  PasswordCopy& operator=(const PasswordCopy&) = delete;
  void set(const char* password) {
    vex_wipe(text_, kSize);
    std::memcpy(text_, password, std::min(std::strlen(password), kSize - 1));
  }
  char* data() { return text_; }
  const char* c_str() const { return text_; }

 private:
  char text_[kSize];
};
}  // namespace

int KMCMS_Kyr2KdbTryPasswords(const char* keyRingPath, const char* keyRingPassword, const char* dbPath,
                              const char* dbPassword) {
  if (keyRingPath == nullptr || keyRingPassword == nullptr || dbPath == nullptr || dbPassword == nullptr)
    return VEXKM_ERR_NULL_PARAMETER;
  PasswordCopy ring;
  if (std::strlen(keyRingPassword) <= 8) {
    ring.set(keyRingPassword);
  } else {
    int rc = WebDbTryPassword(keyRingPath, keyRingPassword, ring.data(), PasswordCopy::kSize);
    if (rc != 0) return rc;
  }
  return KMCMS_Kyr2Kdb(keyRingPath, ring.c_str(), dbPath, dbPassword);
}

int KMCMS_Kdb2KyrCutPasswords(const char* dbPath, const char* dbPassword, const char* keyRingPath,
                              const char* keyRingPassword) {
  if (keyRingPassword == nullptr || dbPassword == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  PasswordCopy ring;
  ring.set(keyRingPassword);
  return vexkm::retryWithCutPassword(
      dbPassword, [&](const char* pw) { return KMCMS_Kdb2Kyr(dbPath, pw, keyRingPath, ring.c_str()); });
}
