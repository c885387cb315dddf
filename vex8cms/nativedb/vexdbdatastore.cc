/*
 * Implements the data store's operations on the engine that its manager provides. Items become
 * VEXDBRecord objects on the way in and are turned back into items on the way out, so the engine
 * sees records only. Look-ups first translate the public index into the engine's own; updates and
 * deletes first locate the stored record and then act on its id. Each successful change raises
 * changes_. Iterators share ownership of the engine, and a password change hands the manager a
 * callback that re-encrypts the stored keys.
 */
#include "vexdbdatastore.h"

#include <cstring>
#include <mutex>

#include "vexdbitemrecord.h"
#include "vexerrors.h"
#include "vexexception.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexdbdatastore";

// Guards the process-wide re-encryptor below. As a function-local static it is made on first use,
// so it is ready even for a caller that runs during static initialisation.
std::mutex& defaultMutex() {
  static std::mutex m;
  return m;
}
// Empty until setDefaultKeyReEncryptor is called. It is handed out by reference, so callers hold
// defaultMutex while they read or assign it.
VEXDBDataStore::KeyReEncryptor& defaultReEncryptor() {
  static VEXDBDataStore::KeyReEncryptor f;
  return f;
}

// These names serve both isKindOf and the error text of iteratorOf. The last return is reached
// only by a value outside the five kinds.
const char* iteratorName(VEXDBItemKind kind) {
  switch (kind) {
    case VEXDBItemKind::CRL: return "VEXDBDataStore::CrlIterator";
    case VEXDBItemKind::CERT: return "VEXDBDataStore::CertIterator";
    case VEXDBItemKind::KEYCERT: return "VEXDBDataStore::KeyCertIterator";
    case VEXDBItemKind::KEYCERTREQ: return "VEXDBDataStore::KeyCertReqIterator";
    case VEXDBItemKind::KEY: return "VEXDBDataStore::KeyIterator";
  }
  return "VEXDBDataStore::Iterator";
}

// Takes a plain int so that the separate index enums of all item kinds can share one translation;
// the number has a meaning only together with the kind. Index 0 is the label for every kind. An
// index that the kind does not have leaves the switch and throws before the engine is asked.
VEXDBIndex uniqueIndex(VEXDBItemKind kind, int index) {
  if (index == 0) return VEXDBIndex::LABEL;
  switch (kind) {
    case VEXDBItemKind::CRL:
      if (index == VEXDataStore::CRL_INDEX_TBS) return VEXDBIndex::TBS;
      break;
    case VEXDBItemKind::CERT:
    // A KeyCertUniqueIndex is compared with the CERT_INDEX constants here, so the values of the
    // two must agree.
    case VEXDBItemKind::KEYCERT:
      if (index == VEXDataStore::CERT_INDEX_PUBLIC_KEY) return VEXDBIndex::PUBLIC_KEY;
      if (index == VEXDataStore::CERT_INDEX_ISSUER_SERIAL) return VEXDBIndex::ISSUER_SERIAL;
      if (index == VEXDataStore::CERT_INDEX_TBS) return VEXDBIndex::TBS;
      break;
    case VEXDBItemKind::KEYCERTREQ:
      if (index == VEXDataStore::KEYCERTREQ_INDEX_PUBLIC_KEY) return VEXDBIndex::PUBLIC_KEY;
      if (index == VEXDataStore::KEYCERTREQ_INDEX_TBS) return VEXDBIndex::TBS;
      break;
    case VEXDBItemKind::KEY:
      if (index == VEXDataStore::KEY_INDEX_PUBLIC_KEY) return VEXDBIndex::PUBLIC_KEY;
      break;
  }
  throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "unknown index");
}

template <class T>
VEXDataStore::ItemList<T> toList(std::vector<VEXDBRecord> records, T* (*convert)(const VEXDBRecord&)) {
  VEXDataStore::ItemList<T> out;
  // Room is made before any conversion, so that no reallocation can fail while a new item is held
  // by a raw pointer alone.
  out.reserve(records.size());
  for (const VEXDBRecord& r : records) out.emplace_back(convert(r));
  return out;
}

