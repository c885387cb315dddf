/*
 * Presents a read-only PKCS#12 store through item lists loaded once by the constructor, under the
 * wrapped store's lock when it has one. Iterators share those lists and keep their own position,
 * and the getNext methods turn the item at that position into a new object owned by the caller.
 * Look-up by label is a walk over the same iterators, while look-up by another index goes to the
 * wrapped store. Keys still encrypted are paired with the shared password and decrypted only on
 * request.
 */
#include "vexkmnodupstore.h"

#include <cstring>
#include <string>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmp12store.h"
#include "vexkmtrace.h"
#include "vexmutex.h"
#include "vexp12crypto.h"
#include "vexp12datastoreimpl.h"
#include "vexp12items.h"

namespace {
constexpr const char* kSrc = "vexkmlib/src/vexkmcms";
constexpr const char* kCertIterator = "VEXDataStore_nodupCerts::CertIterator";
constexpr const char* kKeyCertIterator = "VEXDataStore_nodupCerts::KeyCertIterator";

// Takes the line as an argument because some callers report a fixed number instead of their own
// __LINE__.
[[noreturn]] void invalid(int line, const std::string& text) {
  throw VEXException(kSrc, line, VEXErr::INVALID_ARGUMENT, text);
}

// The wrapped store's lock while the loader reads its bags, when it has one.
class OptionalLock {
 public:
  // A null mutex means there is nothing to lock, and both constructor and destructor then do
  // nothing. The mutex must outlive this object.
  explicit OptionalLock(VEXMutex* m) : m_(m) {
    if (m_ != nullptr) m_->lock();
  }
  ~OptionalLock() {
    if (m_ != nullptr) m_->unlock();
  }
  OptionalLock(const OptionalLock&) = delete;
  OptionalLock& operator=(const OptionalLock&) = delete;

 private:
  VEXMutex* m_;
};

// Index 0 is the label in both index enumerations; getItem passes the others on.
bool isLabelIndex(int index) { return index == 0; }
}  // namespace

// Iterators walk the item lists they share with the view (so they stay valid
// whatever happens to the view). Each answers only to its own name.
class VEXDataStore_nodupCerts::CertIterator : public VEXDataStore::Iterator {
 public:
  explicit CertIterator(const VEXSharedPtr<VEXP12ItemLists>& itemLists) : lists(itemLists) {}
  // The name is compared exactly and null matches nothing, so an iterator of the other kind is
  // turned away before any cast.
  bool isKindOf(const char* name) const override { return name != nullptr && std::strcmp(name, kCertIterator) == 0; }
  const char* getInstanceName() const override { return kCertIterator; }
  uint32_t position = 0;
  VEXSharedPtr<VEXP12ItemLists> lists;
};

class VEXDataStore_nodupCerts::KeyCertIterator : public VEXDataStore::Iterator {
 public:
  explicit KeyCertIterator(const VEXSharedPtr<VEXP12ItemLists>& itemLists) : lists(itemLists) {}
  bool isKindOf(const char* name) const override {
    return name != nullptr && std::strcmp(name, kKeyCertIterator) == 0;
  }
  const char* getInstanceName() const override { return kKeyCertIterator; }
  uint32_t position = 0;
  VEXSharedPtr<VEXP12ItemLists> lists;
};

// The key item is put together from the still encrypted key, the public key from the certificate's
// index, and the entry's label and flags. Label and flags are then set on the combined item as
// well. No decryption is asked for here.
VEXDataStore_nodupCerts::KeyCertItem::KeyCertItem(const VEXEncKeyCertItem& e,
                                                  const VEXSharedPtr<VEXPasswordEncryptor>& password,
                                                  const VEXSharedPtr<VEXDataStore>& store)
    : VEXKeyCertItem(vexp12items::makeKeyItem(e.getEncKeyInfoDER(), e.getCertItem().getIndex().publicKey,
                                              e.getLabelAsString(), e.getFlags()),
                     e.getCertItem()),
      password_(password),
      store_(store) {
  setLabel(e.getLabelAsString());
  setFlags(e.getFlags());
}

// Decrypts anew on each call and keeps no clear copy in the item, so the caller holds the only
// result.
VEXBuffer VEXDataStore_nodupCerts::KeyCertItem::getPrivateKeyInfo() const {
  VEXBuffer pw = password_->getPassword();
  return vexp12::decryptPrivateKeyInfo(getKeyItem().getEncryptedPrivateKeyInfoDER(), vexp12::Password(pw));
}

// ------------------------------------------------------------ life

VEXDataStore_nodupCerts::VEXDataStore_nodupCerts(const VEXSharedPtr<VEXDataStore>& wrapped)
    : wrapped_(wrapped) {
  VEXDataStore& w = target();  // VEXErr::SHARED_POINTER for an empty pointer
  VEXMutex* lock = nullptr;
  // A VEXP12DataStore brings both its implementation and its mutex. The bare implementation is
  // accepted too, but then lock stays null and the load runs without locking.
  if (auto* p12 = dynamic_cast<VEXP12DataStore*>(&w)) {
    impl_ = &p12->impl();
    lock = &p12->mutex();
  } else {
    impl_ = dynamic_cast<VEXP12DataStoreImpl*>(&w);
  }
  if (impl_ == nullptr) invalid(__LINE__, "VEXDataStore_nodupCerts expected a PKCS#12 datastore");
  if (!w.isReadOnly()) invalid(1064, "VEXDataStore_nodupCerts expected read only datastore");
  auto* lists = new VEXP12ItemLists;
  // The member owns the lists before loading begins, so they are freed if the loader throws.
  lists_.reset(lists);
  // Being a local, the lock is released before the members are destroyed when loading throws, so
  // the mutex is still there to unlock: wrapped_ keeps its store until then.
  OptionalLock hold(lock);
  VEXPasswordEncryptor* password = new VEXPasswordEncryptor(impl_->password());
  password_.reset(password);
  password->stepUp();
  loadP12Items(*impl_, *lists);
}

