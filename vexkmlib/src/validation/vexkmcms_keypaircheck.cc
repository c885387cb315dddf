// Do a stored private key and a certificate belong together?
#include <memory>
#include <string>

#include "vexdbdatastore.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_privkey.h"
#include "vexkmcms_validate.h"
#include "vexkmnodupstore.h"
#include "vexkmp12store.h"
#include "vexkmtrace.h"
#include "vexmutex.h"
#include "vexp12items.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

// The password the store keeps its private keys under (sensitive).
VEXBuffer storePassword(const VEXDataStore& store) {
  if (auto* native = dynamic_cast<const VEXDBDataStore*>(&store)) return native->getPasswordEncryptor().getPassword();
  if (auto* p12 = dynamic_cast<const VEXP12DataStore*>(&store)) {
    VEXMutexLock hold(p12->mutex());
    const VEXBuffer& pw = p12->impl().password();
    return VEXBuffer(pw.data(), pw.length(), true);
  }
  if (auto* view = dynamic_cast<const VEXDataStore_nodupCerts*>(&store)) {
    const VEXBuffer& pw = view->impl().password();
    return VEXBuffer(pw.data(), pw.length(), true);
  }
  throw VEXException(kSrc, __LINE__, VEXErr::UNSUPPORTED_OPTION, "key-pair check: store keeps no password");
}
}  // namespace

int KMCMS_ValidateKeyPair(const VEXDataStore& store, const VEXBuffer& certificateDer, const VEXKeyItem& key) {
  VEXKM_TRACE_FUNCTION("KMCMS_ValidateKeyPair()");
  // A key on a token never leaves it; the token pairs its keys with
  // certificates itself.
  if (key.isTokenKey()) return VEXKM_OK;
  VEXBuffer password = storePassword(store);
  VEXBuffer privateKeyInfo = KMCMS_DecryptPrivateKeyInfoDER(key.getEncryptedPrivateKeyInfoDER(), password);
  privateKeyInfo.setSensitive(true);
  if (vexp12items::keyMatchesCertificate(privateKeyInfo, certificateDer)) return VEXKM_OK;
  if (vexkm::traceOn(vexkm::kLevelInfo))
    KMTrace_InfoText(kSrc, __LINE__, "checkKeyPair failed:" + vexp12items::subjectText(certificateDer));
  return VEXKM_ERR_VALIDATION_KEY_PAIR;
}