// Passes "no record" on as a null item, which is how callers learn of a failed look-up or the end
// of a walk. The record is destroyed on return.
template <class T>
T* toItem(std::unique_ptr<VEXDBRecord> r, T* (*convert)(const VEXDBRecord&)) {
  return r == nullptr ? nullptr : convert(*r);
}
}  // namespace

// A walk over one item kind: the id of the last item handed out, and what
// the engine needs to prove at the end that the walk saw every stored item.
// It holds the open database, so it stays valid whatever happens to the store
// object.
class VEXDBDataStore::ItemIterator : public VEXDataStore::Iterator {
 public:
  ItemIterator(std::shared_ptr<VEXDBEngine> engine, VEXDBItemKind kind)
      : engine_(std::move(engine)), kind_(kind) {}
  // One class serves all five kinds, so the answer depends on kind_: a walk over CRLs does not
  // claim to be a CertIterator.
  bool isKindOf(const char* name) const override {
    return name != nullptr && (std::strcmp(name, iteratorName(kind_)) == 0 || Iterator::isKindOf(name));
  }
  const char* getInstanceName() const override { return iteratorName(kind_); }

  std::unique_ptr<VEXDBRecord> next() {
    // The end is final: an item inserted after the walk has ended does not revive it, and the
    // engine is not asked again.
    if (done_) return nullptr;
    auto r = engine_->next(kind_, last_, walk_);
    if (r == nullptr) {
      done_ = true;
      return nullptr;
    }
    // The next step starts from this id. After items 3 and 7 have been handed out last_ is 7, and
    // the engine is asked with 7.
    last_ = r->id;
    return r;
  }
  // Serves as an identity only: iteratorOf compares the address with the store's current engine.
  const VEXDBEngine* engine() const { return engine_.get(); }
  VEXDBItemKind kind() const { return kind_; }

 private:
  std::shared_ptr<VEXDBEngine> engine_;
  VEXDBItemKind kind_;
  // 0 stands for "nothing handed out yet"; locate likewise takes only ids above 0 as real ones.
  int64_t last_ = 0;
  VEXDBEngine::Walk walk_;
  bool done_ = false;
};

// Keeps a clone of the manager, so the caller's object need not outlive the store. The password is
// stored without a check here; setPasswordEncryptor does check.
VEXDBDataStore::VEXDBDataStore(const VEXDBManager& manager, const VEXPasswordEncryptor& password, bool fips)
    : manager_(manager.clone()), password_(password), fips_(fips) {}

// The copy gets its own manager clone and keeps the re-encryptor set on the original. It accepts
// the original's iterators only if both managers return the same engine.
VEXDBDataStore::VEXDBDataStore(const VEXDBDataStore& o)
    : VEXDataStore(o),
      manager_(o.manager_->clone()),
      password_(o.password_),
      fips_(o.fips_),
      reEncryptor_(o.reEncryptor_) {}

VEXDBDataStore::~VEXDBDataStore() = default;

bool VEXDBDataStore::isReadOnly() const { return manager_->isReadOnly(); }

bool VEXDBDataStore::isKindOf(const char* name) const {
  return name != nullptr && (std::strcmp(name, "VEXDBDataStore") == 0 || VEXDataStore::isKindOf(name));
}

VEXString VEXDBDataStore::getStoreName() const { return manager_->getKeyDbFileName(); }

// Affects later password changes of stores that have no re-encryptor of their own. A change
// already under way keeps the copy it took.
void VEXDBDataStore::setDefaultKeyReEncryptor(KeyReEncryptor f) {
  std::lock_guard<std::mutex> l(defaultMutex());
  defaultReEncryptor() = std::move(f);
}

std::unique_ptr<VEXDBEngine::Transaction> VEXDBDataStore::beginTransaction() {
  return std::make_unique<VEXDBEngine::Transaction>(manager_->getEngine());
}

