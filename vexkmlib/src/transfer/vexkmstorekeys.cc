// Store passwords and keys that change stores.
#include "vexkmstorekeys.h"

#include <optional>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_privkey.h"
#include "vexkmcms_storekey.h"
#include "vexp12crypto.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmstorekeys";
}  // namespace

VEXBuffer KMCMS_StorePassword(const VEXDataStore& store) {
  std::optional<VEXBuffer> pw = KMCMS_FindStorePassword(store, KMCMS_PasswordReach::ThroughWrappers);
  if (!pw) throw VEXException(kSrc, __LINE__, VEXErr::UNSUPPORTED_OPTION, "keys of this store cannot be moved");
  return std::move(*pw);
}

KMCMS_MovedKey KMCMS_MoveKey(const VEXBuffer& sourceEpki, const VEXBuffer& sourcePassword,
                             const VEXBuffer& targetPassword, int targetKind) {
  KMCMS_MovedKey moved;
  // PKCS#12 files bring every PBE the years produced, and the PKCS#12
  // engine reads them all; the library's own decryption knows the schemes
  // of the other stores (the key-ring's among them).
  try {
    moved.privateKeyInfo = vexp12::decryptPrivateKeyInfo(sourceEpki, vexp12::Password(sourcePassword));
  } catch (const VEXException& e) {
    if (e.getError() == VEXErr::DB_INVALID_PASSWORD) throw;
    moved.privateKeyInfo = KMCMS_DecryptPrivateKeyInfoDER(sourceEpki, sourcePassword);
  }
  moved.privateKeyInfo.setSensitive(true);
  moved.epki = KMCMS_EncryptPrivateKeyInfoDER(moved.privateKeyInfo, targetPassword, targetKind);
  moved.epki.setSensitive(true);
  return moved;
}
