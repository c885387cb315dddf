// Do a stored private key and a certificate belong together?
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vexcompositedatastore.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_privkey.h"
#include "vexkmcms_storekey.h"
#include "vexkmcms_validate.h"
#include "vexkmtrace.h"
#include "vexp12items.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

// The passwords the store keeps its private keys under (sensitive): its
// own, or for a database with a secondary attached, each child's in order.
void storePasswords(const VEXDataStore& store, std::vector<VEXBuffer>& out) {
  if (auto* composite = dynamic_cast<const VEXCompositeDataStore*>(&store)) {
    for (size_t i = 0; i < composite->child_count(); ++i)
      if (const VEXDataStore* child = composite->get_child(i)) storePasswords(*child, out);
    return;
  }
  if (std::optional<VEXBuffer> pw = KMCMS_FindStorePassword(store, KMCMS_PasswordReach::ThroughWrappers))
    out.push_back(std::move(*pw));
}

// The key's PrivateKeyInfo (sensitive) under the first password that opens
// it; the last password's failure when none does.
VEXBuffer decryptedKey(const VEXDataStore& store, const VEXKeyItem& key) {
  std::vector<VEXBuffer> passwords;
  storePasswords(store, passwords);
  if (passwords.empty())
    throw VEXException(kSrc, __LINE__, VEXErr::UNSUPPORTED_OPTION, "key-pair check: store keeps no password");
  for (size_t i = 0;; ++i) {
    try {
      VEXBuffer pki = KMCMS_DecryptPrivateKeyInfoDER(key.getEncryptedPrivateKeyInfoDER(), passwords[i]);
      pki.setSensitive(true);
      return pki;
    } catch (const VEXException&) {
      if (i + 1 == passwords.size()) throw;
    }
  }
}
}  // namespace

int KMCMS_ValidateKeyPair(const VEXDataStore& store, const VEXBuffer& certificateDer, const VEXKeyItem& key) {
  VEXKM_TRACE_FUNCTION("KMCMS_ValidateKeyPair()");
  // A key on a token never leaves it; the token pairs its keys with
  // certificates itself.
  if (key.isTokenKey()) return VEXKM_OK;
  VEXBuffer privateKeyInfo = decryptedKey(store, key);
  if (vexp12items::keyMatchesCertificate(privateKeyInfo, certificateDer)) return VEXKM_OK;
  if (vexkm::traceOn(vexkm::kLevelInfo))
    KMTrace_InfoText(kSrc, __LINE__, "checkKeyPair failed:" + vexp12items::subjectText(certificateDer));
  return VEXKM_ERR_VALIDATION_KEY_PAIR;
}
