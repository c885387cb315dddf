// The data-store face of VEXP12DataStoreImpl: items made from the bags,
// iterators, look-ups, and inserts, updates and deletes as edits of the bags.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexp12crypto.h"
#include "vexp12datastoreimpl.h"
#include "vexp12datastoreimpl_edit.h"
#include "vexp12items.h"
#include "vexpasswordencryptor.h"

namespace {
// Turns the bags of a PKCS#12 file into store items and turns changes to items back into changes
// to the bags. Reads start at view(), which sorts the positions of the bags into pairs, lone
// certificates, requests and lone keys; iterators and look-ups build items from those positions.
// Writes take a view, find the entry in it, check label and content, and only then change the
// image inside edit(). Positions in a view hold only until bags are erased, so a view has to be
// taken anew for each operation. Two caches, one of certificate facts and one of key indexes,
// spare repeated parsing and decryption.
constexpr const char* kSrc = "./vex8cms/src/vexp12datastoreface";

// Selects the view list, the index table and the iterator name in the functions below. The item
// type a caller casts to must agree with the kind passed along with it.
enum Kind { CRL, CERT, KEYCERT, KEYCERTREQ, KEY };

const char* iteratorName(int kind) {
  switch (kind) {
    case CRL: return "VEXP12DataStoreImpl::CrlIterator";
    case CERT: return "VEXP12DataStoreImpl::CertIterator";
    case KEYCERT: return "VEXP12DataStoreImpl::KeyCertIterator";
    case KEYCERTREQ: return "VEXP12DataStoreImpl::KeyCertReqIterator";
    default: return "VEXP12DataStoreImpl::KeyIterator";
  }
}

// Both identifiers must be present. If two missing ones counted as equal, a request without an
// identifier would take the first key that has none either.
bool sameId(const VEXP12BagAttributes& a, const VEXP12BagAttributes& b) {
  return a.localKeyId && b.localKeyId && *a.localKeyId == *b.localKeyId;
}

// The bytes are taken as they stand, so a look-up by label is an exact comparison that respects
// case.
std::string labelText(const VEXBuffer& value) { return std::string(value.view()); }

// With a null id the identifier stays unset rather than empty. That matters to belongsTo(), which
// lets identifiers decide as soon as both sides have one, whatever their content.
VEXP12BagAttributes named(const std::string& name, const VEXBuffer* id = nullptr) {
  VEXP12BagAttributes a;
  a.friendlyName = name;
  if (id != nullptr) a.localKeyId = *id;
  return a;
}

// Which index field a unique or multiple index of a kind compares; null for
// the label.
const VEXBuffer* field(const VEXStoreItemIndex& ix, int kind, int index, bool unique) {
  if (unique) {
    // Zero means the label only among the unique indexes. Among the multiple indexes of requests
    // and keys the same number means the public key, so index and unique must be passed on
    // together.
    if (index == 0) return nullptr;
    switch (kind) {
      case CERT:
      case KEYCERT:
        if (index == VEXDataStore::CERT_INDEX_PUBLIC_KEY) return &ix.publicKey;
        if (index == VEXDataStore::CERT_INDEX_ISSUER_SERIAL) return &ix.issuerSerial;
        if (index == VEXDataStore::CERT_INDEX_TBS) return &ix.tbs;
        break;
      case KEYCERTREQ:
        if (index == VEXDataStore::KEYCERTREQ_INDEX_PUBLIC_KEY) return &ix.publicKey;
        if (index == VEXDataStore::KEYCERTREQ_INDEX_TBS) return &ix.tbs;
        break;
      case KEY:
        if (index == VEXDataStore::KEY_INDEX_PUBLIC_KEY) return &ix.publicKey;
        break;
      default:
        break;
    }
  } else {
    // No multiple index stands for the label, so this branch returns a real field or falls through
    // to the exception.
    switch (kind) {
      case CERT:
      case KEYCERT:
        if (index == VEXDataStore::CERT_MINDEX_SUBJECT) return &ix.subject;
        if (index == VEXDataStore::CERT_MINDEX_PUBLIC_KEY) return &ix.publicKey;
        break;
      case KEYCERTREQ:
      case KEY:
        if (index == 0) return &ix.publicKey;
        break;
      default:
        break;
    }
  }
  // Reached by every number that the tables above do not list for the kind. Callers may therefore
  // use a null result as meaning the label and nothing else.
  throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "unknown index");
}
}  // namespace

// A walk over the items of one kind as they were when the walk began.
class VEXP12DataStoreImpl::ItemIterator : public VEXDataStore::Iterator {
 public:
  // Takes over finished items, so later edits of the store do not change a walk in progress. The
  // store pointer is kept for nextFrom() to compare, which ties the iterator to the store that
  // made it.
  ItemIterator(const VEXP12DataStoreImpl* store, int kind,
               std::vector<std::unique_ptr<VEXStoreItem>> items)
      : store_(store), kind_(kind), items_(std::move(items)) {}
  // Answers to the name of its own kind and to the names the base class knows. The null test comes
  // first because strcmp must not be given a null pointer.
  bool isKindOf(const char* name) const override {
    return name != nullptr && (std::strcmp(name, iteratorName(kind_)) == 0 || Iterator::isKindOf(name));
  }
  const char* getInstanceName() const override { return iteratorName(kind_); }

  const VEXP12DataStoreImpl* store() const { return store_; }
  int kind() const { return kind_; }
  // Hands the item over and leaves an empty slot behind, so a walk runs once and cannot be
  // rewound. At the end the position stays put, and further calls go on returning null.
  std::unique_ptr<VEXStoreItem> next() {
    if (pos_ >= items_.size()) return nullptr;
    return std::move(items_[pos_++]);
  }

 private:
  const VEXP12DataStoreImpl* store_;
  int kind_;
  std::vector<std::unique_ptr<VEXStoreItem>> items_;
  size_t pos_ = 0;
};

// ------------------------------------------------------------ the view

const VEXP12BagAttributes& VEXP12DataStoreImpl::attributesOf(KeyRef k) const {
  // The reference points into the stored bag. Copy the attributes before a step that may erase or
  // replace that bag.
  const VEXP12Contents& c = contents();
  return k.kind == VEXP12Image::KEYS ? c.keys[k.index].attributes : c.shroudedKeys[k.index].attributes;
}

