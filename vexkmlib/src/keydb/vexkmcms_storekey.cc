/*
 * Encrypts and decrypts private keys under a key database's own password, whichever kind of store
 * the caller holds. The public functions first reduce the given store to the one that takes new
 * items, then try it as a native database and after that as a PKCS#12 one. Where a PKCS#12 store
 * comes with a mutex, its password is used only under that lock. A store of neither kind gives
 * false or an exception.
 */
#include "vexkmcms_storekey.h"

#include <cstring>

#include "vexcompositedatastore.h"
#include "vexdbdatastore.h"
#include "vexkm.h"
#include "vexkmcms_keydb.h"
#include "vexkmcms_privkey.h"
#include "vexkmguard.h"
#include "vexkmnodupstore.h"
#include "vexkmp12store.h"
#include "vexmutex.h"
#include "vexp12datastoreimpl.h"

namespace {
// The database's own store: new items go to the first child of an attach's
// composite, and its keys are under that database's password.
const VEXDataStore& ownStore(const VEXDataStore& store) {
  // The name test is what makes the static_cast valid. The call repeats for a composite inside a
  // composite; one without a first child is returned itself.
  if (std::strcmp(store.getInstanceName(), "VEXCompositeDataStore") == 0) {
    const auto& composite = static_cast<const VEXCompositeDataStore&>(store);
    if (composite.child_count() > 0 && composite.get_child(0) != nullptr)
      return ownStore(*composite.get_child(0));
  }
  return store;
}

// The PKCS#12 implementation behind a store (the locked shell, the read-only
// view or the bare one) with the lock that guards its password, or null.
struct P12 {
  const VEXP12DataStoreImpl* impl = nullptr;
  VEXMutex* mutex = nullptr;
};

// The pointers refer into the store, so the result must not outlive it. A null mutex means there
// is no lock to take, not that the lookup failed; only a null impl says that.
P12 p12Of(const VEXDataStore& store) {
  if (const auto* shell = dynamic_cast<const VEXP12DataStore*>(&store)) return {&shell->impl(), &shell->mutex()};
  if (const auto* view = dynamic_cast<const VEXDataStore_nodupCerts*>(&store)) return {&view->impl(), nullptr};
  return {dynamic_cast<const VEXP12DataStoreImpl*>(&store), nullptr};
}

[[noreturn]] void noKeyBytes() { throw vexkm::CodeError(VEXKM_ERR_UNSUPPORTED_OPTION); }
}  // namespace

bool KMCMS_StoreTakesKeyBytes(const VEXDataStore& store) {
  const VEXDataStore& own = ownStore(store);
  return dynamic_cast<const VEXDBDataStore*>(&own) != nullptr || p12Of(own).impl != nullptr;
}

VEXBuffer KMCMS_EncryptPrivateKeyForStore(const VEXDataStore& store, const VEXBuffer& privateKeyInfo) {
  const VEXDataStore& own = ownStore(store);
  if (const auto* db = dynamic_cast<const VEXDBDataStore*>(&own))
    return KMCMS_EncryptPrivateKeyInfoDER(privateKeyInfo, db->getPasswordEncryptor().getPassword(),
                                          KMCMS_GetKeystoreTypeFromDataStore(&own));
  P12 p12 = p12Of(own);
  if (p12.impl == nullptr) noKeyBytes();
  if (p12.mutex == nullptr) return p12.impl->encryptUnderStorePassword(privateKeyInfo);
  VEXMutexLock lock(*p12.mutex);
  return p12.impl->encryptUnderStorePassword(privateKeyInfo);
}

VEXBuffer KMCMS_DecryptPrivateKeyFromStore(const VEXDataStore& store, const VEXBuffer& encryptedPrivateKeyInfo) {
  const VEXDataStore& own = ownStore(store);
  if (const auto* db = dynamic_cast<const VEXDBDataStore*>(&own))
    return KMCMS_DecryptPrivateKeyInfoDER(encryptedPrivateKeyInfo, db->getPasswordEncryptor().getPassword());
  P12 p12 = p12Of(own);
  if (p12.impl == nullptr) noKeyBytes();
  if (p12.mutex == nullptr) return KMCMS_DecryptPrivateKeyInfoDER(encryptedPrivateKeyInfo, p12.impl->password());
  VEXBuffer password;
  {
    // Only fetching the password needs the lock. The block ends before the decryption, so other
    // users of the store do not wait while it runs.
    VEXMutexLock lock(*p12.mutex);
    password = VEXBuffer(p12.impl->password().data(), p12.impl->password().length(), true);
  }
  return KMCMS_DecryptPrivateKeyInfoDER(encryptedPrivateKeyInfo, password);
}
