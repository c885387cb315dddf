#include "vexkmp12datastore.h"

#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_certindex.h"
#include "vexp12codec.h"
#include "vexp12crypto.h"
#include "vexp12file.h"
#include "vexpasswordencryptor.h"
#include "vexstoreitem.h"
#include "vexutility_datastore.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmp12datastore";

enum Kind { CERT = 0, KEYCERT = 1, KEY = 2, REQUEST = 3 };

std::string nameOf(const VEXP12BagAttributes& a) { return a.friendlyName ? *a.friendlyName : std::string(); }

bool sameId(const VEXP12BagAttributes& a, const VEXBuffer& id) { return a.localKeyId && *a.localKeyId == id; }

// The items of one kind that the contents make, in bag order.
std::vector<std::unique_ptr<VEXStoreItem>> itemsOf(const VEXP12Contents& c, int kind) {
  std::vector<std::unique_ptr<VEXStoreItem>> out;
  auto keyFor = [&](const VEXP12BagAttributes& a) -> const VEXP12ShroudedKeyBag* {
    if (!a.localKeyId) return nullptr;
    for (const VEXP12ShroudedKeyBag& k : c.shroudedKeys)
      if (sameId(k.attributes, *a.localKeyId)) return &k;
    return nullptr;
  };
  switch (kind) {
    case CERT:
    case KEYCERT:
      for (const VEXP12CertBag& b : c.certificates) {
        const VEXP12ShroudedKeyBag* key = keyFor(b.attributes);
        if ((key != nullptr) != (kind == KEYCERT)) continue;
        VEXCertItem cert(b.certificate, VEXString(nameOf(b.attributes)), VEXStoreItem::kTrusted);
        KMCMS_SetCertItemIndex(cert);
        if (kind == CERT) {
          out.emplace_back(new VEXCertItem(std::move(cert)));
        } else {
          VEXKeyItem k(key->encryptedPrivateKeyInfo, VEXString(nameOf(b.attributes)));
          out.emplace_back(new VEXKeyCertItem(k, cert));
        }
      }
      break;
    case KEY:
      for (const VEXP12ShroudedKeyBag& k : c.shroudedKeys) {
        bool paired = false;
        if (k.attributes.localKeyId) {
          for (const VEXP12CertBag& b : c.certificates) paired = paired || sameId(b.attributes, *k.attributes.localKeyId);
          for (const VEXP12RequestBag& r : c.requests) paired = paired || sameId(r.attributes, *k.attributes.localKeyId);
        }
        if (!paired) out.emplace_back(new VEXKeyItem(k.encryptedPrivateKeyInfo, VEXString(nameOf(k.attributes))));
      }
      break;
    case REQUEST:
      for (const VEXP12RequestBag& r : c.requests) {
        const VEXP12ShroudedKeyBag* key = keyFor(r.attributes);
        VEXKeyItem k(key != nullptr ? key->encryptedPrivateKeyInfo : VEXBuffer(), VEXString(nameOf(r.attributes)));
        out.emplace_back(new VEXKeyCertReqItem(r.certificationRequest, k, VEXString(nameOf(r.attributes))));
      }
      break;
    default:
      break;
  }
  return out;
}

[[noreturn]] void noCrls() {
  throw VEXDBException(kSrc, __LINE__, VEXErr::DB_TABLE_NOT_FOUND, "a PKCS#12 store holds no CRLs");
}

VEXP12BagAttributes named(const VEXString& label) {
  VEXP12BagAttributes a;
  a.friendlyName = label.str();
  return a;
}

std::string labelOf(const VEXBuffer& value) { return std::string(value.view()); }
}  // namespace

// A walk over a copy of the items taken when the iterator was made.
class VEXP12DataStore::ItemIterator : public VEXDataStore::Iterator {
 public:
  ItemIterator(const VEXP12DataStore* owner, int kind, std::vector<std::unique_ptr<VEXStoreItem>> items)
      : owner_(owner), kind_(kind), items_(std::move(items)) {}
  bool isKindOf(const char* name) const override {
    return (name != nullptr && std::strcmp(name, "VEXP12DataStore::ItemIterator") == 0) || Iterator::isKindOf(name);
  }
  const char* getInstanceName() const override { return "VEXP12DataStore::ItemIterator"; }
  VEXStoreItem* next() { return next_ < items_.size() ? items_[next_++].release() : nullptr; }

  const VEXP12DataStore* owner_;
  int kind_;

 private:
  std::vector<std::unique_ptr<VEXStoreItem>> items_;
  size_t next_ = 0;
};