// Gives the public key index of a stored key, by which belongsTo() compares it with a certificate.
// A plain key is read directly on each call; a shrouded one must be decrypted, which costs a key
// derivation, so its result is cached.
VEXBuffer VEXP12DataStoreImpl::keyPublicIndex(KeyRef k) const {
  const VEXP12Contents& c = contents();
  if (k.kind == VEXP12Image::KEYS)
    return vexp12items::publicKeyIndexOfPrivateKeyInfo(c.keys[k.index].privateKeyInfo);
  const VEXBuffer& epki = c.shroudedKeys[k.index].encryptedPrivateKeyInfo;
  // The cache is keyed by the encrypted bytes and not by position, so an entry stays right when
  // erasing another bag shifts the positions. A key that is encrypted anew has other bytes and
  // gets an entry of its own.
  std::string cacheKey(epki.view());
  auto found = keyIndexCache_.find(cacheKey);
  if (found != keyIndexCache_.end()) return found->second;
  // Stays empty when decryption fails. belongsTo() insists on a non-empty certificate key, so an
  // empty index here can match no certificate.
  VEXBuffer ix;
  try {
    ix = vexp12items::publicKeyIndexOfPrivateKeyInfo(decryptKey(c.shroudedKeys[k.index]));
  } catch (const VEXException&) {
    // A key that does not open with the store's password belongs to no
    // certificate by its key; it still is listed as a key.
  }
  // Failures are stored too, so a key under another password costs one attempt and not one for
  // each view. changePassword() has to clear the cache for such keys to be tried again.
  keyIndexCache_.emplace(std::move(cacheKey), ix);
  return ix;
}

// Decides whether a key goes with a certificate, from the strongest evidence to the weakest:
// identifiers, then names, then public keys. The cheap tests come first because the last one may
// have to decrypt the key.
bool VEXP12DataStoreImpl::belongsTo(size_t cert, KeyRef key) const {
  const VEXP12CertBag& c = contents().certificates[cert];
  const VEXP12BagAttributes& k = attributesOf(key);
  // Two identifiers settle the matter either way. If they differ, the answer is no even where the
  // public keys are equal.
  if (c.attributes.localKeyId && k.localKeyId) return *c.attributes.localKeyId == *k.localKeyId;
  // Only two names that are both present and different rule a key out; a missing name on either
  // side leaves the decision to the public keys. A certificate named "a" and a key named "b" stay
  // apart even with the same public key.
  if (c.attributes.friendlyName && k.friendlyName && *c.attributes.friendlyName != *k.friendlyName)
    return false;
  // An empty certificate index is refused before the comparison, as it would otherwise equal the
  // empty index of a key that could not be decrypted.
  const VEXBuffer& certKey = factsOf(c.certificate).index.publicKey;
  return !certKey.empty() && certKey == keyPublicIndex(key);
}

// Works out afresh which bags form one entry. The result holds positions into contents() and no
// copies, and a key ends up in one entry at most: with a request, with a certificate, or alone.
VEXP12DataStoreImpl::View VEXP12DataStoreImpl::view() const {
  const VEXP12Contents& c = contents();
  View v;
  // One flag for each key, shared by the request loop and both certificate passes. A key that is
  // claimed once is skipped from then on.
  std::vector<bool> usedPlain(c.keys.size(), false), usedShrouded(c.shroudedKeys.size(), false);
  // Requests choose before certificates and match by identifier alone. A key with the same
  // identifier as a request and a certificate goes to the request, unless another key with that
  // identifier is left for the certificate.
  for (size_t r = 0; r < c.requests.size(); ++r) {
    // The key reference is a placeholder that names a real position, so it must not be used unless
    // hasKey is set.
    Request req{r, false, {0, 0}};
    for (size_t k = 0; k < c.shroudedKeys.size() && !req.hasKey; ++k)
      if (!usedShrouded[k] && sameId(c.requests[r].attributes, c.shroudedKeys[k].attributes)) {
        usedShrouded[k] = true;
        req = {r, true, {VEXP12Image::SHROUDED_KEYS, k}};
      }
    // Runs only when no shrouded key matched. Requests thus prefer shrouded keys, while the
    // certificate passes below try the plain ones first.
    for (size_t k = 0; k < c.keys.size() && !req.hasKey; ++k)
      if (!usedPlain[k] && sameId(c.requests[r].attributes, c.keys[k].attributes)) {
        usedPlain[k] = true;
        req = {r, true, {VEXP12Image::KEYS, k}};
      }
    v.requests.push_back(req);
  }
  // Two passes: first every pair that local key identifiers make, then the
  // certificates left over with the keys left over, so that a certificate
  // without an identifier never takes the key another bag names by its
  // identifier.
  std::vector<bool> hasKey(c.certificates.size(), false);
  // Filled with placeholders as well; an element counts only where hasKey is true for the same
  // certificate.
  std::vector<KeyRef> keyOf(c.certificates.size(), KeyRef{0, 0});
  for (int pass = 0; pass < 2; ++pass)
    for (size_t i = 0; i < c.certificates.size(); ++i) {
      if (hasKey[i]) continue;
      // Tries one key for certificate i and, on success, marks both as taken in the same step, so
      // the flags and keyOf cannot disagree.
      auto take = [&](KeyRef k, std::vector<bool>& used) {
        const bool byId = c.certificates[i].attributes.localKeyId && attributesOf(k).localKeyId;
        // Pass 0 admits only couples where both sides have an identifier, pass 1 only the others.
        // Say certificates A without identifier and B with identifier 7 share the public key of a
        // key with identifier 7: pass 0 gives the key to B, and in pass 1 A finds it used.
        // belongsTo() is tested last because it may decrypt.
        if (used[k.index] || (pass == 0) != byId || !belongsTo(i, k)) return false;
        used[k.index] = hasKey[i] = true;
        keyOf[i] = k;
        return true;
      };
      bool paired = false;
      for (size_t k = 0; k < c.keys.size() && !paired; ++k) paired = take({VEXP12Image::KEYS, k}, usedPlain);
      for (size_t k = 0; k < c.shroudedKeys.size() && !paired; ++k)
        paired = take({VEXP12Image::SHROUDED_KEYS, k}, usedShrouded);
    }
  // Splits the certificates only after both passes, since one that pass 0 left alone may still
  // find its key in pass 1. Each list keeps the order of the bags.
  for (size_t i = 0; i < c.certificates.size(); ++i) {
    if (hasKey[i])
      v.pairs.push_back({i, keyOf[i]});
    else
      v.certs.push_back(i);
  }
  // What nobody claimed is listed as a key of its own, plain keys before shrouded ones. This order
  // decides which key a unique look-up returns when several match.
  for (size_t k = 0; k < c.keys.size(); ++k)
    if (!usedPlain[k]) v.keys.push_back({VEXP12Image::KEYS, k});
  for (size_t k = 0; k < c.shroudedKeys.size(); ++k)
    if (!usedShrouded[k]) v.keys.push_back({VEXP12Image::SHROUDED_KEYS, k});
  return v;
}

