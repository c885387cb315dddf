// Database passwords by file name: change, expiry, the stash file and the
// password-required test. Each opens the database itself and closes it again.
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "vexdbdatastore.h"
#include "vexdbmanager.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_keydb.h"
#include "vexkmcms_privkey.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkryutility.h"
#include "vexmemory.h"
#include "vexpasswordencryptor.h"
#include "vexutility_datastore.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms_keydb_password";

// The native store re-encrypts every stored private key when its password
// changes; the library's own key encryption does it (current scheme).
void installKeyReEncryptor() {
  static std::once_flag once;
  std::call_once(once, [] {
    VEXDBDataStore::setDefaultKeyReEncryptor(
        [](VEXBuffer& epki, const VEXBuffer& oldPassword, const VEXBuffer& newPassword) {
          VEXBuffer clear = KMCMS_DecryptPrivateKeyInfoDER(epki, oldPassword);
          epki = KMCMS_EncryptPrivateKeyInfoDER(clear, newPassword, 1);
        });
  });
}

// Closes the handle when the scope ends (after a failure as well).
class HandleCloser {
 public:
  explicit HandleCloser(VEXKM_DB_HANDLE& h) : h_(h) {}
  ~HandleCloser() {
    if (h_ != 0) KMCMS_CloseKeyDb(h_);
    h_ = 0;
  }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;

 private:
  VEXKM_DB_HANDLE& h_;
};

// The password change and the expiry query: an unknown companion failure
// there means a damaged password record.
class PasswordWorkRemap final : public vexkm::Remap {
 public:
  int companion(VEXException& e) const override {
    int rc = Remap::companion(e);
    return rc == VEXKM_ERR_UNKNOWN ? VEXKM_ERR_DATABASE_PASSWORD_CORRUPTION : rc;
  }
};
constexpr PasswordWorkRemap kPasswordWork{};

// Does the password open the database (read-only, expiry not checked)?
bool opensDatabase(const char* fileName, const char* password) {
  VEXKM_DB_HANDLE h = 0;
  int rc = KMCMS_OpenKeyDb(fileName, password, 0, "ro", &h);
  if (h != 0) KMCMS_CloseKeyDb(h);
  return rc == 0;
}

int writeStash(const char* fileName, const char* password, unsigned char flag) {
  VEXBuffer buffer(password, std::strlen(password), true);
  VEXString name(fileName);
  bool form = flag != 0 && !VEXUtilityDataStore::quickparseOIDTable(name);
  return VEXUtilityDataStore::constructOIDTable(name, VEXPasswordEncryptor(buffer), form);
}
}  // namespace

// ------------------------------------------------------- the 128 retry

namespace {
using vexkm::kPasswordRetryLength;

// A copy of a password cut to its first 128 characters, wiped when it ends.
class TruncatedPassword {
 public:
  explicit TruncatedPassword(const char* password) {
    std::memset(text_, 0, sizeof text_);
    std::memcpy(text_, password, strnlen(password, kPasswordRetryLength));
  }
  ~TruncatedPassword() { vex_wipe(text_, sizeof text_); }
  TruncatedPassword(const TruncatedPassword&) = delete;
  TruncatedPassword& operator=(const TruncatedPassword&) = delete;
  const char* c_str() const { return text_; }

 private:
  char text_[kPasswordRetryLength + 1];
};

bool longerThanRetryLength(const char* password) {
  return password != nullptr && strnlen(password, kPasswordRetryLength + 1) > kPasswordRetryLength;
}
}  // namespace

int vexkm::retryWithCutPassword(const char* password, const std::function<int(const char*)>& call) {
  int rc = call(password);
  if (rc == 0 || !longerThanRetryLength(password)) return rc;
  TruncatedPassword cut(password);
  return call(cut.c_str());
}

// ------------------------------------------------------------- change