VEXP12DataStore::VEXP12DataStore(std::unique_ptr<VEXP12DataStoreImpl> impl) : impl_(std::move(impl)) {
  if (!impl_) throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "no PKCS#12 implementation");
}

VEXP12DataStore::~VEXP12DataStore() = default;

VEXDataStore* VEXP12DataStore::clone() const {
  VEXMutexLock l(lock_);
  auto copy = std::make_unique<VEXP12DataStore>(impl_->clone());
  copy->setAlgorithmFactory(getAlgorithmFactory());
  return copy.release();
}

bool VEXP12DataStore::isReadOnly() const { return impl_->isReadOnly(); }
bool VEXP12DataStore::isFIPSMode() const { return impl_->isFips(); }
int VEXP12DataStore::getProtectionScheme() const {
  VEXMutexLock l(lock_);
  return impl_->getProtectionScheme();
}

VEXDataStore::Iterator* VEXP12DataStore::snapshot(int kind) const {
  VEXMutexLock l(lock_);
  return new ItemIterator(this, kind, itemsOf(impl_->contents(), kind));
}

VEXP12DataStore::ItemIterator& VEXP12DataStore::iteratorOf(Iterator& it, int kind) const {
  auto* i = dynamic_cast<ItemIterator*>(&it);
  if (i == nullptr || i->owner_ != this || i->kind_ != kind)
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "iterator of another kind or store");
  return *i;
}

VEXDataStore::Iterator* VEXP12DataStore::createCrlIterator() const { noCrls(); }
VEXDataStore::Iterator* VEXP12DataStore::createCertIterator() const { return snapshot(CERT); }
VEXDataStore::Iterator* VEXP12DataStore::createKeyCertIterator() const { return snapshot(KEYCERT); }
VEXDataStore::Iterator* VEXP12DataStore::createKeyCertReqIterator() const { return snapshot(REQUEST); }
VEXDataStore::Iterator* VEXP12DataStore::createKeyIterator() const { return snapshot(KEY); }

VEXCrlItem* VEXP12DataStore::getNextCrlItem(Iterator&) const { noCrls(); }
VEXCertItem* VEXP12DataStore::getNextCertItem(Iterator& it) const {
  return static_cast<VEXCertItem*>(iteratorOf(it, CERT).next());
}
VEXKeyCertItem* VEXP12DataStore::getNextKeyCertItem(Iterator& it) const {
  return static_cast<VEXKeyCertItem*>(iteratorOf(it, KEYCERT).next());
}
VEXKeyCertReqItem* VEXP12DataStore::getNextKeyCertReqItem(Iterator& it) const {
  return static_cast<VEXKeyCertReqItem*>(iteratorOf(it, REQUEST).next());
}
VEXKeyItem* VEXP12DataStore::getNextKeyItem(Iterator& it) const {
  return static_cast<VEXKeyItem*>(iteratorOf(it, KEY).next());
}

namespace {
// The first item of the list that the test accepts, handed to the caller.
template <class Item, class Test>
Item* firstWhere(std::vector<std::unique_ptr<VEXStoreItem>> items, Test test) {
  for (auto& i : items)
    if (test(static_cast<const Item&>(*i))) return static_cast<Item*>(i.release());
  return nullptr;
}
template <class Item, class Test>
VEXDataStore::ItemList<Item> allWhere(std::vector<std::unique_ptr<VEXStoreItem>> items, Test test) {
  VEXDataStore::ItemList<Item> out;
  for (auto& i : items)
    if (test(static_cast<const Item&>(*i))) out.emplace_back(static_cast<Item*>(i.release()));
  return out;
}
bool matches(const VEXBuffer& field, const VEXBuffer& value) { return !field.empty() && field == value; }
}  // namespace

VEXCrlItem* VEXP12DataStore::getItem(CrlUniqueIndex, const VEXBuffer&) const { return nullptr; }

VEXCertItem* VEXP12DataStore::getItem(CertUniqueIndex index, const VEXBuffer& value) const {
  VEXMutexLock l(lock_);
  return firstWhere<VEXCertItem>(itemsOf(impl_->contents(), CERT), [&](const VEXCertItem& c) {
    if (index == CERT_INDEX_LABEL) return c.getLabelAsString().str() == labelOf(value);
    if (index == CERT_INDEX_ISSUER_SERIAL) return matches(c.getIndex().issuerSerial, value);
    return false;
  });
}