// ------------------------------------------------------------ builders

VEXString VEXP12DataStoreImpl::labelFromFN(const VEXP12BagAttributes& a) {
  return a.friendlyName ? VEXString(*a.friendlyName) : VEXString();
}

bool VEXP12DataStoreImpl::isLabelEmpty(const VEXP12BagAttributes& a) {
  // A missing name and an empty one are treated alike, so both lead to the fallback label where a
  // kind has one.
  return !a.friendlyName || a.friendlyName->empty();
}

// The caller owns the result. An empty label is replaced by the subject text, so callers that need
// the final label must ask the item for it.
VEXCertItem* VEXP12DataStoreImpl::createCertItem(const VEXBuffer& certificateDer, const VEXString& label) {
  VEXString l = label.empty() ? VEXString(vexp12items::subjectText(certificateDer)) : label;
  return new VEXCertItem(vexp12items::makeCertItem(certificateDer, l, VEXStoreItem::kTrusted));
}

// Every call draws a random salt, so encrypting the same key twice gives different bytes.
// Encrypted forms of a plain key therefore cannot be compared to find out whether it is the same
// key.
VEXBuffer VEXP12DataStoreImpl::encryptUnderStorePassword(const VEXBuffer& privateKeyInfo) const {
  return vexp12::encryptPrivateKeyInfo(privateKeyInfo, vexp12::Password(password()));
}

VEXKeyCertItem* VEXP12DataStoreImpl::createKeyCertItem(const VEXBuffer& certificateDer,
                                                       const VEXString& label,
                                                       const VEXP12KeyBag& key) const {
  // Held by a smart pointer because the encryption that follows may throw. The key then takes the
  // label from this item and not from the argument, so both carry the subject text when the
  // argument is empty.
  std::unique_ptr<VEXCertItem> cert(createCertItem(certificateDer, label));
  VEXKeyItem k = vexp12items::makeKeyItem(encryptUnderStorePassword(key.privateKeyInfo),
                                          cert->getIndex().publicKey, cert->getLabelAsString(),
                                          VEXStoreItem::kTrusted);
  return new VEXKeyCertItem(k, *cert);
}

VEXKeyItem* VEXP12DataStoreImpl::createKeyItem(const VEXString& label, const VEXBuffer& epki,
                                               const VEXBuffer& publicKeyIndex) {
  return new VEXKeyItem(vexp12items::makeKeyItem(epki, publicKeyIndex, label, VEXStoreItem::kTrusted));
}

VEXKeyCertReqItem* VEXP12DataStoreImpl::createKeyCertReqItem(const VEXString& label,
                                                             const VEXBuffer& requestDer,
                                                             const VEXKeyItem& key) {
  return new VEXKeyCertReqItem(vexp12items::makeRequestItem(requestDer, key, label));
}

// Gives the key in the encrypted form that items carry. A shrouded key comes back with its stored
// bytes, which lets an update recognize it later; a plain key is encrypted anew on each call, at
// the cost of a key derivation.
VEXBuffer VEXP12DataStoreImpl::epkiOf(KeyRef k) const {
  const VEXP12Contents& c = contents();
  if (k.kind == VEXP12Image::KEYS) return encryptUnderStorePassword(c.keys[k.index].privateKeyInfo);
  const VEXBuffer& e = c.shroudedKeys[k.index].encryptedPrivateKeyInfo;
  return VEXBuffer(e.data(), e.length(), true);
}

// Parses a certificate once and finds it again by its full DER. The facts depend on those bytes
// alone, so an entry cannot go stale, neither by an edit nor by a change of password.
const VEXP12DataStoreImpl::CertFacts& VEXP12DataStoreImpl::factsOf(const VEXBuffer& der) const {
  std::string key(der.view());
  auto found = certCache_.find(key);
  if (found != certCache_.end()) return found->second;
  // Both facts are worked out before anything is stored, so a certificate that makes either call
  // throw leaves no half-filled entry.
  CertFacts f{vexp12items::certificateIndex(der), vexp12items::subjectText(der)};
  return certCache_.emplace(std::move(key), std::move(f)).first->second;
}

// The certificate's name comes first, then the key's, then the subject. Look-ups, updates and
// deletes of pairs all use this label, so a pair is found by the same text that its items show.
VEXString VEXP12DataStoreImpl::pairLabel(const Pair& p) const {
  const VEXP12BagAttributes& cert = contents().certificates[p.cert].attributes;
  if (!isLabelEmpty(cert)) return labelFromFN(cert);
  const VEXP12BagAttributes& key = attributesOf(p.key);
  if (!isLabelEmpty(key)) return labelFromFN(key);
  return VEXString(factsOf(contents().certificates[p.cert].certificate).subject);
}

namespace {
// Takes the index from the caller's cached facts, so a listing does not parse the same certificate
// again for each item.
VEXCertItem certItemOf(const VEXBuffer& der, const VEXString& label, const VEXStoreItemIndex& ix) {
  VEXCertItem item(der, label, VEXStoreItem::kTrusted);
  item.getIndex() = ix;
  return item;
}
}  // namespace

