// Trust, label and default-key changes of the items of an open key database,
// and the tests whether an item is trusted or holds a private key.
//
// Every change is made on a copy of the stored item and written back with
// the store's update for its kind; nothing is written before the look-ups
// that may refuse the change are done, and a refused write leaves the store
// as it was. Trust changes drop the entry's cached validation manager only
// after their write succeeded.
#include <memory>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_keydb.h"
#include "vexkmcms_lookups.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

// Writes the changed copy of a certificate-bearing item back; false when the
// store refused it.
bool writeBack(VEXDataStore& store, VEXCertItem* cert, VEXKeyCertItem* keyCert) {
  return keyCert != nullptr ? store.updateItem(*keyCert) : store.updateItem(*cert);
}

bool sameItem(const VEXStoreItem& a, const VEXStoreItem& b) {
  if (a.getRecordId() != 0 && b.getRecordId() != 0) return a.getRecordId() == b.getRecordId();
  return a.getLabelAsString() == b.getLabelAsString();
}

// The key-and-certificate items flagged default, other than keep.
std::vector<std::unique_ptr<VEXKeyCertItem>> otherDefaults(const VEXDataStore& store,
                                                           const VEXStoreItem& keep) {
  std::vector<std::unique_ptr<VEXKeyCertItem>> out;
  std::unique_ptr<VEXDataStore::Iterator> it(store.createKeyCertIterator());
  if (!it) return out;
  while (std::unique_ptr<VEXKeyCertItem> item{store.getNextKeyCertItem(*it)})
    if (item->isDefault() && !sameItem(*item, keep)) out.push_back(std::move(item));
  return out;
}

// Makes item the only default key. The item is written first, so a refusal
// leaves the old default in place; a store that does not clear the others in
// that same write has them cleared afterwards, and when one of those writes
// fails every write made so far is undone before the failure goes on.
void makeOnlyDefault(VEXDataStore& store, VEXKeyCertItem& item) {
  const uint32_t before = item.getFlags();
  item.setDefault(true);
  if (!store.updateItem(item)) throw vexkm::CodeError(VEXKM_ERR_DATABASE);
  std::vector<std::unique_ptr<VEXKeyCertItem>> others = otherDefaults(store, item);
  size_t cleared = 0;
  try {
    for (; cleared < others.size(); ++cleared) {
      others[cleared]->setDefault(false);
      if (!store.updateItem(*others[cleared])) throw vexkm::CodeError(VEXKM_ERR_DATABASE);
    }
  } catch (...) {
    // Best effort: a store that fails here may fail the undo as well, and
    // the first failure is the one to report.
    try {
      for (size_t i = 0; i < cleared; ++i) {
        others[i]->setDefault(true);
        store.updateItem(*others[i]);
      }
      item.setFlags(before);
      store.updateItem(item);
    } catch (...) {
    }
    throw;
  }
}
}  // namespace

int KMCMS_SetTrustStatus(VEXKM_DB_HANDLE handle, const char* label, uint32_t status) {
  VEXKM_TRACE_FUNCTION("KMCMS_SetTrustStatus()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (label == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  return vexkm::onOpenEntry(handle, [&](VEXKM_DBEntry& entry, VEXDataStore& store) {
    std::unique_ptr<VEXStoreItem> holder;
    VEXCertItem* cert = nullptr;
    VEXKeyCertItem* keyCert = nullptr;
    VEXStoreItem* found = kmcms_find_item(store, label, holder, &cert, &keyCert, nullptr, nullptr, nullptr);
    if (found == nullptr) return int{VEXKM_ERR_KEY_GET_BY_LABEL};
    // Requests, bare keys and CRLs carry no trust of their own: the change
    // is refused rather than reported done.
    if (cert == nullptr && keyCert == nullptr) return int{VEXKM_ERR_DATABASE};
    const bool wanted = (status & 0xFFu) == 1;
    if (found->isTrusted() == wanted) return int{VEXKM_OK};
    found->setTrusted(wanted);
    if (!writeBack(store, cert, keyCert)) return int{VEXKM_ERR_DATABASE};
    store.flush();
    entry.dropValMgr();
    return int{VEXKM_OK};
  });
}