VEXKeyCertItem* VEXP12DataStore::getItem(KeyCertUniqueIndex index, const VEXBuffer& value) const {
  VEXMutexLock l(lock_);
  return firstWhere<VEXKeyCertItem>(itemsOf(impl_->contents(), KEYCERT), [&](const VEXKeyCertItem& c) {
    if (index == KEYCERT_INDEX_LABEL) return c.getLabelAsString().str() == labelOf(value);
    if (index == KEYCERT_INDEX_ISSUER_SERIAL) return matches(c.getIndex().issuerSerial, value);
    return false;
  });
}

VEXKeyCertReqItem* VEXP12DataStore::getItem(KeyCertReqUniqueIndex index, const VEXBuffer& value) const {
  VEXMutexLock l(lock_);
  return firstWhere<VEXKeyCertReqItem>(itemsOf(impl_->contents(), REQUEST), [&](const VEXKeyCertReqItem& r) {
    return index == KEYCERTREQ_INDEX_LABEL && r.getLabelAsString().str() == labelOf(value);
  });
}

VEXKeyItem* VEXP12DataStore::getItem(KeyUniqueIndex index, const VEXBuffer& value) const {
  VEXMutexLock l(lock_);
  return firstWhere<VEXKeyItem>(itemsOf(impl_->contents(), KEY), [&](const VEXKeyItem& k) {
    return index == KEY_INDEX_LABEL && k.getLabelAsString().str() == labelOf(value);
  });
}

VEXDataStore::ItemList<VEXCrlItem> VEXP12DataStore::getItems(CrlMultipleIndex, const VEXBuffer&) const {
  return {};
}
VEXDataStore::ItemList<VEXCertItem> VEXP12DataStore::getItems(CertMultipleIndex index, const VEXBuffer& value) const {
  VEXMutexLock l(lock_);
  return allWhere<VEXCertItem>(itemsOf(impl_->contents(), CERT), [&](const VEXCertItem& c) {
    return index == CERT_MINDEX_SUBJECT && matches(c.getIndex().subject, value);
  });
}
VEXDataStore::ItemList<VEXKeyCertItem> VEXP12DataStore::getItems(KeyCertMultipleIndex index,
                                                                  const VEXBuffer& value) const {
  VEXMutexLock l(lock_);
  return allWhere<VEXKeyCertItem>(itemsOf(impl_->contents(), KEYCERT), [&](const VEXKeyCertItem& c) {
    return index == KEYCERT_MINDEX_SUBJECT && matches(c.getIndex().subject, value);
  });
}
VEXDataStore::ItemList<VEXKeyCertReqItem> VEXP12DataStore::getItems(KeyCertReqMultipleIndex,
                                                                     const VEXBuffer&) const {
  return {};
}
VEXDataStore::ItemList<VEXKeyItem> VEXP12DataStore::getItems(KeyMultipleIndex, const VEXBuffer&) const { return {}; }

// ------------------------------------------------------------- writes

namespace {
void refuseUsedLabel(const VEXP12DataStoreImpl& impl, const VEXString& label) {
  if (impl.image().hasName(label.str()))
    throw VEXDBException(kSrc, __LINE__, VEXErr::DB_DUPLICATE_LABEL, "label in use: " + label.str());
}

void insertKeyAndCert(VEXP12DataStoreImpl& impl, const VEXString& label, const VEXBuffer& epki,
                      const VEXBuffer& certificate) {
  refuseUsedLabel(impl, label);
  VEXP12BagAttributes a = named(label);
  a.localKeyId = vexp12::localKeyIdFor(certificate);
  impl.addEncryptedKey(epki, nullptr, a);
  try {
    impl.addCertificate(certificate, a);
  } catch (...) {
    impl.removeByName(label.str(), VEXP12Image::SHROUDED_KEYS);
    throw;
  }
}
}  // namespace

bool VEXP12DataStore::insertItem(const VEXCrlItem&) {
  unsupported("insertItem(VEXCrlItem)");
}

bool VEXP12DataStore::insertItem(const VEXCertItem& item) {
  VEXMutexLock l(lock_);
  refuseUsedLabel(*impl_, item.getLabelAsString());
  impl_->addCertificate(item.getCertificateDER(), named(item.getLabelAsString()));
  return true;
}

bool VEXP12DataStore::insertItem(const VEXKeyCertItem& item) {
  VEXMutexLock l(lock_);
  insertKeyAndCert(*impl_, item.getLabelAsString(), item.getKeyItem().getEncryptedPrivateKeyInfoDER(),
                   item.getCertItem().getCertificateDER());
  return true;
}

bool VEXP12DataStore::insertItem(const VEXEncKeyCertItem& item) {
  VEXMutexLock l(lock_);
  insertKeyAndCert(*impl_, item.getLabelAsString(), item.getEncKeyInfoDER(), item.getCertItem().getCertificateDER());
  return true;
}