VEXCertItem* VEXP12DataStoreImpl::buildCert(size_t cert) const {
  const VEXP12CertBag& b = contents().certificates[cert];
  const CertFacts& f = factsOf(b.certificate);
  // Must follow the same rule as the CERT case of entryLabel(). matching() compares that label and
  // returns this item, so a difference would hand out items under a label nobody asked for.
  VEXString label = isLabelEmpty(b.attributes) ? VEXString(f.subject) : labelFromFN(b.attributes);
  return new VEXCertItem(certItemOf(b.certificate, label, f.index));
}

VEXKeyCertItem* VEXP12DataStoreImpl::buildPair(const Pair& p) const {
  VEXString label = pairLabel(p);
  const VEXBuffer& der = contents().certificates[p.cert].certificate;
  const CertFacts& f = factsOf(der);
  // The public key index is copied from the certificate, so building a pair needs no decryption of
  // the key.
  VEXKeyItem key = vexp12items::makeKeyItem(epkiOf(p.key), f.index.publicKey, label, VEXStoreItem::kTrusted);
  return new VEXKeyCertItem(key, certItemOf(der, label, f.index));
}

VEXKeyCertReqItem* VEXP12DataStoreImpl::buildRequest(const Request& r) const {
  const VEXP12RequestBag& b = contents().requests[r.request];
  // Requests have no subject fallback: without a friendly name the label is empty.
  VEXString label = labelFromFN(b.attributes);
  VEXStoreItemIndex ix = vexp12items::requestIndex(b.certificationRequest);
  // A request without a key still gets a key item, with empty encrypted bytes. updateItem() relies
  // on that emptiness to tell that there is no key to add.
  VEXBuffer epki = r.hasKey ? epkiOf(r.key) : VEXBuffer(size_t{0}, true);
  std::unique_ptr<VEXKeyItem> key(createKeyItem(label, epki, ix.publicKey));
  return createKeyCertReqItem(label, b.certificationRequest, *key);
}

VEXKeyItem* VEXP12DataStoreImpl::buildKey(KeyRef k) const {
  // A key that the store's password does not open is still built, with an empty public key index.
  // It can then be found by label but not by public key.
  return createKeyItem(labelFromFN(attributesOf(k)), epkiOf(k), keyPublicIndex(k));
}

size_t VEXP12DataStoreImpl::entryCount(const View& v, int kind) const {
  switch (kind) {
    case CERT: return v.certs.size();
    case KEYCERT: return v.pairs.size();
    case KEYCERTREQ: return v.requests.size();
    case KEY: return v.keys.size();
    // CRLs have no list in the view, so loops bounded by this count do nothing for them.
    default: return 0;
  }
}

// Gives the label without building the item, which for a plain key would mean encrypting it. The
// position e must be below entryCount() for the same view and kind, as nothing is checked here.
VEXString VEXP12DataStoreImpl::entryLabel(const View& v, int kind, size_t e) const {
  const VEXP12Contents& c = contents();
  switch (kind) {
    case CERT: {
      const VEXP12CertBag& b = c.certificates[v.certs[e]];
      return isLabelEmpty(b.attributes) ? VEXString(factsOf(b.certificate).subject) : labelFromFN(b.attributes);
    }
    case KEYCERT: return pairLabel(v.pairs[e]);
    case KEYCERTREQ: return labelFromFN(c.requests[v.requests[e].request].attributes);
    default: return labelFromFN(attributesOf(v.keys[e]));
  }
}

// Returns a new item that the caller owns, of the type that belongs to kind. The later static
// casts to a concrete item type rest on this mapping.
VEXStoreItem* VEXP12DataStoreImpl::buildEntry(const View& v, int kind, size_t e) const {
  switch (kind) {
    case CERT: return buildCert(v.certs[e]);
    case KEYCERT: return buildPair(v.pairs[e]);
    case KEYCERTREQ: return buildRequest(v.requests[e]);
    default: return buildKey(v.keys[e]);
  }
}

std::vector<std::unique_ptr<VEXStoreItem>> VEXP12DataStoreImpl::allItems(int kind) const {
  std::vector<std::unique_ptr<VEXStoreItem>> out;
  View v = view();
  const size_t n = entryCount(v, kind);
  // Room for all items is reserved first, so emplace_back has nothing to allocate while it is
  // handed a raw pointer, and no item is lost to a failed allocation.
  out.reserve(n);
  for (size_t e = 0; e < n; ++e) out.emplace_back(buildEntry(v, kind, e));
  return out;
}

// ------------------------------------------------------------ reading

// A PKCS#12 key database has no CRL database, as a native one may lack
// its ".crl" companion: the same answer.
VEXDataStore::Iterator* VEXP12DataStoreImpl::createCrlIterator() const {
  throw VEXDBException(kSrc, __LINE__, VEXErr::DB_TABLE_NOT_FOUND, "a PKCS#12 key database holds no CRLs");
}
VEXDataStore::Iterator* VEXP12DataStoreImpl::createCertIterator() const {
  return new ItemIterator(this, CERT, allItems(CERT));
}
VEXDataStore::Iterator* VEXP12DataStoreImpl::createKeyCertIterator() const {
  // All pairs are built before the iterator is returned, so each plain key in a pair costs one
  // encryption here, even if the caller reads only the first item.
  return new ItemIterator(this, KEYCERT, allItems(KEYCERT));
}
VEXDataStore::Iterator* VEXP12DataStoreImpl::createKeyCertReqIterator() const {
  return new ItemIterator(this, KEYCERTREQ, allItems(KEYCERTREQ));
}
VEXDataStore::Iterator* VEXP12DataStoreImpl::createKeyIterator() const {
  return new ItemIterator(this, KEY, allItems(KEY));
}

std::unique_ptr<VEXStoreItem> VEXP12DataStoreImpl::nextFrom(Iterator& it, int kind) const {
  // A foreign iterator type gives null here. Store and kind are checked as well, because the
  // getNext functions cast the item without a check and would treat a key as a certificate if the
  // kinds were mixed.
  auto* mine = dynamic_cast<ItemIterator*>(&it);
  if (mine == nullptr || mine->store() != this || mine->kind() != kind)
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT,
                       std::string("Invalid argument: ") + iteratorName(kind) + " of this store expected.");
  return mine->next();
}

