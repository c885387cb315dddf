// Label lists of a key database and of its request database.
#include <memory>
#include <new>

#include "vexcompositedatastore.h"
#include "vexdatastoreif.h"
#include "vexdbdatastore.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcalltrace.h"
#include "vexkmcms_keydb.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexmemory.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms_labels";

// A list under construction; frees what it holds unless it was handed out.
class LabelListBuilder {
 public:
  LabelListBuilder() = default;
  ~LabelListBuilder() { VEXKM_FreeLabelList(head_); }
  LabelListBuilder(const LabelListBuilder&) = delete;
  LabelListBuilder& operator=(const LabelListBuilder&) = delete;

  void append(const VEXStoreItem& item) { append(item.getLabelAsString().c_str()); }
  void append(const char* label) {
    auto* node = static_cast<VEXKM_LabelList*>(vex_malloc(sizeof(VEXKM_LabelList)));
    if (node == nullptr) throw std::bad_alloc();
    node->next = nullptr;
    node->label = vex_strdup(label);
    if (node->label == nullptr) {
      vex_free(node);
      throw std::bad_alloc();
    }
    if (tail_ == nullptr)
      head_ = node;
    else
      tail_->next = node;
    tail_ = node;
  }
  VEXKM_LabelList* release() {
    VEXKM_LabelList* h = head_;
    head_ = tail_ = nullptr;
    return h;
  }

 private:
  VEXKM_LabelList* head_ = nullptr;
  VEXKM_LabelList* tail_ = nullptr;
};

// One pass over the items of one kind, in the iterator's order; each item is
// deleted before the next one is fetched.
template <class Item>
void walk(const VEXDataStore& store, VEXDataStore::Iterator* (VEXDataStore::*make)() const,
          Item* (VEXDataStore::*next)(VEXDataStore::Iterator&) const, LabelListBuilder& out) {
  std::unique_ptr<VEXDataStore::Iterator> it((store.*make)());
  if (!it) return;
  while (std::unique_ptr<Item> item{(store.*next)(*it)}) out.append(*item);
}

// The CRL pass of one store: a store without CRL support of its own says so
// with VEXErr::DB_TABLE_NOT_FOUND when asked for the iterator, and then adds nothing.
void walkCrls(const VEXDataStore& store, LabelListBuilder& out) {
  std::unique_ptr<VEXDataStore::Iterator> it;
  try {
    it.reset(store.createCrlIterator());
  } catch (VEXException& e) {
    if (e.getError() == VEXErr::DB_TABLE_NOT_FOUND) return;
    throw;
  }
  if (!it) return;
  while (std::unique_ptr<VEXCrlItem> item{store.getNextCrlItem(*it)}) out.append(*item);
}

// A native database lists by label walks of its engine: the same kinds in
// the same order as the item iterators, each record's MAC and each kind's set
// checked alike, without making an item of every record to read its label.
// A kind the set has no file for adds nothing, as walkCrls has it.
bool walkNative(const VEXDataStore& store, std::initializer_list<VEXDBItemKind> kinds, LabelListBuilder& out) {
  const auto* native = dynamic_cast<const VEXDBDataStore*>(&store);
  if (native == nullptr) return false;
  const VEXDBEngine& engine = native->getDBManager()->getEngine();
  for (VEXDBItemKind kind : kinds) {
    if (kind == VEXDBItemKind::CRL && !engine.hasKind(kind)) continue;
    engine.forEachLabel(kind, [&out](const std::string& label) { out.append(label.c_str()); });
  }
  return true;
}
}  // namespace

int KMCMS_GetLabelListDataStore(const VEXDataStore* store, VEXKM_LabelList** list) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetLabelListDataStore()");
  if (list == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *list = nullptr;
  int rc = vexkm::guard([&] {
    if (store == nullptr) return int{VEXKM_ERR_INVALID_DB_HANDLE};
    LabelListBuilder out;
    if (!walkNative(*store, {VEXDBItemKind::CERT, VEXDBItemKind::KEYCERT, VEXDBItemKind::KEY, VEXDBItemKind::CRL},
                    out)) {
      walk(*store, &VEXDataStore::createCertIterator, &VEXDataStore::getNextCertItem, out);
      walk(*store, &VEXDataStore::createKeyCertIterator, &VEXDataStore::getNextKeyCertItem, out);
      walk(*store, &VEXDataStore::createKeyIterator, &VEXDataStore::getNextKeyItem, out);
      walkCrls(*store, out);
    }
    *list = out.release();
    return int{VEXKM_OK};
  });
  if (rc != 0) VEXKM_CALLTRACE("%s", "KMCMS_GetLabelListDataStore() 8080");
  return rc;
}

int KMCMS_GetReqLabelListDataStore(const VEXDataStore* store, VEXKM_LabelList** list) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetReqLabelListDataStore()");
  if (list == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *list = nullptr;
  return vexkm::guard([&] {
    if (store == nullptr) return int{VEXKM_ERR_INVALID_DB_HANDLE};
    LabelListBuilder out;
    if (!walkNative(*store, {VEXDBItemKind::KEYCERTREQ}, out))
      walk(*store, &VEXDataStore::createKeyCertReqIterator, &VEXDataStore::getNextKeyCertReqItem, out);
    *list = out.release();
    return int{VEXKM_OK};
  });
}

namespace {
// Steps 1 to 3 of a handle-level back end, then the store-level function on
// the entry's store; the entry is held for the whole walk.
int onEntryStore(VEXKM_DB_HANDLE handle, VEXKM_LabelList** list,
                 int (*byStore)(const VEXDataStore*, VEXKM_LabelList**)) {
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (list == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *list = nullptr;
  VEXSharedPtr<VEXKM_DBEntry> entry;
  int rc = vexkm::guard([&] { return DBList_getOpenDBEntry(handle, entry); });
  if (rc != 0) return rc;
  std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
  return byStore(store.get(), list);
}
}  // namespace

int KMCMS_GetKeyDbLabelList(VEXKM_DB_HANDLE handle, VEXKM_LabelList** list) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetKeyDbLabelList()");
  return onEntryStore(handle, list, KMCMS_GetLabelListDataStore);
}

int KMCMS_GetReqKeyDbLabelList(VEXKM_DB_HANDLE handle, VEXKM_LabelList** list) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetReqKeyDbLabelList()");
  return onEntryStore(handle, list, KMCMS_GetReqLabelListDataStore);
}