int KMCMS_ChangeKeyDbPwd(const char* fileName, const char* oldPassword, const char* newPassword, int expire) {
  VEXKM_TRACE_FUNCTION("KMCMS_ChangeKeyDbPwd()");
  if (newPassword == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  if (*newPassword == '\0') return VEXKM_ERR_NEW_PASSWORD;
  VEXKM_DB_HANDLE handle = 0;
  int rc = KMCMS_OpenKeyDb(fileName, oldPassword, 0, "rw", &handle);
  if (rc != 0) return rc;
  HandleCloser closer(handle);
  return vexkm::guard(kPasswordWork, [&] {
    VEXSharedPtr<VEXKM_DBEntry> entry = DBList_getDBEntry(handle);
    if (entry.get() == nullptr || entry->dataStore() == nullptr) return int{VEXKM_ERR_INVALID_DB_HANDLE};
    installKeyReEncryptor();
    VEXBuffer oldBuffer = VEXKRYUtility::getPasswordAsBuffer(oldPassword);
    VEXBuffer newBuffer = VEXKRYUtility::getPasswordAsBuffer(newPassword);
    VEXPasswordEncryptor oldEncryptor(oldBuffer);
    VEXPasswordEncryptor newEncryptor(newBuffer);
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    store->changePassword(oldEncryptor, newEncryptor);
    if (entry->kind() == VEXKM_DBTYPE_NATIVE && entry->keyDb() != nullptr) entry->keyDb()->setPasswordExpiry(expire);
    return int{VEXKM_OK};
  });
}

// ------------------------------------------------------------- expiry

int KMCMS_GetKeyDbPwdExpireTime(const char* fileName, const char* password, int* expireTime) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetKeyDbPwdExpireTime");
  if (expireTime == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  VEXKM_DB_HANDLE handle = 0;
  int rc = KMCMS_OpenKeyDb(fileName, password, 0, "ro", &handle);
  if (rc != 0) return rc;
  HandleCloser closer(handle);
  return vexkm::guard(kPasswordWork, [&] {
    VEXSharedPtr<VEXKM_DBEntry> entry = DBList_getDBEntry(handle);
    if (entry.get() == nullptr || entry->dataStore() == nullptr) return int{VEXKM_ERR_INVALID_DB_HANDLE};
    *expireTime = entry->keyDb() != nullptr ? entry->keyDb()->getPasswordExpiry() : 0;
    return int{VEXKM_OK};
  });
}

// -------------------------------------------------------------- stash

// Writes the stash of the key database. A password over 128 characters is
// refused by the stash writer; it is then stashed cut to 128 characters only
// when the cut password opens the database (a stash that cannot open its
// database is never reported as written), else VEXKM_ERR_FILE_WRITE.
int KMCMS_StashKeyDbPwd(const char* fileName, const char* password, unsigned char flag) {
  VEXKM_TRACE_FUNCTION("KMCMS_StashKeyDbPwd()");
  return vexkm::guard([&] {
    int result = vexkm::retryWithCutPassword(password, [&](const char* given) {
      // The cut retry (the only call with another pointer) must open it.
      if (given != password && !opensDatabase(fileName, given)) return int{VEXKM_ERR_FILE_WRITE};
      return writeStash(fileName, given, flag);
    });
    return result != 0 ? int{VEXKM_ERR_FILE_WRITE} : int{VEXKM_OK};
  });
}

// ---------------------------------------------------- password required

int KMCMS_IsPasswordRequiredKeyDb(const char* fileName, unsigned char* required) {
  VEXKM_TRACE_FUNCTION("KMCMS_IsPasswordRequiredKeyDb()");
  if (fileName == nullptr || required == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *required = 0;
  if (KMCMS_Access(VEXString(fileName)) != 0) return VEXKM_ERR_KEYDB_NOT_EXIST;
  VEXKM_DB_HANDLE handle = 0;
  int rc = KMCMS_OpenKeyDb(fileName, "", 1, "ro", &handle);
  if (rc == 0) {
    KMCMS_CloseKeyDb(handle);
    return VEXKM_OK;
  }
  // Only the password's own refusals say that one is needed; a file that
  // cannot be read (damaged, not a database, busy) is reported as such.
  if (rc == VEXKM_ERR_DATABASE_INVALID_PASSWORD || rc == VEXKM_ERR_PASSWORD_EXPIRATION_TIME) {
    *required = 1;
    return VEXKM_OK;
  }
  return rc;
}