namespace {
template <class T>
T* as(std::unique_ptr<VEXStoreItem> item) {
  // The cast is unchecked and relies on the kind tested in nextFrom(). A null item, meaning the
  // end of the walk, passes through as null; otherwise the caller takes ownership.
  return static_cast<T*>(item.release());
}
}  // namespace

// No iterator of kind CRL is created in this store, so nextFrom() refuses whatever is passed here
// with INVALID_ARGUMENT.
VEXCrlItem* VEXP12DataStoreImpl::getNextCrlItem(Iterator& it) const { return as<VEXCrlItem>(nextFrom(it, CRL)); }
VEXCertItem* VEXP12DataStoreImpl::getNextCertItem(Iterator& it) const {
  return as<VEXCertItem>(nextFrom(it, CERT));
}
VEXKeyCertItem* VEXP12DataStoreImpl::getNextKeyCertItem(Iterator& it) const {
  return as<VEXKeyCertItem>(nextFrom(it, KEYCERT));
}
VEXKeyCertReqItem* VEXP12DataStoreImpl::getNextKeyCertReqItem(Iterator& it) const {
  return as<VEXKeyCertReqItem>(nextFrom(it, KEYCERTREQ));
}
VEXKeyItem* VEXP12DataStoreImpl::getNextKeyItem(Iterator& it) const { return as<VEXKeyItem>(nextFrom(it, KEY)); }

// Common search behind getItem() and getItems(), going through the entries in view order. T must
// be the item type that buildEntry() makes for kind.
template <class T>
VEXDataStore::ItemList<T> VEXP12DataStoreImpl::matching(int kind, int index, const VEXBuffer& value,
                                                        bool unique) const {
  ItemList<T> out;
  View v = view();
  const size_t n = entryCount(v, kind);
  // Only a unique index can mean the label, so index 0 alone is not enough to tell.
  const bool byLabel = unique && index == 0;
  // Called for its exception only, so that an unknown index is refused even when the store has no
  // entries. The pointer it returns refers to a temporary and must not be kept.
  if (!byLabel) field(VEXStoreItemIndex(), kind, index, unique);  // unknown index: VEXErr::INVALID_ARGUMENT
  for (size_t e = 0; e < n; ++e) {
    // Labels are known without building the item (which may mean
    // encrypting a key); other index values come with the item.
    if (byLabel && entryLabel(v, kind, e).str() != labelText(value)) continue;
    // Every entry tried by another index is built in full. If the third of three lone plain keys
    // matches by public key, three encryptions are made; by label it is one.
    std::unique_ptr<VEXStoreItem> item(buildEntry(v, kind, e));
    if (!byLabel) {
      const VEXBuffer* f = field(item->getIndex(), kind, index, unique);
      // An empty field matches nothing, not even an empty search value. Otherwise such a search
      // would return the keys whose index could not be worked out. The pointer refers into the
      // item and lives only as long as it does.
      if (f->empty() || !(*f == value)) continue;
    }
    out.emplace_back(static_cast<T*>(item.release()));
    // Stops at the first match, which also saves building the entries after it.
    if (unique) break;
  }
  return out;
}

namespace {
template <class T>
T* first(VEXDataStore::ItemList<T> list) {
  // Takes the list by value, so whatever is not released is freed on return. Null means that
  // nothing matched.
  return list.empty() ? nullptr : list.front().release();
}
}  // namespace

// Unlike createCrlIterator(), CRL look-ups do not throw: they answer as for an item that was not
// found, whatever the index.
VEXCrlItem* VEXP12DataStoreImpl::getItem(CrlUniqueIndex, const VEXBuffer&) const { return nullptr; }
VEXCertItem* VEXP12DataStoreImpl::getItem(CertUniqueIndex index, const VEXBuffer& value) const {
  return first(matching<VEXCertItem>(CERT, index, value, true));
}
VEXKeyCertItem* VEXP12DataStoreImpl::getItem(KeyCertUniqueIndex index, const VEXBuffer& value) const {
  return first(matching<VEXKeyCertItem>(KEYCERT, index, value, true));
}
VEXKeyCertReqItem* VEXP12DataStoreImpl::getItem(KeyCertReqUniqueIndex index, const VEXBuffer& value) const {
  return first(matching<VEXKeyCertReqItem>(KEYCERTREQ, index, value, true));
}
VEXKeyItem* VEXP12DataStoreImpl::getItem(KeyUniqueIndex index, const VEXBuffer& value) const {
  return first(matching<VEXKeyItem>(KEY, index, value, true));
}

VEXDataStore::ItemList<VEXCrlItem> VEXP12DataStoreImpl::getItems(CrlMultipleIndex, const VEXBuffer&) const {
  return {};
}
VEXDataStore::ItemList<VEXCertItem> VEXP12DataStoreImpl::getItems(CertMultipleIndex index,
                                                                  const VEXBuffer& value) const {
  return matching<VEXCertItem>(CERT, index, value, false);
}
VEXDataStore::ItemList<VEXKeyCertItem> VEXP12DataStoreImpl::getItems(KeyCertMultipleIndex index,
                                                                     const VEXBuffer& value) const {
  // A PKCS#12 file marks no key as the default one.
  if (index == KEYCERT_MINDEX_DEFAULT) return {};
  // The default-key index has to be answered before this call, because field() lists only the
  // subject and the public key for pairs and throws for other numbers.
  return matching<VEXKeyCertItem>(KEYCERT, index, value, false);
}
VEXDataStore::ItemList<VEXKeyCertReqItem> VEXP12DataStoreImpl::getItems(KeyCertReqMultipleIndex index,
                                                                        const VEXBuffer& value) const {
  return matching<VEXKeyCertReqItem>(KEYCERTREQ, index, value, false);
}
VEXDataStore::ItemList<VEXKeyItem> VEXP12DataStoreImpl::getItems(KeyMultipleIndex index,
                                                                 const VEXBuffer& value) const {
  return matching<VEXKeyItem>(KEY, index, value, false);
}

// ------------------------------------------------------------ writing