// A clone shares lists, password and wrapped store instead of loading again. The raw impl_ pointer
// stays valid in it because its own wrapped_ reference keeps the store alive.
VEXDataStore_nodupCerts::VEXDataStore_nodupCerts(const VEXDataStore_nodupCerts& o)
    : VEXForwardingDataStore(o), wrapped_(o.wrapped_), impl_(o.impl_), password_(o.password_), lists_(o.lists_) {}

VEXDataStore_nodupCerts::~VEXDataStore_nodupCerts() = default;

VEXDataStore_nodupCerts* VEXDataStore_nodupCerts::clone() const { return new VEXDataStore_nodupCerts(*this); }

// ------------------------------------------------------------ own answers

VEXDataStore::Iterator* VEXDataStore_nodupCerts::createCertIterator() const { return new CertIterator(lists_); }
VEXDataStore::Iterator* VEXDataStore_nodupCerts::createKeyCertIterator() const {
  return new KeyCertIterator(lists_);
}

VEXCertItem* VEXDataStore_nodupCerts::getNextCertItem(Iterator& it) const {
  auto* mine = it.isKindOf(kCertIterator) ? dynamic_cast<CertIterator*>(&it) : nullptr;
  if (mine == nullptr) invalid(1556, "Invalid argument: VEXDataStore_nodupCerts::CertIterator expected.");
  // The lists come from the iterator, not from this view, so position always refers to the lists
  // it was started on.
  const auto& list = mine->lists->certItems;
  if (mine->position >= list.size()) return nullptr;
  const VEXSharedPtr<VEXCertItem>& e = list[mine->position];
  auto* item = e->clone();
  // The position moves only after the copy is made, so an exception in clone does not skip the
  // item. At the end it stays put, and further calls keep returning null.
  ++mine->position;
  return item;
}

VEXKeyCertItem* VEXDataStore_nodupCerts::getNextKeyCertItem(Iterator& it) const {
  auto* mine = it.isKindOf(kKeyCertIterator) ? dynamic_cast<KeyCertIterator*>(&it) : nullptr;
  if (mine == nullptr) invalid(1607, "Invalid argument: VEXDataStore_nodupCerts::KeyCertIterator expected.");
  const VEXP12ItemLists& l = *mine->lists;
  const size_t plain = l.keyCertItems.size();
  if (mine->position < plain) {
    VEXKeyCertItem* item = l.keyCertItems[mine->position]->clone();
    ++mine->position;
    return item;
  }
  // One position runs over both lists, plain items first. With 2 plain and 3 encrypted items,
  // positions 0 and 1 are plain, 2 to 4 become j = 0 to 2, and 5 ends the walk.
  const size_t j = mine->position - plain;
  if (j >= l.encKeyCertItems.size()) return nullptr;
  VEXSharedPtr<VEXEncKeyCertItem> e = l.encKeyCertItems[j];
  auto* item = new KeyCertItem(*e, password_, wrapped_);
  ++mine->position;
  return item;
}

namespace {
// Checked before an iterator is made: a label that isn't UTF-8 is an invalid argument, not a
// look-up that finds nothing.
void checkLabelKey(const VEXBuffer& value, int line) {
  if (!vexp12items::isUtf8(value))
    throw VEXException(kSrc, line, VEXErr::INVALID_ARGUMENT, "getItem by CERT_INDEX_LABEL expects VEXASNUTF8String");
}

// Takes ownership of raw and walks from the start. Items that don't match are freed as the walk
// goes on, the first match is released to the caller, and null means no item has the label. With
// equal labels, list order decides.
template <class T, class Next>
T* findByLabel(VEXDataStore::Iterator* raw, const VEXBuffer& value, Next next) {
  std::unique_ptr<VEXDataStore::Iterator> it(raw);
  const std::string label(value.view());
  while (true) {
    std::unique_ptr<T> item(next(*it));
    if (!item) return nullptr;
    if (item->getLabelAsString().str() == label) return item.release();
  }
}
}  // namespace

// Only label look-up is limited to the item lists; what the wrapped store finds by another index
// is returned as it is.
VEXCertItem* VEXDataStore_nodupCerts::getItem(CertUniqueIndex index, const VEXBuffer& value) const {
  VEXKM_TRACE_FUNCTION("getItem(CertUniqueIndex, const VEXASNObject&)");
  if (!isLabelIndex(index)) return target().getItem(index, value);
  checkLabelKey(value, 1570);
  return findByLabel<VEXCertItem>(createCertIterator(), value,
                                  [&](Iterator& i) { return getNextCertItem(i); });
}

// Finds plain and encrypted pairs alike, since it walks with getNextKeyCertItem; a match whose key
// is encrypted comes back as a KeyCertItem.
VEXKeyCertItem* VEXDataStore_nodupCerts::getItem(KeyCertUniqueIndex index, const VEXBuffer& value) const {
  VEXKM_TRACE_FUNCTION("getItem(KeyCertUniqueIndex, const VEXASNObject&)");
  if (!isLabelIndex(index)) return target().getItem(index, value);
  checkLabelKey(value, 1621);
  return findByLabel<VEXKeyCertItem>(createKeyCertIterator(), value,
                                     [&](Iterator& i) { return getNextKeyCertItem(i); });
}

bool VEXDataStore_nodupCerts::isKindOf(const char* name) const {
  target();  // VEXErr::SHARED_POINTER for an empty wrapped pointer
  return name != nullptr && std::strcmp(name, "VEXP12DataStore") == 0;
}
