/*
 * Screens the arguments for a new database item, gathers the store and factories it needs, and
 * deletes a stored item when a later step fails. The screening throws CodeError, so a bad request
 * stops before key generation. Deletion never throws, because StoredItemUndo calls it from its
 * destructor, possibly while another exception is unwinding.
 */
#include "vexkmcms_newitem.h"

#include <exception>

#include "vexkmcms_crypto.h"
#include "vexkmcms_keydb.h"
#include "vexkmcms_sigalg.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/certs/vexkmcms_newitem";

template <class Item>
void removeQuietly(VEXDataStore& store, const Item& item) noexcept {
  bool removed = false;
  try {
    removed = store.deleteItem(item);
  } catch (...) {
    removed = false;
  }
  // A false result and an exception from the delete end up here alike. Tracing can throw as well,
  // so it has its own catch.
  if (!removed && vexkm::traceOn(vexkm::kLevelInfo)) [[unlikely]] {
    try {
      KMTrace_InfoText(kSrc, __LINE__, "delete failed");
    } catch (...) {
    }
  }
}
}  // namespace

void KMCMS_CheckSignatureCodeForNewKey(unsigned code) {
  if (code == 0) return;
  // Tested ahead of the lookup so that these codes get the unsupported-algorithm error whether or
  // not the table lists them.
  if (KMCMS_IsPostQuantumSignatureCode(code)) throw vexkm::CodeError(VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM);
  if (!KMCMS_FindSignatureCode(code)) throw vexkm::CodeError(VEXKM_ERR_SIGNATURE_ALGORITHM);
}

unsigned KMCMS_KeySizeForNewKey(int keySize) {
  if (keySize < 0) throw vexkm::CodeError(VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE);
  return static_cast<unsigned>(keySize);
}

namespace vexkm {

NewItemTarget::NewItemTarget(VEXKM_DB_HANDLE handle, const char* label) {
  int rc = DBList_getOpenDBEntry(handle, entry_);
  if (rc != 0) throw CodeError(rc);
  store_ = entry_->dataStoreRef();
  if (!store_) throw CodeError(VEXKM_ERR_INVALID_DB_HANDLE);
  processFactory_ = KMCMS_GetAlgorithmFactory();
  if (!processFactory_) throw CodeError(VEXKM_ERR_NOT_INITIALIZED);
  factory_ = store_->getAlgorithmFactory();
  if (!factory_) factory_ = processFactory_;
  // Comes last because it needs the open store; any non-zero answer counts as a label in use.
  if (KMCMS_IsKeyLabelUsed(store_.get(), label) != 0)
    throw CodeError(VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
}

void removeStoredItem(VEXDataStore& store, const VEXKeyCertReqItem& item) noexcept {
  removeQuietly(store, item);
}
void removeStoredItem(VEXDataStore& store, const VEXKeyCertItem& item) noexcept {
  removeQuietly(store, item);
}

}  // namespace vexkm