namespace {
// The format keeps no trust settings and no default key: an update that asks
// to take the trust away or to make a default key is refused rather than
// answered with a success that the store cannot keep.
void checkFlagsKeepable(const VEXStoreItem& item) {
  // Called before the entry is looked up, so such an item is refused even if the store does not
  // hold it.
  if (!item.isTrusted() || item.isDefault())
    throw VEXException(kSrc, __LINE__, VEXErr::UNSUPPORTED_OPTION,
                       "a PKCS#12 key database keeps every certificate trusted and no default key");
}
}  // namespace

// Labels share one name space over all four kinds and are compared as shown, fallbacks included. A
// certificate without a name whose subject text is "CN=x" thus blocks "CN=x" as the label of a new
// key.
bool VEXP12DataStoreImpl::labelInUse(const std::string& label) const {
  View v = view();
  for (int kind : {CERT, KEYCERT, KEYCERTREQ, KEY})
    for (size_t e = 0, n = entryCount(v, kind); e < n; ++e)
      if (entryLabel(v, kind, e).str() == label) return true;
  return false;
}

// Must run before edit(), so that a refused label leaves the image untouched. The cheap test of
// the text comes first, as the search for duplicates builds a whole view.
void VEXP12DataStoreImpl::checkNewLabel(const VEXString& label) const {
  const std::string& l = label.str();
  if (l.empty() || !vexp12items::isUtf8(VEXBuffer(l.data(), l.size())))
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "a label must be non-empty UTF-8 text");
  if (labelInUse(l)) throw VEXDBException(kSrc, __LINE__, VEXErr::DB_DUPLICATE_LABEL, "label in use: " + l);
}

void VEXP12DataStoreImpl::checkLabelChange(const VEXString& label, const std::string& current) const {
  // An unchanged label skips the checks. Otherwise every update that keeps its label would be
  // refused as a duplicate of itself, and a key without a label could not be updated without
  // naming it.
  if (label.str() != current) checkNewLabel(label);
}

// Erasing moves the later keys of the same list down by one, so other references into that list
// are stale afterwards. With keys 0, 1 and 2, removing 1 turns the old 2 into 1.
void VEXP12DataStoreImpl::removeKey(KeyRef k) {
  VEXP12Contents& c = image_.editableContents();
  if (k.kind == VEXP12Image::KEYS)
    c.keys.erase(c.keys.begin() + static_cast<std::ptrdiff_t>(k.index));
  else
    c.shroudedKeys.erase(c.shroudedKeys.begin() + static_cast<std::ptrdiff_t>(k.index));
}

// Puts a key that the caller changed in place of the stored one; the stored
// bag stays when the bytes are the same, so that an unchanged key is never
// re-encrypted.
void VEXP12DataStoreImpl::replaceKeyIfChanged(KeyRef k, const VEXBuffer& epki,
                                              const VEXP12BagAttributes& attributes) {
  VEXP12Contents& c = image_.editableContents();
  // Equal bytes mean that the caller passed back the key as it was read, so only the attributes
  // are renewed.
  if (k.kind == VEXP12Image::SHROUDED_KEYS && c.shroudedKeys[k.index].encryptedPrivateKeyInfo == epki) {
    c.shroudedKeys[k.index].attributes = attributes;
    return;
  }
  // A plain bag has no encrypted bytes to compare with. It is kept only when the caller supplies
  // none; any other value removes it and stores the given encrypted key instead.
  if (k.kind == VEXP12Image::KEYS && epki.empty()) {
    c.keys[k.index].attributes = attributes;
    return;
  }
  // The old bag goes first, while k still names its position. The attributes must be the caller's
  // own copy, because a reference into the erased bag would no longer be valid.
  removeKey(k);
  image_.addEncryptedKey(epki, nullptr, attributes);
}

bool VEXP12DataStoreImpl::insertKeyAndCertificate(const VEXString& label, const VEXBuffer& certificateDer,
                                                  const VEXBuffer& epki) {
  checkNewLabel(label);
  // Certificate and key get the same identifier, the SHA-1 of the certificate. view() then pairs
  // them in its first pass, without decrypting the key.
  VEXBuffer id = vexp12::localKeyIdFor(certificateDer);
  VEXP12BagAttributes a = named(label.str(), &id);
  // Both bags are added within one edit() call, since a certificate stored without its key would
  // show up as an entry of another kind.
  edit([&] {
    image_.addCertificate(certificateDer, a);
    image_.addEncryptedKey(epki, nullptr, a);
    return 0;
  });
  return true;
}

bool VEXP12DataStoreImpl::insertItem(const VEXEncKeyCertItem& item) {
  // The label of the whole item wins, and the one on its certificate stands in when that is empty.
  // If both are empty, checkNewLabel() refuses the insert.
  const VEXString& label =
      item.getLabelAsString().empty() ? item.getCertItem().getLabelAsString() : item.getLabelAsString();
  return insertKeyAndCertificate(label, item.getCertItem().getCertificateDER(), item.getEncKeyInfoDER());
}

bool VEXP12DataStoreImpl::insertItem(const VEXKeyCertItem& item) {
  return insertKeyAndCertificate(item.getLabelAsString(), item.getCertItem().getCertificateDER(),
                                 item.getKeyItem().getEncryptedPrivateKeyInfoDER());
}

bool VEXP12DataStoreImpl::insertItem(const VEXCertItem& item) {
  // The subject text does not stand in for a missing label here: an item with an empty label is
  // refused, though an unnamed certificate read from a file is shown under its subject.
  checkNewLabel(item.getLabelAsString());
  edit([&] {
    image_.addCertificate(item.getCertificateDER(), named(item.getLabelAsString().str()));
    return 0;
  });
  return true;
}

bool VEXP12DataStoreImpl::insertItem(const VEXKeyCertReqItem& item) {
  checkNewLabel(item.getLabelAsString());
  edit([&] {
    image_.addRequest(item.getCertificationRequestDER(), item.getKeyItem().getEncryptedPrivateKeyInfoDER(),
                      nullptr, named(item.getLabelAsString().str()));
    return 0;
  });
  return true;
}