// Iterators.
VEXDataStore::Iterator* VEXDBDataStore::createCrlIterator() const {
  manager_->getEngine().count(VEXDBItemKind::CRL);  // VEXErr::DB_TABLE_NOT_FOUND without a CRL database
  return new ItemIterator(manager_->getSharedEngine(), VEXDBItemKind::CRL);
}
VEXDataStore::Iterator* VEXDBDataStore::createCertIterator() const {
  return new ItemIterator(manager_->getSharedEngine(), VEXDBItemKind::CERT);
}
VEXDataStore::Iterator* VEXDBDataStore::createKeyCertIterator() const {
  return new ItemIterator(manager_->getSharedEngine(), VEXDBItemKind::KEYCERT);
}
VEXDataStore::Iterator* VEXDBDataStore::createKeyCertReqIterator() const {
  // The number is dropped, as for CRLs: the call is made so that an engine error shows up here and
  // not at the first step of the walk.
  manager_->getEngine().count(VEXDBItemKind::KEYCERTREQ);
  return new ItemIterator(manager_->getSharedEngine(), VEXDBItemKind::KEYCERTREQ);
}
VEXDataStore::Iterator* VEXDBDataStore::createKeyIterator() const {
  return new ItemIterator(manager_->getSharedEngine(), VEXDBItemKind::KEY);
}

// Admits an iterator only if it is of this store's class, walks the expected kind and belongs to
// the same engine. Without the kind test a record could reach the converter of another item type;
// without the engine test a walk could return items of another database.
VEXDBDataStore::ItemIterator& VEXDBDataStore::iteratorOf(Iterator& it, VEXDBItemKind kind) const {
  auto* mine = dynamic_cast<ItemIterator*>(&it);
  if (mine == nullptr || mine->kind() != kind || mine->engine() != &manager_->getEngine())
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT,
                       std::string("Invalid argument: ") + iteratorName(kind) + " of this store expected.");
  return *mine;
}

VEXCrlItem* VEXDBDataStore::getNextCrlItem(Iterator& it) const {
  // The getNext methods all take this route: check the iterator, step it, convert the record. Null
  // marks the end, while a wrong iterator throws.
  return toItem(iteratorOf(it, VEXDBItemKind::CRL).next(), vexdbitem::toCrlItem);
}
VEXCertItem* VEXDBDataStore::getNextCertItem(Iterator& it) const {
  return toItem(iteratorOf(it, VEXDBItemKind::CERT).next(), vexdbitem::toCertItem);
}
VEXKeyCertItem* VEXDBDataStore::getNextKeyCertItem(Iterator& it) const {
  return toItem(iteratorOf(it, VEXDBItemKind::KEYCERT).next(), vexdbitem::toKeyCertItem);
}
VEXKeyCertReqItem* VEXDBDataStore::getNextKeyCertReqItem(Iterator& it) const {
  return toItem(iteratorOf(it, VEXDBItemKind::KEYCERTREQ).next(), vexdbitem::toKeyCertReqItem);
}
VEXKeyItem* VEXDBDataStore::getNextKeyItem(Iterator& it) const {
  return toItem(iteratorOf(it, VEXDBItemKind::KEY).next(), vexdbitem::toKeyItem);
}

// Unique look-ups.
VEXCrlItem* VEXDBDataStore::getItem(CrlUniqueIndex index, const VEXBuffer& value) const {
  // The one constant feeds both the index translation and the search, so the two cannot disagree
  // about the kind.
  VEXDBItemKind k = VEXDBItemKind::CRL;
  return toItem(manager_->getEngine().findFirst(k, uniqueIndex(k, index), value), vexdbitem::toCrlItem);
}
VEXCertItem* VEXDBDataStore::getItem(CertUniqueIndex index, const VEXBuffer& value) const {
  VEXDBItemKind k = VEXDBItemKind::CERT;
  return toItem(manager_->getEngine().findFirst(k, uniqueIndex(k, index), value), vexdbitem::toCertItem);
}
VEXKeyCertItem* VEXDBDataStore::getItem(KeyCertUniqueIndex index, const VEXBuffer& value) const {
  VEXDBItemKind k = VEXDBItemKind::KEYCERT;
  return toItem(manager_->getEngine().findFirst(k, uniqueIndex(k, index), value), vexdbitem::toKeyCertItem);
}
VEXKeyCertReqItem* VEXDBDataStore::getItem(KeyCertReqUniqueIndex index, const VEXBuffer& value) const {
  VEXDBItemKind k = VEXDBItemKind::KEYCERTREQ;
  return toItem(manager_->getEngine().findFirst(k, uniqueIndex(k, index), value), vexdbitem::toKeyCertReqItem);
}
VEXKeyItem* VEXDBDataStore::getItem(KeyUniqueIndex index, const VEXBuffer& value) const {
  VEXDBItemKind k = VEXDBItemKind::KEY;
  return toItem(manager_->getEngine().findFirst(k, uniqueIndex(k, index), value), vexdbitem::toKeyItem);
}

