#include "vexkmcms_itemkey.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <list>
#include <mutex>

#include "vexdbdatastore.h"
#include "vexexception.h"
#include "vexkm.h"
#include "vexkmcms_privkey.h"
#include "vexkmguard.h"
#include "vexkmp12store.h"
#include "vexkryutility.h"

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

namespace {
// Keys opened lately. Opening a stored key runs the password-based key
// derivation (tens of milliseconds by design), which would dominate every
// certificate a CA issues; the keys a CA signs with are few. An entry is
// found by a digest of the EncryptedPrivateKeyInfo and the password
// together, so only the same bytes under the same password find it. The
// password stays in memory with the open store anyway, so the opened key
// adds nothing an attacker with the process memory lacks.
class OpenedKeys {
 public:
  static constexpr size_t kSlots = 8;

  bool find(const VEXBuffer& id, VEXKRYKey& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
      if (it->id == id) {
        out = it->key;
        slots_.splice(slots_.begin(), slots_, it);  // most recent first
        return true;
      }
    }
    return false;
  }
  void add(const VEXBuffer& id, const VEXKRYKey& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.push_front(Slot{id, key});
    if (slots_.size() > kSlots) slots_.pop_back();
  }

 private:
  struct Slot {
    VEXBuffer id;
    VEXKRYKey key;
  };
  std::mutex mutex_;
  std::list<Slot> slots_;
};

OpenedKeys& openedKeys() {
  static OpenedKeys* keys = new OpenedKeys;  // outlives every static user
  return *keys;
}

VEXBuffer openedKeyId(const VEXBuffer& epki, const VEXBuffer& password,
                      const VEXKRYCompositeAlgorithmFactory& factory) {
  VEXBuffer material(size_t{0}, true);
  const unsigned char length[] = {static_cast<unsigned char>(password.length() >> 8),
                                  static_cast<unsigned char>(password.length())};
  material.append(length, sizeof length);
  material.append(password.data(), password.length());
  material.append(epki.data(), epki.length());
  return VEXKRYUtility::digestData(VEXKRYDigest::SHA256, material, factory);
}
}  // namespace

VEXKRYKey KMCMS_StorePrivateKey(const VEXDataStore& store, const VEXBuffer& epki,
                                const VEXKRYCompositeAlgorithmFactory& factory) {
  if (epki.length() == 0) throw vexkm::CodeError(VEXKM_ERR_KEYREC_PRIVATE_KEY_NULL);
  const VEXBuffer password = KMCMS_StoreKeyPassword(store);
  const VEXBuffer id = openedKeyId(epki, password, factory);
  VEXKRYKey key;
  if (openedKeys().find(id, key)) return key;
  const VEXBuffer clear = KMCMS_DecryptPrivateKeyInfoDER(epki, password);
  key = VEXKRYKey::fromPrivateKeyInfo(clear, factory);
  openedKeys().add(id, key);
  return key;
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