bool VEXP12DataStoreImpl::insertItem(const VEXKeyItem& item) {
  // The label is checked against certificates, pairs and requests too, not only against other
  // keys.
  checkNewLabel(item.getLabelAsString());
  edit([&] {
    image_.addEncryptedKey(item.getEncryptedPrivateKeyInfoDER(), nullptr, named(item.getLabelAsString().str()));
    return 0;
  });
  return true;
}

namespace {
// The position of the first entry whose content matches, else of the first
// whose label matches; npos when neither.
template <class Entries, class Content, class Label>
size_t locate(const Entries& entries, Content sameContent, Label sameLabel) {
  // Two full passes, so that equal content wins over an equal label wherever it stands. If entry 0
  // has the label and entry 2 the content, the result is 2, and the item is taken as a renamed
  // entry 2.
  for (size_t i = 0; i < entries.size(); ++i)
    if (sameContent(entries[i])) return i;
  for (size_t i = 0; i < entries.size(); ++i)
    if (sameLabel(entries[i])) return i;
  return std::string::npos;
}
}  // namespace

// Updates a pair in one of two ways: a certificate that is already stored means a new label or
// key, while a label that is already stored means a new certificate. Returns false, with nothing
// changed, when neither is found.
bool VEXP12DataStoreImpl::updatePair(const VEXString& label, const VEXBuffer& certificateDer,
                                     const VEXBuffer& epki) {
  View v = view();
  size_t at = locate(
      v.pairs, [&](const Pair& p) { return contents().certificates[p.cert].certificate == certificateDer; },
      [&](const Pair& p) { return pairLabel(p) == label; });
  if (at == std::string::npos) return false;
  Pair p = v.pairs[at];
  // Compared with the label the pair shows, which may come from its key or from the subject.
  // Keeping a shown subject as the label is therefore no conflict; it is then written as the
  // friendly name.
  checkLabelChange(label, pairLabel(p).str());
  if (!vexp12::isCertificate(certificateDer))
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "not an X.509 certificate");
  edit([&] {
    VEXP12CertBag& cert = image_.editableContents().certificates[p.cert];
    cert.certificate = certificateDer;
    cert.attributes.friendlyName = label.str();
    // An identifier already there is kept even when the certificate is replaced, so it need not be
    // the digest of the new one. What matters for pairing is that both bags hold the same value.
    if (!cert.attributes.localKeyId) cert.attributes.localKeyId = vexp12::localKeyIdFor(certificateDer);
    // The key receives the certificate's name and identifier, so view() pairs the two by
    // identifier from now on, even if they were first matched by public key.
    VEXP12BagAttributes keyAttributes = cert.attributes;
    replaceKeyIfChanged(p.key, epki, keyAttributes);
    return 0;
  });
  return true;
}

bool VEXP12DataStoreImpl::updateItem(const VEXKeyCertItem& item) {
  checkFlagsKeepable(item);
  return updatePair(item.getLabelAsString(), item.getCertItem().getCertificateDER(),
                    item.getKeyItem().getEncryptedPrivateKeyInfoDER());
}

bool VEXP12DataStoreImpl::updateItem(const VEXEncKeyCertItem& item) {
  checkFlagsKeepable(item);
  // The same choice of label as in the insert of this item type, so an item that was inserted can
  // be updated unchanged and is found under the same label.
  const VEXString& label =
      item.getLabelAsString().empty() ? item.getCertItem().getLabelAsString() : item.getLabelAsString();
  return updatePair(label, item.getCertItem().getCertificateDER(), item.getEncKeyInfoDER());
}

bool VEXP12DataStoreImpl::updateItem(const VEXCertItem& item) {
  checkFlagsKeepable(item);
  View v = view();
  // Searches only certificates without a key. One that belongs to a pair is not found here, and
  // the result is false. Each label comparison builds an item, which is freed at once.
  size_t at = locate(
      v.certs, [&](size_t i) { return contents().certificates[i].certificate == item.getCertificateDER(); },
      [&](size_t i) { return std::unique_ptr<VEXCertItem>(buildCert(i))->getLabelAsString() == item.getLabelAsString(); });
  if (at == std::string::npos) return false;
  size_t i = v.certs[at];
  checkLabelChange(item.getLabelAsString(), std::unique_ptr<VEXCertItem>(buildCert(i))->getLabelAsString().str());
  if (!vexp12::isCertificate(item.getCertificateDER()))
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "not an X.509 certificate");
  edit([&] {
    VEXP12CertBag& cert = image_.editableContents().certificates[i];
    cert.certificate = item.getCertificateDER();
    cert.attributes.friendlyName = item.getLabelAsString().str();
    return 0;
  });
  return true;
}

bool VEXP12DataStoreImpl::updateItem(const VEXKeyCertReqItem& item) {
  View v = view();
  const VEXP12Contents& c = contents();
  // Matches on the stored request or on its friendly name. Both lambdas read through c, so the
  // search has to be finished before edit() changes the bags.
  size_t at = locate(
      v.requests,
      [&](const Request& r) { return c.requests[r.request].certificationRequest == item.getCertificationRequestDER(); },
      [&](const Request& r) { return labelFromFN(c.requests[r.request].attributes) == item.getLabelAsString(); });
  if (at == std::string::npos) return false;
  Request r = v.requests[at];
  checkLabelChange(item.getLabelAsString(), labelFromFN(c.requests[r.request].attributes).str());
  if (!vexp12::isCertificationRequest(item.getCertificationRequestDER()))
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "not a PKCS#10 request");
  edit([&] {
    VEXP12RequestBag& req = image_.editableContents().requests[r.request];
    req.certificationRequest = item.getCertificationRequestDER();
    req.attributes.friendlyName = item.getLabelAsString().str();
    // A copy of the finished attributes, so that the key gets the request's identifier, by which
    // alone view() can join the two.
    VEXP12BagAttributes a = req.attributes;
    // Refers to the caller's item and not to a stored bag, so it stays valid when
    // replaceKeyIfChanged() erases the old key.
    const VEXBuffer& epki = item.getKeyItem().getEncryptedPrivateKeyInfoDER();
    if (r.hasKey)
      replaceKeyIfChanged(r.key, epki, a);
    else if (!epki.empty())
      image_.addEncryptedKey(epki, nullptr, a);
    return 0;
  });
  return true;
}

