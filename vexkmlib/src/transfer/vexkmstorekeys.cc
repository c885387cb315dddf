// Store passwords and keys that change stores.
#include "vexkmstorekeys.h"

#include "vexcompositedatastore.h"
#include "vexdbdatastore.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_privkey.h"
#include "vexkmnodupstore.h"
#include "vexkmp12store.h"
#include "vexp12crypto.h"
#include "vexp12datastoreimpl.h"
#include "vexpemdatastore.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmstorekeys";

VEXBuffer sensitiveCopy(const VEXBuffer& b) { return VEXBuffer(b.data(), b.length(), true); }
}  // namespace

VEXBuffer KMCMS_StorePassword(const VEXDataStore& store) {
  if (auto* composite = dynamic_cast<const VEXCompositeDataStore*>(&store)) {
    if (const VEXDataStore* own = composite->get_child(0)) return KMCMS_StorePassword(*own);
  } else if (auto* native = dynamic_cast<const VEXDBDataStore*>(&store)) {
    VEXFastBuffer pw = native->getPasswordEncryptor().getPassword();
    return VEXBuffer(pw.data(), pw.length(), true);
  } else if (auto* p12 = dynamic_cast<const VEXP12DataStore*>(&store)) {
    VEXMutexLock hold(p12->mutex());
    return sensitiveCopy(p12->impl().password());
  } else if (auto* view = dynamic_cast<const VEXDataStore_nodupCerts*>(&store)) {
    return sensitiveCopy(view->impl().password());
  } else if (auto* impl = dynamic_cast<const VEXP12DataStoreImpl*>(&store)) {
    return sensitiveCopy(impl->password());
  } else if (auto* pem = dynamic_cast<const VEXPemDataStore*>(&store)) {
    return sensitiveCopy(pem->password());
  }
  throw VEXException(kSrc, __LINE__, VEXErr::UNSUPPORTED_OPTION, "keys of this store cannot be moved");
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