int KMCMS_SetKeyLabel(VEXKM_DB_HANDLE handle, const char* label, const char* newLabel) {
  VEXKM_TRACE_FUNCTION("KMCMS_SetKeyLabel()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (label == nullptr || newLabel == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  vexkm::traceText(kSrc, __LINE__, "label:", label);
  vexkm::traceText(kSrc, __LINE__, "new label:", newLabel);
  return vexkm::onOpenEntry(handle, [&](VEXKM_DBEntry&, VEXDataStore& store) {
    if (KMCMS_IsKeyLabelUsed(&store, newLabel) == 1)
      throw VEXDBException(kSrc, __LINE__, VEXErr::DB_DUPLICATE_LABEL, "");
    std::unique_ptr<VEXStoreItem> holder;
    VEXCertItem* cert = nullptr;
    VEXKeyCertItem* keyCert = nullptr;
    VEXKeyCertReqItem* req = nullptr;
    kmcms_find_item(store, label, holder, &cert, &keyCert, &req, nullptr, nullptr);
    const VEXString renamed(newLabel);
    bool written = false;
    if (keyCert != nullptr) {
      keyCert->setLabel(renamed);
      keyCert->getCertItem().setLabel(renamed);
      keyCert->getKeyItem().setLabel(renamed);
      written = store.updateItem(*keyCert);
    } else if (cert != nullptr) {
      cert->setLabel(renamed);
      written = store.updateItem(*cert);
    } else if (req != nullptr) {
      req->setLabel(renamed);
      req->getKeyItem().setLabel(renamed);
      written = store.updateItem(*req);
    } else {
      return int{VEXKM_ERR_KEY_GET_BY_LABEL};  // none, or a bare key or CRL
    }
    if (!written) return int{VEXKM_ERR_DATABASE};
    store.flush();
    return int{VEXKM_OK};
  });
}

int KMCMS_SetDefaultKeyByLabel(VEXKM_DB_HANDLE handle, const char* label) {
  VEXKM_TRACE_FUNCTION("KMCMS_SetDefaultKeyByLabel()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  return vexkm::onOpenEntry(handle, [&](VEXKM_DBEntry&, VEXDataStore& store) {
    if (label == nullptr) {
      KMCMS_KeyDbTurnOffDefault(store);
      store.flush();
      return int{VEXKM_OK};
    }
    std::unique_ptr<VEXStoreItem> holder;
    VEXCertItem* cert = nullptr;
    VEXKeyCertItem* keyCert = nullptr;
    kmcms_find_item(store, label, holder, &cert, &keyCert, nullptr, nullptr, nullptr);
    if (cert == nullptr && keyCert == nullptr) return int{VEXKM_ERR_KEY_GET_BY_LABEL};
    // The default key signs for its owner: a certificate without its private
    // key cannot be one.
    if (keyCert == nullptr) return int{VEXKM_ERR_DATABASE};
    makeOnlyDefault(store, *keyCert);
    store.flush();
    return int{VEXKM_OK};
  });
}

int kmcms_item_is_trusted(const VEXDataStore& store, const char* label, unsigned char* trusted) {
  VEXKM_TRACE_FUNCTION("kmcms_item_is_trusted()");
  std::unique_ptr<VEXStoreItem> holder;
  VEXStoreItem* found = kmcms_find_item(store, label, holder, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (found == nullptr) return VEXKM_ERR_KEY_GET_BY_LABEL;
  *trusted = found->isTrusted() ? 1 : 0;
  return VEXKM_OK;
}

int KMCMS_IsTrusted(VEXKM_DB_HANDLE handle, const char* label, unsigned char* trusted) {
  VEXKM_TRACE_FUNCTION("KMCMS_IsTrusted()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (trusted == nullptr || label == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *trusted = 0;
  vexkm::traceText(kSrc, __LINE__, "keyLabel:", label);
  VEXSharedPtr<VEXKM_DBEntry> entry;
  int rc = DBList_getOpenDBEntry(handle, entry);
  if (rc != 0) return rc;
  std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
  if (!store) return VEXKM_ERR_INVALID_DB_HANDLE;
  return kmcms_item_is_trusted(*store, label, trusted);
}

int KMCMS_IsPrivateKeyPresent(VEXKM_DB_HANDLE handle, const char* label, unsigned char* present) {
  VEXKM_TRACE_FUNCTION("KMCMS_IsPrivateKeyPresent()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (present == nullptr || label == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *present = 0;
  vexkm::traceText(kSrc, __LINE__, "keyLabel:", label);
  return vexkm::onOpenEntry(handle, [&](VEXKM_DBEntry&, VEXDataStore& store) {
    std::unique_ptr<VEXStoreItem> holder;
    VEXKeyCertItem* keyCert = nullptr;
    if (kmcms_find_item(store, label, holder, nullptr, &keyCert, nullptr, nullptr, nullptr) == nullptr)
      return int{VEXKM_ERR_KEY_GET_BY_LABEL};
    *present = keyCert != nullptr ? 1 : 0;
    return int{VEXKM_OK};
  });
}
