#include "vexkmcms_storekey.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>
#include <list>
#include <mutex>

#include "vexcompositedatastore.h"
#include "vexdbdatastore.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkm.h"
#include "vexkmcms_keydb.h"
#include "vexkmcms_privkey.h"
#include "vexkmguard.h"
#include "vexkmnodupstore.h"
#include "vexkmp12store.h"
#include "vexkryutility.h"
#include "vexmutex.h"
#include "vexp12datastoreimpl.h"
#include "vexpemdatastore.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/contents/vexkmcms_storekey";

// The database's own store: new items go to the first child of an attach's
// composite, and its keys are under that database's password.
const VEXDataStore& ownStore(const VEXDataStore& store) {
  if (std::strcmp(store.getInstanceName(), "VEXCompositeDataStore") == 0) {
    const auto& composite = static_cast<const VEXCompositeDataStore&>(store);
    if (composite.child_count() > 0 && composite.get_child(0) != nullptr)
      return ownStore(*composite.get_child(0));
  }
  return store;
}

// The PKCS#12 implementation behind a store (the locked shell, the bare one
// and, through wrappers, the read-only view over either) with the lock that
// guards its password (null for a bare one), or no implementation.
struct P12 {
  const VEXP12DataStoreImpl* impl = nullptr;
  VEXMutex* mutex = nullptr;
};

P12 p12Of(const VEXDataStore& store, KMCMS_PasswordReach reach) {
  if (const auto* shell = dynamic_cast<const VEXP12DataStore*>(&store)) return {&shell->impl(), &shell->mutex()};
  if (reach == KMCMS_PasswordReach::ThroughWrappers) {
    if (const auto* view = dynamic_cast<const VEXDataStore_nodupCerts*>(&store)) {
      if (const auto* shell = dynamic_cast<const VEXP12DataStore*>(view->wrapped().get()))
        return {&shell->impl(), &shell->mutex()};
      return {&view->impl(), nullptr};
    }
  }
  return {dynamic_cast<const VEXP12DataStoreImpl*>(&store), nullptr};
}

VEXBuffer sensitiveCopy(const VEXBuffer& b) { return VEXBuffer(b.data(), b.length(), true); }

VEXBuffer passwordOf(const P12& p12) {
  if (p12.mutex == nullptr) return sensitiveCopy(p12.impl->password());
  VEXMutexLock lock(*p12.mutex);
  return sensitiveCopy(p12.impl->password());
}

[[noreturn]] void noKeyBytes() { throw vexkm::CodeError(VEXKM_ERR_UNSUPPORTED_OPTION); }
}  // namespace

std::optional<VEXBuffer> KMCMS_FindStorePassword(const VEXDataStore& store, KMCMS_PasswordReach reach) {
  const VEXDataStore& own = reach == KMCMS_PasswordReach::ThroughWrappers ? ownStore(store) : store;
  if (const auto* db = dynamic_cast<const VEXDBDataStore*>(&own)) {
    VEXBuffer pw = db->getPasswordEncryptor().getPassword();
    pw.setSensitive(true);
    return pw;
  }
  const P12 p12 = p12Of(own, reach);
  if (p12.impl != nullptr) return passwordOf(p12);
  if (const auto* pem = dynamic_cast<const VEXPemDataStore*>(&own)) return sensitiveCopy(pem->password());
  return std::nullopt;
}

VEXBuffer KMCMS_GetStorePassword(const VEXDataStore& store) {
  std::optional<VEXBuffer> pw = KMCMS_FindStorePassword(store, KMCMS_PasswordReach::ThroughWrappers);
  if (!pw) throw VEXException(kSrc, __LINE__, VEXErr::UNSUPPORTED_OPTION, "store keeps no password");
  return std::move(*pw);
}

bool KMCMS_StoreTakesKeyBytes(const VEXDataStore& store) {
  const VEXDataStore& own = ownStore(store);
  return dynamic_cast<const VEXDBDataStore*>(&own) != nullptr ||
         p12Of(own, KMCMS_PasswordReach::ThroughWrappers).impl != nullptr;
}

VEXBuffer KMCMS_EncryptPrivateKeyForStore(const VEXDataStore& store, const VEXBuffer& privateKeyInfo) {
  const VEXDataStore& own = ownStore(store);
  if (const auto* db = dynamic_cast<const VEXDBDataStore*>(&own))
    return KMCMS_EncryptPrivateKeyInfoDER(privateKeyInfo, db->getPasswordEncryptor().getPassword(),
                                          KMCMS_GetKeystoreTypeFromDataStore(&own));
  // A PKCS#12 database encrypts with the scheme its file already uses.
  P12 p12 = p12Of(own, KMCMS_PasswordReach::ThroughWrappers);
  if (p12.impl == nullptr) noKeyBytes();
  if (p12.mutex == nullptr) return p12.impl->encryptUnderStorePassword(privateKeyInfo);
  VEXMutexLock lock(*p12.mutex);
  return p12.impl->encryptUnderStorePassword(privateKeyInfo);
}

VEXBuffer KMCMS_DecryptPrivateKeyFromStore(const VEXDataStore& store, const VEXBuffer& encryptedPrivateKeyInfo) {
  // Only the stores that take key bytes: the PEM store of an import is none.
  if (!KMCMS_StoreTakesKeyBytes(store)) noKeyBytes();
  std::optional<VEXBuffer> password = KMCMS_FindStorePassword(store, KMCMS_PasswordReach::ThroughWrappers);
  if (!password) noKeyBytes();
  return KMCMS_DecryptPrivateKeyInfoDER(encryptedPrivateKeyInfo, *password);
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
  const std::optional<VEXBuffer> password = KMCMS_FindStorePassword(store, KMCMS_PasswordReach::StoreItself);
  if (!password) throw vexkm::CodeError(VEXKM_ERR_KEYREC_PRIVATE_KEY_NULL);
  const VEXBuffer id = openedKeyId(epki, *password, factory);
  VEXKRYKey key;
  if (openedKeys().find(id, key)) return key;
  const VEXBuffer clear = KMCMS_DecryptPrivateKeyInfoDER(epki, *password);
  key = VEXKRYKey::fromPrivateKeyInfo(clear, factory);
  openedKeys().add(id, key);
  return key;
}

bool KMCMS_SameKeyPair(const VEXKRYKey& a, const VEXKRYKey& b) {
  if (a.evp() == nullptr || b.evp() == nullptr) return false;
  const bool same = EVP_PKEY_eq(a.evp(), b.evp()) == 1;
  ERR_clear_error();  // a mismatch of key types leaves an entry behind
  return same;
}

bool KMCMS_KeyPairMatches(const VEXKRYKey& privateKey, const VEXBuffer& subjectPublicKeyInfo,
                          const VEXKRYCompositeAlgorithmFactory& factory) {
  VEXKRYKey publicKey;
  try {
    publicKey = VEXKRYKey::fromSubjectPublicKeyInfo(subjectPublicKeyInfo, factory);
  } catch (const VEXException&) {
    return false;
  }
  return KMCMS_SameKeyPair(privateKey, publicKey);
}