bool VEXP12DataStoreImpl::updateItem(const VEXKeyItem& item) {
  View v = view();
  const VEXBuffer& epki = item.getEncryptedPrivateKeyInfoDER();
  // The public key is compared as well as the encrypted bytes, because a plain key is encrypted
  // anew at each reading and its bytes are different every time. Only keys outside pairs and
  // requests are searched.
  size_t at = locate(
      v.keys,
      [&](KeyRef k) {
        return (k.kind == VEXP12Image::SHROUDED_KEYS &&
                contents().shroudedKeys[k.index].encryptedPrivateKeyInfo == epki) ||
               (!item.getIndex().publicKey.empty() && keyPublicIndex(k) == item.getIndex().publicKey);
      },
      [&](KeyRef k) { return labelFromFN(attributesOf(k)) == item.getLabelAsString(); });
  if (at == std::string::npos) return false;
  KeyRef k = v.keys[at];
  checkLabelChange(item.getLabelAsString(), labelFromFN(attributesOf(k)).str());
  edit([&] {
    // Must be a copy: replaceKeyIfChanged() may erase the bag that attributesOf() refers to before
    // it adds the new one.
    VEXP12BagAttributes a = attributesOf(k);
    a.friendlyName = item.getLabelAsString().str();
    replaceKeyIfChanged(k, epki, a);
    return 0;
  });
  return true;
}

// Removes both the certificate and its key. With the certificate alone gone, the key would come
// back as a lone key in the next view.
bool VEXP12DataStoreImpl::deletePair(const VEXString& label, const VEXBuffer& certificateDer) {
  View v = view();
  size_t at = locate(
      v.pairs, [&](const Pair& p) { return contents().certificates[p.cert].certificate == certificateDer; },
      [&](const Pair& p) { return pairLabel(p) == label; });
  if (at == std::string::npos) return false;
  Pair p = v.pairs[at];
  // Certificates and keys are in separate lists, so erasing the certificate does not shift the
  // position held in p.key.
  edit([&] {
    VEXP12Contents& c = image_.editableContents();
    c.certificates.erase(c.certificates.begin() + static_cast<std::ptrdiff_t>(p.cert));
    removeKey(p.key);
    return 0;
  });
  return true;
}

bool VEXP12DataStoreImpl::deleteItem(const VEXKeyCertItem& item) {
  return deletePair(item.getLabelAsString(), item.getCertItem().getCertificateDER());
}

bool VEXP12DataStoreImpl::deleteItem(const VEXCertItem& item) {
  View v = view();
  // As with updates, only certificates without a key can be found, so this call cannot take the
  // certificate away from a pair.
  size_t at = locate(
      v.certs, [&](size_t i) { return contents().certificates[i].certificate == item.getCertificateDER(); },
      [&](size_t i) { return std::unique_ptr<VEXCertItem>(buildCert(i))->getLabelAsString() == item.getLabelAsString(); });
  if (at == std::string::npos) return false;
  size_t i = v.certs[at];
  edit([&] {
    VEXP12Contents& c = image_.editableContents();
    c.certificates.erase(c.certificates.begin() + static_cast<std::ptrdiff_t>(i));
    return 0;
  });
  return true;
}

bool VEXP12DataStoreImpl::deleteItem(const VEXKeyCertReqItem& item) {
  View v = view();
  const VEXP12Contents& c = contents();
  size_t at = locate(
      v.requests,
      [&](const Request& r) { return c.requests[r.request].certificationRequest == item.getCertificationRequestDER(); },
      [&](const Request& r) { return labelFromFN(c.requests[r.request].attributes) == item.getLabelAsString(); });
  if (at == std::string::npos) return false;
  Request r = v.requests[at];
  // The key goes with its request if there is one. hasKey must be tested, as the placeholder
  // reference would otherwise erase some other key.
  edit([&] {
    VEXP12Contents& e = image_.editableContents();
    e.requests.erase(e.requests.begin() + static_cast<std::ptrdiff_t>(r.request));
    if (r.hasKey) removeKey(r.key);
    return 0;
  });
  return true;
}

bool VEXP12DataStoreImpl::deleteItem(const VEXKeyItem& item) {
  View v = view();
  const VEXBuffer& epki = item.getEncryptedPrivateKeyInfoDER();
  // Content matches only for shrouded keys, whose stored bytes are handed out unchanged. Plain
  // keys are found by label alone, and the public key is not consulted here as it is in
  // updateItem().
  size_t at = locate(
      v.keys,
      [&](KeyRef k) {
        return k.kind == VEXP12Image::SHROUDED_KEYS && contents().shroudedKeys[k.index].encryptedPrivateKeyInfo == epki;
      },
      [&](KeyRef k) { return labelFromFN(attributesOf(k)) == item.getLabelAsString(); });
  if (at == std::string::npos) return false;
  KeyRef k = v.keys[at];
  edit([&] {
    removeKey(k);
    return 0;
  });
  return true;
}

// ------------------------------------------------------------ passwords

void VEXP12DataStoreImpl::setPasswordEncryptor(const VEXPasswordEncryptor& p) {
  // Checks the given password against the one in use and changes nothing. A different password is
  // refused and not adopted; changePassword() is the way to set a new one.
  VEXBuffer given = p.getPassword();
  if (!(given == password()))
    throw VEXDBException(kSrc, __LINE__, VEXErr::DB_INVALID_PASSWORD, "not the store's password");
}

void VEXP12DataStoreImpl::changePassword(const VEXPasswordEncryptor& oldPassword,
                                         const VEXPasswordEncryptor& newPassword) {
  VEXBuffer o = oldPassword.getPassword(), n = newPassword.getPassword();
  // Calls the overload that takes the two passwords as buffers. If it throws, the cache below
  // keeps its entries.
  changePassword(o, n);
  // Keys that did not open before are cached with an empty index. Clearing lets them be tried with
  // the new password, so they may now find their certificates.
  keyIndexCache_.clear();
}

bool VEXP12DataStoreImpl::isKindOf(const char* name) const {
  return name != nullptr && (std::strcmp(name, "VEXP12DataStoreImpl") == 0 || VEXDataStore::isKindOf(name));
}
