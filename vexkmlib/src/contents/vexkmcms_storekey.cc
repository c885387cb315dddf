#include "vexkmcms_storekey.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include "vexdbdatastore.h"
#include "vexexception.h"
#include "vexkm.h"
#include "vexkmcms_privkey.h"
#include "vexkmguard.h"
#include "vexkmp12store.h"

VEXBuffer KMCMS_StoreKeyPassword(const VEXDataStore& store) {
  if (const auto* db = dynamic_cast<const VEXDBDataStore*>(&store))
    return db->getPasswordEncryptor().getPassword();
  if (const auto* p12 = dynamic_cast<const VEXP12DataStore*>(&store)) {
    const VEXBuffer& pw = p12->impl().password();
    return VEXBuffer(pw.data(), pw.length(), true);
  }
  if (const auto* impl = dynamic_cast<const VEXP12DataStoreImpl*>(&store)) {
    const VEXBuffer& pw = impl->password();
    return VEXBuffer(pw.data(), pw.length(), true);
  }
  throw vexkm::CodeError(VEXKM_ERR_KEYREC_PRIVATE_KEY_NULL);
}

VEXKRYKey KMCMS_StorePrivateKey(const VEXDataStore& store, const VEXBuffer& epki,
                                const VEXKRYCompositeAlgorithmFactory& factory) {
  if (epki.length() == 0) throw vexkm::CodeError(VEXKM_ERR_KEYREC_PRIVATE_KEY_NULL);
  const VEXBuffer password = KMCMS_StoreKeyPassword(store);
  const VEXBuffer clear = KMCMS_DecryptPrivateKeyInfoDER(epki, password);
  return VEXKRYKey::fromPrivateKeyInfo(clear, factory);
}

bool KMCMS_KeyPairMatches(const VEXKRYKey& privateKey, const VEXBuffer& subjectPublicKeyInfo,
                          const VEXKRYCompositeAlgorithmFactory& factory) {
  VEXKRYKey publicKey;
  try {
    publicKey = VEXKRYKey::fromSubjectPublicKeyInfo(subjectPublicKeyInfo, factory);
  } catch (const VEXException&) {
    return false;
  }
  if (privateKey.evp() == nullptr || publicKey.evp() == nullptr) return false;
  const bool same = EVP_PKEY_eq(privateKey.evp(), publicKey.evp()) == 1;
  ERR_clear_error();
  return same;
}
