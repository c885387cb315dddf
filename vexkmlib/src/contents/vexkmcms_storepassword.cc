/*
 * Finds a key store's password by testing the store's concrete type, first the kinds that hold a
 * password themselves, then the wrappers. A wrapper is followed by recursion into the store it
 * wraps or its first child, so nested wrappers resolve too. The caller gets a buffer marked
 * sensitive, and a store that matches no kind ends in the exception.
 */
#include "vexkmcms_storepassword.h"

#include "vexcompositedatastore.h"
#include "vexdbdatastore.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmnodupstore.h"
#include "vexkmp12store.h"
#include "vexmutex.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/contents/vexkmcms_storepassword";
}  // namespace

VEXBuffer KMCMS_GetStorePassword(const VEXDataStore& store) {
  if (auto* db = dynamic_cast<const VEXDBDataStore*>(&store)) {
    VEXBuffer pw = db->getPasswordEncryptor().getPassword();
    pw.setSensitive(true);
    return pw;
  }
  if (auto* p12 = dynamic_cast<const VEXP12DataStore*>(&store)) {
    // Held until the returned copy is built, because pw may refer to the store's own buffer.
    VEXMutexLock hold(p12->mutex());
    const VEXBuffer& pw = p12->impl().password();
    return VEXBuffer(pw.data(), pw.length(), true);
  }
  if (auto* impl = dynamic_cast<const VEXP12DataStoreImpl*>(&store)) {
    const VEXBuffer& pw = impl->password();
    return VEXBuffer(pw.data(), pw.length(), true);
  }
  if (auto* view = dynamic_cast<const VEXDataStore_nodupCerts*>(&store)) {
    if (view->wrapped().get() != nullptr) return KMCMS_GetStorePassword(*view->wrapped());
  }
  if (auto* composite = dynamic_cast<const VEXCompositeDataStore*>(&store)) {
    if (const VEXDataStore* first = composite->get_child(0)) return KMCMS_GetStorePassword(*first);
  }
  throw VEXException(kSrc, __LINE__, VEXErr::UNSUPPORTED_OPTION, "store keeps no password");
}