// The search names no kind, so the record found decides which converter runs. The caller gets the
// base type and has to find out which item it holds.
VEXStoreItem* VEXDBDataStore::getItemByLabel(const VEXBuffer& label) const {
  std::unique_ptr<VEXDBRecord> r = manager_->getEngine().findLabel(label.view());
  if (r == nullptr) return nullptr;
  switch (r->kind) {
    case VEXDBItemKind::CRL: return vexdbitem::toCrlItem(*r);
    case VEXDBItemKind::CERT: return vexdbitem::toCertItem(*r);
    case VEXDBItemKind::KEYCERT: return vexdbitem::toKeyCertItem(*r);
    case VEXDBItemKind::KEYCERTREQ: return vexdbitem::toKeyCertReqItem(*r);
    case VEXDBItemKind::KEY: return vexdbitem::toKeyItem(*r);
  }
  return nullptr;
}

// Look-ups by values that may repeat.
VEXDataStore::ItemList<VEXCrlItem> VEXDBDataStore::getItems(CrlMultipleIndex index, const VEXBuffer& value) const {
  if (index != CRL_MINDEX_ISSUER) throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "unknown index");
  // A CRL's issuer is searched under the engine's SUBJECT index.
  return toList(manager_->getEngine().findAll(VEXDBItemKind::CRL, VEXDBIndex::SUBJECT, value), vexdbitem::toCrlItem);
}
VEXDataStore::ItemList<VEXCertItem> VEXDBDataStore::getItems(CertMultipleIndex index, const VEXBuffer& value) const {
  // A throw may stand as the last operand of the conditional, so an unknown index ends here before
  // any search.
  VEXDBIndex i = index == CERT_MINDEX_SUBJECT      ? VEXDBIndex::SUBJECT
                 : index == CERT_MINDEX_PUBLIC_KEY ? VEXDBIndex::PUBLIC_KEY
                                                   : throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "unknown index");
  return toList(manager_->getEngine().findAll(VEXDBItemKind::CERT, i, value), vexdbitem::toCertItem);
}
VEXDataStore::ItemList<VEXKeyCertItem> VEXDBDataStore::getItems(KeyCertMultipleIndex index,
                                                               const VEXBuffer& value) const {
  // The default item needs its own path, since it is no value search: value goes unused and the
  // list holds one item or none.
  if (index == KEYCERT_MINDEX_DEFAULT) {
    ItemList<VEXKeyCertItem> out;
    if (VEXKeyCertItem* item = getFirstItem(index, value)) out.emplace_back(item);
    return out;
  }
  VEXDBIndex i = index == KEYCERT_MINDEX_SUBJECT      ? VEXDBIndex::SUBJECT
                 : index == KEYCERT_MINDEX_PUBLIC_KEY ? VEXDBIndex::PUBLIC_KEY
                                                      : throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "unknown index");
  return toList(manager_->getEngine().findAll(VEXDBItemKind::KEYCERT, i, value), vexdbitem::toKeyCertItem);
}
VEXDataStore::ItemList<VEXKeyCertReqItem> VEXDBDataStore::getItems(KeyCertReqMultipleIndex index,
                                                                  const VEXBuffer& value) const {
  if (index != KEYCERTREQ_MINDEX_PUBLIC_KEY)
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "unknown index");
  return toList(manager_->getEngine().findAll(VEXDBItemKind::KEYCERTREQ, VEXDBIndex::PUBLIC_KEY, value),
                vexdbitem::toKeyCertReqItem);
}
VEXDataStore::ItemList<VEXKeyItem> VEXDBDataStore::getItems(KeyMultipleIndex index, const VEXBuffer& value) const {
  if (index != KEY_MINDEX_PUBLIC_KEY) throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "unknown index");
  return toList(manager_->getEngine().findAll(VEXDBItemKind::KEY, VEXDBIndex::PUBLIC_KEY, value), vexdbitem::toKeyItem);
}