bool VEXP12DataStore::insertItem(const VEXKeyCertReqItem& item) {
  VEXMutexLock l(lock_);
  refuseUsedLabel(*impl_, item.getLabelAsString());
  impl_->addRequest(item.getCertificationRequestDER(), item.getKeyItem().getEncryptedPrivateKeyInfoDER(), nullptr,
                    named(item.getLabelAsString()));
  return true;
}

bool VEXP12DataStore::insertItem(const VEXKeyItem& item) {
  VEXMutexLock l(lock_);
  refuseUsedLabel(*impl_, item.getLabelAsString());
  impl_->addEncryptedKey(item.getEncryptedPrivateKeyInfoDER(), nullptr, named(item.getLabelAsString()));
  return true;
}

bool VEXP12DataStore::deleteItem(const VEXCrlItem&) { return false; }
bool VEXP12DataStore::deleteItem(const VEXCertItem& item) {
  VEXMutexLock l(lock_);
  return impl_->removeByName(item.getLabelAsString().str(), VEXP12Image::CERTIFICATES) > 0;
}
bool VEXP12DataStore::deleteItem(const VEXKeyCertItem& item) {
  VEXMutexLock l(lock_);
  return impl_->removeByName(item.getLabelAsString().str(), VEXP12Image::CERTIFICATES | VEXP12Image::SHROUDED_KEYS) >
         0;
}
bool VEXP12DataStore::deleteItem(const VEXKeyCertReqItem& item) {
  VEXMutexLock l(lock_);
  return impl_->removeByName(item.getLabelAsString().str(), VEXP12Image::REQUESTS | VEXP12Image::SHROUDED_KEYS) > 0;
}
bool VEXP12DataStore::deleteItem(const VEXKeyItem& item) {
  VEXMutexLock l(lock_);
  return impl_->removeByName(item.getLabelAsString().str(), VEXP12Image::SHROUDED_KEYS | VEXP12Image::KEYS) > 0;
}

void VEXP12DataStore::flush() {
  VEXMutexLock l(lock_);
  if (!impl_->isReadOnly()) impl_->commitCurrentVersion();
}

void VEXP12DataStore::changePassword(const VEXPasswordEncryptor& oldPassword, const VEXPasswordEncryptor& newPassword) {
  VEXMutexLock l(lock_);
  impl_->changePassword(oldPassword.getPassword(), newPassword.getPassword());
}

VEXString VEXP12DataStore::getStoreName() const {
  VEXMutexLock l(lock_);
  return impl_->isFileBacked() ? impl_->fileName() : VEXString();
}

bool VEXP12DataStore::isKindOf(const char* name) const {
  return name != nullptr && std::strcmp(name, "VEXP12DataStore") == 0;
}

// ----------------------------------------------------------- openers

VEXDataStore* KMCMS_OpenP12File(const VEXPasswordEncryptor& password, const VEXString& path, bool readOnly,
                                bool fips) {
  VEXBuffer bytes = vexp12file::readFile(path.str());
  if (!VEXP12Codec::isPfx(bytes.data(), bytes.length())) return nullptr;
  auto impl = std::make_unique<VEXP12DataStoreImpl>(path, password.getPassword(), readOnly, false, fips);
  return new VEXP12DataStore(std::move(impl));
}

VEXDataStore* KMCMS_CreateP12File(const VEXPasswordEncryptor& password, const VEXString& path, bool fips) {
  auto impl = std::make_unique<VEXP12DataStoreImpl>(path, password.getPassword(), false, true, fips);
  return new VEXP12DataStore(std::move(impl));
}

VEXDataStore* KMCMS_OpenDataStoreString(const VEXPasswordEncryptor& password, VEXString& data, bool readOnly,
                                        bool fips) {
  if (!data.empty() &&
      !VEXP12Codec::isPfx(reinterpret_cast<const uint8_t*>(data.data()), data.length()))
    return nullptr;
  auto impl = std::make_unique<VEXP12DataStoreImpl>(data, password.getPassword(), true, fips, readOnly);
  return new VEXP12DataStore(std::move(impl));
}

void KMCMS_RegisterP12Opener() {
  static std::once_flag once;
  std::call_once(once, [] { VEXUtilityDataStore::addDataStoreOpener(KMCMS_OpenP12File); });
}

namespace {
// Known from load on, so that every caller of the companion's opener finds
// PKCS#12 files, not only the library's own open path.
[[maybe_unused]] const bool g_p12OpenerRegistered = (KMCMS_RegisterP12Opener(), true);
}  // namespace
