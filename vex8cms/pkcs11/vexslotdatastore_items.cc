// The token store behind the data-store interface: its objects as store
// items, iterators over a snapshot of the token, look-ups by label and
// subject, certificate insertion and deletion of every kind.
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexslotdatastore.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexslotdatastore_items";

VEXString labelOf(const VEXBuffer& value) {
  return VEXString(reinterpret_cast<const char*>(value.data()), value.length());
}

struct CertificateFields {
  VEXBuffer subject;
  VEXBuffer issuerSerial;  // IssuerAndSerialNumber DER
  VEXBuffer publicKeyInfo;
};

template <class T>
VEXBuffer derOf(const T* object, int (*i2d)(const T*, unsigned char**)) {
  unsigned char* out = nullptr;
  int n = object != nullptr ? i2d(object, &out) : 0;
  VEXBuffer der;
  if (n > 0) der.assign(out, static_cast<size_t>(n));
  OPENSSL_free(out);
  return der;
}

// SEQUENCE { issuer Name, serialNumber INTEGER }, the form every store of
// the library keeps as a certificate's issuer-and-serial index.
VEXBuffer issuerSerialOf(X509* x) {
  PKCS7_ISSUER_AND_SERIAL* ias = PKCS7_ISSUER_AND_SERIAL_new();
  if (ias == nullptr) throw std::bad_alloc();
  VEXBuffer der;
  if (X509_NAME_set(&ias->issuer, X509_get_issuer_name(x)) == 1) {
    ASN1_INTEGER_free(ias->serial);
    ias->serial = ASN1_INTEGER_dup(X509_get0_serialNumber(x));
    if (ias->serial != nullptr)
      der = derOf<PKCS7_ISSUER_AND_SERIAL>(ias, i2d_PKCS7_ISSUER_AND_SERIAL);
  }
  PKCS7_ISSUER_AND_SERIAL_free(ias);
  return der;
}

// The subject name and SubjectPublicKeyInfo DER of a certificate;
// VEXErr::INVALID_ARGUMENT when the bytes are not one DER certificate.
CertificateFields fieldsOf(const VEXBuffer& der) {
  const unsigned char* p = der.data();
  X509* x = der.empty() ? nullptr : d2i_X509(nullptr, &p, static_cast<long>(der.length()));
  if (x == nullptr || p != der.data() + der.length()) {
    X509_free(x);
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT,
                       "the data is not one DER X.509 certificate");
  }
  CertificateFields f;
  try {
    f.subject = derOf<X509_NAME>(X509_get_subject_name(x), i2d_X509_NAME);
    f.publicKeyInfo = derOf<X509_PUBKEY>(X509_get_X509_PUBKEY(x), i2d_X509_PUBKEY);
    f.issuerSerial = issuerSerialOf(x);
  } catch (...) {
    X509_free(x);
    throw;
  }
  X509_free(x);
  if (f.subject.empty() || f.publicKeyInfo.empty() || f.issuerSerial.empty())
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "certificate fields");
  return f;
}

std::unique_ptr<VEXCertItem> certItemOf(const VEXTokenCertificate& c) {
  auto item = std::make_unique<VEXCertItem>(c.der, c.label);
  item->setRecordId(static_cast<int64_t>(c.handle));
  // A certificate object the token took without checking it still becomes an
  // item; it is only not found by subject.
  try {
    CertificateFields f = fieldsOf(c.der);
    item->getIndex().subject = f.subject;
    item->getIndex().issuerSerial = f.issuerSerial;
  } catch (const VEXException&) {
  }
  return item;
}

VEXKeyItem keyItemOf(const VEXTokenPrivateKey& k) {
  VEXKeyItem item;
  item.setLabel(k.label);
  item.setRecordId(static_cast<int64_t>(k.handle));
  item.setTokenKeyHandle(k.handle);
  return item;
}

std::unique_ptr<VEXKeyCertItem> keyCertItemOf(const VEXTokenKeyPair& p) {
  std::unique_ptr<VEXCertItem> cert = certItemOf(*p.certificate);
  auto item = std::make_unique<VEXKeyCertItem>(keyItemOf(p.key), *cert);
  item->setRecordId(cert->getRecordId());
  return item;
}

// Does a store item name this token object? By record id (the object handle)
// when it has one, and then by label too when it carries a label; otherwise
// by label alone.
bool names(const VEXStoreItem& item, unsigned long handle, const VEXString& label) {
  int64_t id = item.getRecordId();
  const VEXString& want = item.getLabelAsString();
  if (id != 0) return static_cast<unsigned long>(id) == handle && (want.empty() || want == label);
  return !want.empty() && want == label;
}
}  // namespace

// A snapshot of one kind of item, taken when the iterator is made.
class VEXSlotDataStore::ItemIterator : public VEXDataStore::Iterator {
 public:
  ItemIterator(const VEXSlotDataStore* owner, ItemKind kind) : owner_(owner), kind_(kind) {}
  const char* getInstanceName() const override { return "VEXSlotDataStore::ItemIterator"; }
  bool isKindOf(const char* name) const override {
    return (name != nullptr && std::strcmp(name, "VEXSlotDataStore::ItemIterator") == 0) ||
           Iterator::isKindOf(name);
  }

