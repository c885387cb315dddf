// Reading and writing key-ring files with library codes, and the key-ring
// branch of the password-required test.
#include <cstring>
#include <vector>

#include "vexkm.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_keydb.h"
#include "vexkmcms_privkey.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkmwebdb.h"
#include "vexstring.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmwebdb";

int codeOf(vexkeyring::Status s) {
  using vexkeyring::Status;
  switch (s) {
    case Status::OK: return VEXKM_OK;
    // Both cases share one code, so a caller cannot tell a file that does not open from a wrong
    // password.
    case Status::CANNOT_OPEN:
    case Status::WRONG_PASSWORD: return VEXKM_ERR_DATABASE_PASSWORD_CORRUPTION;
    case Status::IO: return VEXKM_ERR_IO;
    case Status::NO_MEMORY: return VEXKM_ERR_MEMORY_ALLOCATE;
    case Status::WRITE_FAILED: return VEXKM_ERR_FILE_WRITE;
    case Status::BAD_FORMAT: return VEXKM_ERR_WEBDB_DATA_BAD_FORMAT;
    case Status::NOTHING_TO_WRITE: return VEXKM_ERR_WEBDB_NOTHING_TO_WRITE;
  }
  return VEXKM_ERR_UNKNOWN;
}

// Holds the writers' numbered mutex for a scope.
class KeyRingWriteLock {
 public:
  // The number is kept so that the destructor releases the same mutex that was requested here.
  // With 0 both steps are skipped.
  KeyRingWriteLock() : number_(KMCMS_KeyRingMutexNumber()) {
    if (number_ != 0) VEXKM_RequestMutex(number_);
  }
  ~KeyRingWriteLock() {
    if (number_ != 0) VEXKM_ReleaseMutex(number_);
  }
  KeyRingWriteLock(const KeyRingWriteLock&) = delete;
  KeyRingWriteLock& operator=(const KeyRingWriteLock&) = delete;

 private:
  int number_;
};

bool samePassword(const VEXBuffer& a, const VEXBuffer& b) {
  // Lengths are compared first, so memcmp stays within both buffers; two empty ones are equal
  // without a look at their data pointers.
  return a.length() == b.length() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.length()) == 0);
}
}  // namespace

VEXBuffer KMCMS_GetEncryptedPrivateKeyInfoWithPBE_DESCBC_MD2(const VEXBuffer& privateKeyInfo,
                                                             const VEXBuffer& password) {
  return KMCMS_EncryptPrivateKeyInfoWithPBE_DESCBC_MD2DER(privateKeyInfo, password);
}

int WebDbRead(const char* path, const char* password, VEXKeyRingList* list) {
  VEXKM_TRACE_FUNCTION("WebDbRead()");
  if (list == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  // Cleared before the other checks, so the early returns below leave an empty list too.
  list->clear();
  (void)KMCMS_KeyRingMutexNumber();
  auto factory = KMCMS_GetAlgorithmFactory();
  if (!factory) return VEXKM_ERR_NOT_INITIALIZED;
  if (path == nullptr) return VEXKM_ERR_DATABASE_PASSWORD_CORRUPTION;
  return vexkm::guard(
      [&] {
        KMCMS_KeyRingDigestNumber();
        return codeOf(vexkeyring::readFile(path, password, *factory, *list));
      },
      [&](int) { list->clear(); });
}

int WebDbWrite(const char* path, const char* password, VEXKeyRingList* list) {
  VEXKM_TRACE_FUNCTION("WebDbWrite()");
  if (list == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  auto factory = KMCMS_GetAlgorithmFactory();
  if (!factory) return VEXKM_ERR_NOT_INITIALIZED;
  // Taken outside the guarded block and held until the function returns, so re-encryption,
  // formatting and file replacement form one step among writers.
  KeyRingWriteLock lock;
  if (path == nullptr) return VEXKM_ERR_DATABASE_PASSWORD_CORRUPTION;
  return vexkm::guard([&] {
    KMCMS_KeyRingDigestNumber();
    const VEXBuffer writerPassword = vexkeyring::passwordBytes(password);
    // With list password "a" and writer password "b" the keys are renewed. With equal passwords, a
    // null writer password or a list that has none, they are written as they stand.
    const bool reencrypt = password != nullptr && list->hasPassword() &&
                           !samePassword(writerPassword, list->password());
    // Keys are re-encrypted into a copy, so that a failure leaves the list
    // as it was; the copy replaces the entries only once the file is in place.
    std::vector<VEXKeyRingEntry> renewed;
    if (reencrypt) {
      renewed = list->entries;
      for (VEXKeyRingEntry& e : renewed) {
        VEXBuffer& key = e.field(vexkeyring::kPrivateKey);
        // An entry without a private key has nothing to renew and goes into the copy unchanged.
        if (key.empty()) continue;
        VEXBuffer clear = KMCMS_DecryptPrivateKeyInfoDER(key, list->password());
        e.setField(vexkeyring::kPrivateKey,
                   KMCMS_GetEncryptedPrivateKeyInfoWithPBE_DESCBC_MD2(clear, writerPassword));
      }
    }
    VEXKeyRingList staged;
    const VEXKeyRingList* source = list;
    // The staged list carries no password of its own; format gets the writer's as a separate
    // argument.
    if (reencrypt) {
      staged.entries = std::move(renewed);
      staged.expiry = list->expiry;
      source = &staged;
    }
    VEXBuffer image(0, true);
    vexkeyring::Status s = vexkeyring::format(*source, password, *factory, image);
    // NOTHING_TO_WRITE goes on, because the image is complete even without entries. An empty list
    // thus still replaces the file, and the final return reports 128.
    if (s != vexkeyring::Status::OK && s != vexkeyring::Status::NOTHING_TO_WRITE) return codeOf(s);
    vexkeyring::Status w = vexkeyring::replaceFile(path, image);
    if (w != vexkeyring::Status::OK) return codeOf(w);
    if (reencrypt) {
      // Keys and password change together and only after the file is in place. The next write
      // under the same password then finds them equal and encrypts nothing again.
      list->entries = std::move(staged.entries);
      list->setPassword(password);
    } else if (!list->hasPassword() && password != nullptr) {
      // From now on the list has a password to decrypt with, which a later write under a different
      // one needs.
      list->setPassword(password);
    }
    return codeOf(s);
  });
}

int WebDbIsPasswordRequired(const char* path) {
  VEXKeyRingList scratch;
  return WebDbRead(path, "", &scratch);
}

int KMCMS_IsPasswordRequiredWebDb(const char* fileName, unsigned char* required) {
  VEXKM_TRACE_FUNCTION("KMCMS_IsPasswordRequiredWebDb()");
  if (fileName == nullptr || required == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *required = 0;
  // Tested before the read, since any failed read counts as "password required" and a missing file
  // would otherwise be reported that way.
  if (KMCMS_Access(VEXString(fileName)) != 0) return VEXKM_ERR_KEYDB_NOT_EXIST;
  *required = WebDbIsPasswordRequired(fileName) != 0 ? 1 : 0;
  return VEXKM_OK;
}