// The default is answered here and not passed to the base class, because getItems relies on this
// method for it.
VEXKeyCertItem* VEXDBDataStore::getFirstItem(KeyCertMultipleIndex index, const VEXBuffer& value) const {
  if (index == KEYCERT_MINDEX_DEFAULT) {
    auto r = manager_->getEngine().findDefault();
    // The engine's default may be of another kind. A default of kind KEY, for example, gives null
    // here, just as having no default does.
    if (r == nullptr || r->kind != VEXDBItemKind::KEYCERT) return nullptr;
    return vexdbitem::toKeyCertItem(*r);
  }
  return VEXDataStore::getFirstItem(index, value);
}

// Changes.
bool VEXDBDataStore::insertRecord(VEXDBRecord& r) {
  manager_->getEngine().insert(r);
  ++changes_;
  return true;
}

// Finds the stored record that an item stands for, by id if it has one and otherwise by label.
// There is no second try: an item with id 12 whose record is gone gives null, even if another
// record bears its label.
std::unique_ptr<VEXDBRecord> VEXDBDataStore::locate(const VEXStoreItem& item, VEXDBItemKind kind) const {
  VEXDBEngine& e = manager_->getEngine();
  if (item.getRecordId() > 0) return e.get(kind, item.getRecordId());
  const std::string& label = item.getLabelAsString().str();
  return e.findFirst(kind, VEXDBIndex::LABEL, VEXBuffer(label.data(), label.size()));
}

bool VEXDBDataStore::updateRecord(const VEXStoreItem& item, VEXDBRecord& r) {
  auto stored = locate(item, r.kind);
  if (stored == nullptr) return false;
  // The record was built from the caller's item, which may have been found by label and carry no
  // id. Taking the stored id directs the update to the existing record.
  r.id = stored->id;
  // False means that nothing was stored, either here or because locate found nothing. Only a
  // completed update counts as a change.
  if (!manager_->getEngine().update(r)) return false;
  ++changes_;
  return true;
}

// Searches within the given kind only, so deleting a VEXCertItem does not touch a KEYCERT record
// with the same label.
bool VEXDBDataStore::deleteRecord(const VEXStoreItem& item, VEXDBItemKind kind) {
  auto stored = locate(item, kind);
  if (stored == nullptr) return false;
  if (!manager_->getEngine().remove(kind, stored->id)) return false;
  ++changes_;
  return true;
}

// The insert overloads differ only in the conversion chosen. The record needs a name because
// insertRecord takes a non-const reference, to which a temporary cannot bind.
bool VEXDBDataStore::insertItem(const VEXEncKeyCertItem& item) {
  VEXDBRecord r = vexdbitem::toRecord(item);
  return insertRecord(r);
}
bool VEXDBDataStore::insertItem(const VEXCrlItem& item) {
  VEXDBRecord r = vexdbitem::toRecord(item);
  return insertRecord(r);
}
bool VEXDBDataStore::insertItem(const VEXCertItem& item) {
  VEXDBRecord r = vexdbitem::toRecord(item);
  return insertRecord(r);
}
bool VEXDBDataStore::insertItem(const VEXKeyCertItem& item) {
  VEXDBRecord r = vexdbitem::toRecord(item);
  return insertRecord(r);
}
bool VEXDBDataStore::insertItem(const VEXKeyCertReqItem& item) {
  VEXDBRecord r = vexdbitem::toRecord(item);
  return insertRecord(r);
}
bool VEXDBDataStore::insertItem(const VEXKeyItem& item) {
  VEXDBRecord r = vexdbitem::toRecord(item);
  return insertRecord(r);
}