  const VEXSlotDataStore* owner() const { return owner_; }
  ItemKind kind() const { return kind_; }
  void add(std::unique_ptr<VEXStoreItem> item) { items_.push_back(std::move(item)); }
  // The next item (the caller owns it), null at the end and after it.
  VEXStoreItem* next() { return pos_ < items_.size() ? items_[pos_++].release() : nullptr; }

 private:
  const VEXSlotDataStore* owner_;
  ItemKind kind_;
  std::vector<std::unique_ptr<VEXStoreItem>> items_;
  size_t pos_ = 0;
};

VEXDataStore::Iterator* VEXSlotDataStore::makeIterator(ItemKind kind) const {
  auto it = std::make_unique<ItemIterator>(this, kind);
  if (kind == ItemKind::Cert || kind == ItemKind::KeyCert || kind == ItemKind::Key) {
    Contents c = contents();
    if (kind == ItemKind::Cert)
      for (const VEXTokenCertificate& cert : c.loneCertificates) it->add(certItemOf(cert));
    else if (kind == ItemKind::KeyCert)
      for (const VEXTokenKeyPair& p : c.pairs) it->add(keyCertItemOf(p));
    else
      for (const VEXTokenPrivateKey& k : c.loneKeys)
        it->add(std::make_unique<VEXKeyItem>(keyItemOf(k)));
  }
  return it.release();
}

VEXSlotDataStore::ItemIterator& VEXSlotDataStore::iteratorOf(Iterator& it, ItemKind kind) const {
  auto* own = dynamic_cast<ItemIterator*>(&it);
  if (own == nullptr || own->owner() != this || own->kind() != kind)
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT,
                       "iterator of another store or item kind");
  return *own;
}

VEXDataStore::Iterator* VEXSlotDataStore::createCrlIterator() const { return makeIterator(ItemKind::Crl); }
VEXDataStore::Iterator* VEXSlotDataStore::createCertIterator() const { return makeIterator(ItemKind::Cert); }
VEXDataStore::Iterator* VEXSlotDataStore::createKeyCertIterator() const {
  return makeIterator(ItemKind::KeyCert);
}
VEXDataStore::Iterator* VEXSlotDataStore::createKeyCertReqIterator() const {
  return makeIterator(ItemKind::KeyCertReq);
}
VEXDataStore::Iterator* VEXSlotDataStore::createKeyIterator() const { return makeIterator(ItemKind::Key); }

VEXCrlItem* VEXSlotDataStore::getNextCrlItem(Iterator& it) const {
  return static_cast<VEXCrlItem*>(iteratorOf(it, ItemKind::Crl).next());
}
VEXCertItem* VEXSlotDataStore::getNextCertItem(Iterator& it) const {
  return static_cast<VEXCertItem*>(iteratorOf(it, ItemKind::Cert).next());
}
VEXKeyCertItem* VEXSlotDataStore::getNextKeyCertItem(Iterator& it) const {
  return static_cast<VEXKeyCertItem*>(iteratorOf(it, ItemKind::KeyCert).next());
}
VEXKeyCertReqItem* VEXSlotDataStore::getNextKeyCertReqItem(Iterator& it) const {
  return static_cast<VEXKeyCertReqItem*>(iteratorOf(it, ItemKind::KeyCertReq).next());
}
VEXKeyItem* VEXSlotDataStore::getNextKeyItem(Iterator& it) const {
  return static_cast<VEXKeyItem*>(iteratorOf(it, ItemKind::Key).next());
}

// --- look-ups

VEXCrlItem* VEXSlotDataStore::getItem(CrlUniqueIndex index, const VEXBuffer&) const {
  if (index != CRL_INDEX_LABEL) unsupported("getItem(CrlUniqueIndex)");
  return nullptr;  // a token holds no CRLs
}

VEXKeyCertReqItem* VEXSlotDataStore::getItem(KeyCertReqUniqueIndex index, const VEXBuffer&) const {
  if (index != KEYCERTREQ_INDEX_LABEL) unsupported("getItem(KeyCertReqUniqueIndex)");
  return nullptr;  // nor certificate requests
}

VEXCertItem* VEXSlotDataStore::getItem(CertUniqueIndex index, const VEXBuffer& value) const {
  if (index != CERT_INDEX_LABEL && index != CERT_INDEX_ISSUER_SERIAL)
    unsupported("getItem(CertUniqueIndex)");
  VEXString label = labelOf(value);
  for (const VEXTokenCertificate& c : contents().loneCertificates) {
    if (index == CERT_INDEX_LABEL && c.label != label) continue;
    std::unique_ptr<VEXCertItem> item = certItemOf(c);
    if (index == CERT_INDEX_LABEL || item->getIndex().issuerSerial == value) return item.release();
  }
  return nullptr;
}

