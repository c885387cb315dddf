// The steps that every maker of a new database item (request, self-signed
// certificate) takes around its own work: the database found and its label
// checked before any key is made, and the stored item taken out again when
// a later step fails.
#pragma once
#include <memory>

#include "vexdatastoreif.h"
#include "vexkm.h"
#include "vexkmdb.h"
#include "vexkryfactory.h"
#include "vexsharedptr.h"

// Throws vexkm::CodeError before any key is made for a signature code that
// cannot give one: VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM for Dilithium and
// Kyber (53..56), VEXKM_ERR_SIGNATURE_ALGORITHM for a code without an entry.
// 0 (chosen from the key) passes.
void KMCMS_CheckSignatureCodeForNewKey(unsigned code);

// The caller's key size as key generation takes it; a negative size throws
// vexkm::CodeError VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE instead of
// reaching the generator as a huge unsigned one.
unsigned KMCMS_KeySizeForNewKey(int keySize);

namespace vexkm {

// The open database a new item goes into, held for the call. Throws
// CodeError: VEXKM_ERR_INVALID_DB_HANDLE for a handle without an open
// store, VEXKM_ERR_NOT_INITIALIZED before VEXKM_Init,
// VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL when a certificate, key or request
// already carries label.
class NewItemTarget {
 public:
  NewItemTarget(VEXKM_DB_HANDLE handle, const char* label);
  VEXKM_DBEntry& entry() const { return *entry_.get(); }
  VEXDataStore& store() const { return *store_; }
  // The store's own factory, else the process-wide one.
  const VEXKRYCompositeAlgorithmFactory& factory() const { return *factory_; }
  // The process-wide factory (the self-signature check runs with it).
  const VEXKRYCompositeAlgorithmFactory& processFactory() const { return *processFactory_; }

 private:
  VEXSharedPtr<VEXKM_DBEntry> entry_;
  std::shared_ptr<VEXDataStore> store_;
  std::shared_ptr<const VEXKRYCompositeAlgorithmFactory> factory_;
  std::shared_ptr<const VEXKRYCompositeAlgorithmFactory> processFactory_;
};

// Deletes the item (found by its label) and swallows what the delete
// throws, writing "delete failed" to the trace instead.
void removeStoredItem(VEXDataStore& store, const VEXKeyCertReqItem& item) noexcept;
void removeStoredItem(VEXDataStore& store, const VEXKeyCertItem& item) noexcept;

// Removes a just-stored item again when the scope ends before keep(): a
// failed call leaves the database as it found it. A removal that fails
// itself is traced; the call's own failure is what the caller sees.
template <class Item>
class StoredItemUndo {
 public:
  StoredItemUndo(VEXDataStore& store, const Item& item) : store_(store), item_(item) {}
  ~StoredItemUndo() {
    if (!kept_) removeStoredItem(store_, item_);
  }
  StoredItemUndo(const StoredItemUndo&) = delete;
  StoredItemUndo& operator=(const StoredItemUndo&) = delete;
  void keep() { kept_ = true; }

 private:
  VEXDataStore& store_;
  const Item& item_;
  bool kept_ = false;
};

}  // namespace vexkm