// The item is passed along with its record: the item says which stored record is meant, the record
// carries the new contents.
bool VEXDBDataStore::updateItem(const VEXCrlItem& item) {
  VEXDBRecord r = vexdbitem::toRecord(item);
  return updateRecord(item, r);
}
bool VEXDBDataStore::updateItem(const VEXCertItem& item) {
  VEXDBRecord r = vexdbitem::toRecord(item);
  return updateRecord(item, r);
}
bool VEXDBDataStore::updateItem(const VEXKeyCertItem& item) {
  VEXDBRecord r = vexdbitem::toRecord(item);
  return updateRecord(item, r);
}
bool VEXDBDataStore::updateItem(const VEXKeyCertReqItem& item) {
  VEXDBRecord r = vexdbitem::toRecord(item);
  return updateRecord(item, r);
}
bool VEXDBDataStore::updateItem(const VEXKeyItem& item) {
  VEXDBRecord r = vexdbitem::toRecord(item);
  return updateRecord(item, r);
}
// As in the other updates, the kind to search comes from the converted record, not from the item's
// class.
bool VEXDBDataStore::updateItem(const VEXEncKeyCertItem& item) {
  VEXDBRecord r = vexdbitem::toRecord(item);
  return updateRecord(item, r);
}

// Deleting needs no conversion, as only the item's id or label is used; its other contents are not
// compared with what is stored.
bool VEXDBDataStore::deleteItem(const VEXCrlItem& item) { return deleteRecord(item, VEXDBItemKind::CRL); }
bool VEXDBDataStore::deleteItem(const VEXCertItem& item) { return deleteRecord(item, VEXDBItemKind::CERT); }
bool VEXDBDataStore::deleteItem(const VEXKeyCertItem& item) { return deleteRecord(item, VEXDBItemKind::KEYCERT); }
bool VEXDBDataStore::deleteItem(const VEXKeyCertReqItem& item) {
  return deleteRecord(item, VEXDBItemKind::KEYCERTREQ);
}
bool VEXDBDataStore::deleteItem(const VEXKeyItem& item) { return deleteRecord(item, VEXDBItemKind::KEY); }

void VEXDBDataStore::setPasswordEncryptor(const VEXPasswordEncryptor& password) {
  // Tested before the assignment, so a wrong password throws and leaves the store with the one it
  // had.
  if (!manager_->checkPassword(password))
    throw VEXDBException(kSrc, __LINE__, VEXErr::DB_INVALID_PASSWORD, "wrong password");
  password_ = password;
}

void VEXDBDataStore::flush() {
  // Every change is committed (synchronously) when it is made; nothing waits.
}

// Changes the database password and has the stored private keys re-encrypted in the same call. The
// store's own re-encryptor takes precedence over the process-wide one; with neither set the
// manager receives an empty rewriter.
void VEXDBDataStore::changePassword(const VEXPasswordEncryptor& oldPassword,
                                    const VEXPasswordEncryptor& newPassword) {
  KeyReEncryptor f = reEncryptor_;
  if (!f) {
    // The lock covers only the copy. It is released before the records are rewritten, so a long
    // password change does not block setDefaultKeyReEncryptor.
    std::lock_guard<std::mutex> l(defaultMutex());
    f = defaultReEncryptor();
  }
  VEXDBEngine::Rewriter rewriter;
  if (f) {
    VEXBuffer oldPw = oldPassword.getPassword(), newPw = newPassword.getPassword();
    // The passwords and the function are captured by value, so the callback does not depend on
    // this block's locals, which are gone when the manager runs it.
    rewriter = [f, oldPw, newPw](VEXDBRecord& r) {
      // Records without an encrypted key are passed over, so the re-encryptor is never given an
      // empty buffer.
      if (!r.epki.empty()) f(r.epki, oldPw, newPw);
    };
  }
  manager_->changePassword(oldPassword, newPassword, rewriter);
  // Reached only if the manager did not throw; after a failure the store still holds its former
  // password and the change is not counted.
  password_ = newPassword;
  ++changes_;
}