VEXKeyCertItem* VEXSlotDataStore::getItem(KeyCertUniqueIndex index, const VEXBuffer& value) const {
  if (index != KEYCERT_INDEX_LABEL && index != KEYCERT_INDEX_ISSUER_SERIAL)
    unsupported("getItem(KeyCertUniqueIndex)");
  VEXString label = labelOf(value);
  for (const VEXTokenKeyPair& p : contents().pairs) {
    if (index == KEYCERT_INDEX_LABEL && p.certificate->label != label) continue;
    std::unique_ptr<VEXKeyCertItem> item = keyCertItemOf(p);
    if (index == KEYCERT_INDEX_LABEL || item->getIndex().issuerSerial == value)
      return item.release();
  }
  return nullptr;
}

VEXKeyItem* VEXSlotDataStore::getItem(KeyUniqueIndex index, const VEXBuffer& value) const {
  if (index != KEY_INDEX_LABEL) unsupported("getItem(KeyUniqueIndex)");
  VEXString label = labelOf(value);
  for (const VEXTokenPrivateKey& k : contents().loneKeys)
    if (k.label == label) return new VEXKeyItem(keyItemOf(k));
  return nullptr;
}

VEXDataStore::ItemList<VEXCertItem> VEXSlotDataStore::getItems(CertMultipleIndex index,
                                                               const VEXBuffer& value) const {
  if (index != CERT_MINDEX_SUBJECT) unsupported("getItems(CertMultipleIndex)");
  ItemList<VEXCertItem> out;
  for (const VEXTokenCertificate& c : contents().loneCertificates) {
    std::unique_ptr<VEXCertItem> item = certItemOf(c);
    if (item->getIndex().subject == value) out.push_back(std::move(item));
  }
  return out;
}

VEXDataStore::ItemList<VEXKeyCertItem> VEXSlotDataStore::getItems(KeyCertMultipleIndex index,
                                                                  const VEXBuffer& value) const {
  ItemList<VEXKeyCertItem> out;
  if (index == KEYCERT_MINDEX_DEFAULT) return out;  // a token has no default key
  if (index != KEYCERT_MINDEX_SUBJECT) unsupported("getItems(KeyCertMultipleIndex)");
  for (const VEXTokenKeyPair& p : contents().pairs) {
    std::unique_ptr<VEXKeyCertItem> item = keyCertItemOf(p);
    if (item->getIndex().subject == value) out.push_back(std::move(item));
  }
  return out;
}

// --- changes

bool VEXSlotDataStore::insertItem(const VEXCertItem& item) {
  requireWritable(__LINE__);
  const VEXString& label = item.getLabelAsString();
  if (label.empty())
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "certificate label is empty");
  CertificateFields fields = fieldsOf(item.getCertificateDER());
  Contents c = contents();

  // The key the certificate belongs to, if it is on the token without one.
  const VEXTokenPrivateKey* owner = nullptr;
  for (const VEXTokenPrivateKey& k : c.loneKeys) {
    if (k.id.empty()) continue;
    try {
      if (getPublicKeyInfo(k) == fields.publicKeyInfo) {
        owner = &k;
        break;
      }
    } catch (const VEXException&) {
      // A key whose public half cannot be read cannot be matched.
    }
  }
  auto taken = [&] {
    for (const VEXTokenCertificate& x : c.loneCertificates)
      if (x.label == label) return true;
    for (const VEXTokenKeyPair& p : c.pairs)
      if (p.certificate->label == label || p.key.label == label) return true;
    for (const VEXTokenPrivateKey& k : c.loneKeys)
      if (k.label == label && &k != owner) return true;
    return false;
  };
  if (taken())
    throw VEXDBException(kSrc, __LINE__, VEXErr::DB_DUPLICATE_LABEL, "the label is in use");
  insertCertificate(label, owner != nullptr ? owner->id : VEXBuffer(), item.getCertificateDER());
  ++changes_;
  return true;
}

bool VEXSlotDataStore::deleteItem(const VEXCertItem& item) {
  requireWritable(__LINE__);
  for (const VEXTokenCertificate& c : contents().loneCertificates)
    if (names(item, c.handle, c.label)) {
      deleteObject(c.handle);
      ++changes_;
      return true;
    }
  return false;
}

bool VEXSlotDataStore::deleteItem(const VEXKeyCertItem& item) {
  requireWritable(__LINE__);
  for (const VEXTokenKeyPair& p : contents().pairs)
    if (names(item, p.certificate->handle, p.certificate->label)) {
      deleteObject(p.certificate->handle);
      destroyKeyObjects(p.key);
      ++changes_;
      return true;
    }
  return false;
}

bool VEXSlotDataStore::deleteItem(const VEXKeyItem& item) {
  requireWritable(__LINE__);
  for (const VEXTokenPrivateKey& k : contents().loneKeys) {
    bool byHandle = item.isTokenKey() && item.getTokenKeyHandle() == k.handle &&
                    (item.getLabelAsString().empty() || item.getLabelAsString() == k.label);
    if (byHandle || (!item.isTokenKey() && names(item, k.handle, k.label))) {
      destroyKeyObjects(k);
      ++changes_;
      return true;
    }
  }
  return false;
}
