#include "vexkmp12loader.h"

#include <memory>

#include "vexkmtrace.h"
#include "vexp12crypto.h"
#include "vexp12items.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

void trace(int line, const char* text) {
  if (vexkm::traceOn(vexkm::kLevelInfo)) KMTrace_InfoText(kSrc, line, text);
}

template <class T>
void append(std::vector<VEXSharedPtr<T>>& list, T* item) {
  // The shared pointer takes the item (and deletes it if it cannot).
  list.push_back(VEXSharedPtr<T>(item));
}

// Names and identifiers both present: decided by them alone.
enum class Verdict { Yes, No, AskTheKey };
Verdict byAttributes(const VEXP12BagAttributes& cert, const VEXP12BagAttributes& key) {
  if (cert.localKeyId && key.localKeyId) return *cert.localKeyId == *key.localKeyId ? Verdict::Yes : Verdict::No;
  if (cert.friendlyName && key.friendlyName && *cert.friendlyName != *key.friendlyName) return Verdict::No;
  return Verdict::AskTheKey;
}

VEXString labelOf(const VEXP12CertBag& cert, const VEXP12BagAttributes& key) {
  return VEXP12DataStoreImpl::isLabelEmpty(cert.attributes) ? VEXP12DataStoreImpl::labelFromFN(key)
                                                           : VEXP12DataStoreImpl::labelFromFN(cert.attributes);
}
}  // namespace

bool isCertItemExists(const VEXP12CertBag& bag, std::set<std::string>& seen) {
  VEXKM_TRACE_FUNCTION("isCertItemExists");
  std::string der(bag.certificate.view());
  if (seen.count(der) != 0) {
    trace(__LINE__, "Found duplicate Cert in VEXCertItems");
    return true;
  }
  seen.insert(std::move(der));
  return false;
}

bool isPrivateComponentOf(const VEXBuffer& certificateDer, const VEXBuffer& privateKeyInfo) {
  VEXKM_TRACE_FUNCTION("isPrivateComponentOf-spki-pki");
  return vexp12items::keyMatchesCertificate(privateKeyInfo, certificateDer);
}

bool isPrivateComponentOf(const VEXP12CertBag& cert, const VEXP12KeyBag& key) {
  VEXKM_TRACE_FUNCTION("isPrivateComponentOf-cert-pki");
  Verdict v = byAttributes(cert.attributes, key.attributes);
  if (v != Verdict::AskTheKey) return v == Verdict::Yes;
  return isPrivateComponentOf(cert.certificate, key.privateKeyInfo);
}

bool isPrivateComponentOf(const VEXP12DataStoreImpl& impl, const VEXP12CertBag& cert,
                          const VEXP12ShroudedKeyBag& key) {
  VEXKM_TRACE_FUNCTION("isPrivateComponentOf-cert-epki");
  Verdict v = byAttributes(cert.attributes, key.attributes);
  if (v != Verdict::AskTheKey) return v == Verdict::Yes;
  VEXBuffer pki = impl.decryptKey(key);
  return isPrivateComponentOf(cert.certificate, pki);
}

VEXEncKeyCertItem* createEncKeyCertItem(const VEXBuffer& certificateDer, const VEXString& friendlyName,
                                        const VEXP12ShroudedKeyBag& key) {
  VEXKM_TRACE_FUNCTION("createEncKeyCertItem(enc)");
  VEXString label = friendlyName.empty() ? VEXString(vexp12items::subjectText(certificateDer)) : friendlyName;
  if (label.empty()) {
    trace(__LINE__, "no friendlyName");
    return nullptr;
  }
  VEXCertItem cert = vexp12items::makeCertItem(certificateDer, label, VEXStoreItem::kTrusted);
  auto* item = new VEXEncKeyCertItem(key.encryptedPrivateKeyInfo, cert);
  item->setTrusted(true);
  return item;
}

namespace {
// The key a certificate takes, by the kind of bag that holds it.
enum class KeyKind { None, Plain, Shrouded };

struct Choice {
  size_t cert;
  KeyKind keyKind;
  size_t key;  // index into the bags of that kind
};

// Which key bags are taken (by a request or a certificate), per kind.
struct KeysTaken {
  std::vector<bool> plain, shrouded;
  explicit KeysTaken(const VEXP12Contents& c) : plain(c.keys.size(), false), shrouded(c.shroudedKeys.size(), false) {}
};

// Stored requests first: a request's key is its own (the shrouded key with
// the request's local key identifier) and is never offered to a
// certificate. A request without its key is left out.
void addRequestsWithTheirKeys(const VEXP12Contents& c, KeysTaken& taken, VEXP12ItemLists& lists) {
  for (const VEXP12RequestBag& req : c.requests) {
    const VEXBuffer* epki = nullptr;
    for (size_t k = 0; k < c.shroudedKeys.size() && epki == nullptr; ++k)
      if (!taken.shrouded[k] && req.attributes.localKeyId && c.shroudedKeys[k].attributes.localKeyId &&
          *req.attributes.localKeyId == *c.shroudedKeys[k].attributes.localKeyId) {
        taken.shrouded[k] = true;
        epki = &c.shroudedKeys[k].encryptedPrivateKeyInfo;
      }
    if (epki == nullptr) {
      trace(__LINE__, "Couldn't find private key associated with certificate request");
      continue;
    }
    VEXString label = VEXP12DataStoreImpl::labelFromFN(req.attributes);
    VEXBuffer publicKey = vexp12items::requestIndex(req.certificationRequest).publicKey;
    std::unique_ptr<VEXKeyItem> key(VEXP12DataStoreImpl::createKeyItem(label, *epki, publicKey));
    append(lists.requestItems, VEXP12DataStoreImpl::createKeyCertReqItem(label, req.certificationRequest, *key));
  }
}

// The certificates in the order they are offered keys, each certificate
// once: those with both a name and an identifier first (latest in the file
// first), then the others in file order. A byte-for-byte repeat is dropped.
std::vector<Choice> distinctCertificatesInOrder(const VEXP12Contents& c) {
  std::vector<size_t> order;
  for (size_t i = 0; i < c.certificates.size(); ++i) {
    const VEXP12BagAttributes& a = c.certificates[i].attributes;
    if (a.friendlyName && a.localKeyId)
      order.insert(order.begin(), i);
    else
      order.push_back(i);
  }
  std::set<std::string> seen;
  std::vector<Choice> choices;
  for (size_t i : order)
    if (!isCertItemExists(c.certificates[i], seen)) choices.push_back({i, KeyKind::None, 0});
  return choices;
}

// Which key each certificate takes, in two passes: first the pairs that
// local key identifiers make, then the rest (a certificate without an
// identifier never takes a key that another bag names by its identifier).
// A plain key is preferred to a shrouded one.
void chooseKeys(const VEXP12DataStoreImpl& impl, const VEXP12Contents& c, std::vector<Choice>& choices,
                KeysTaken& taken) {
  for (int pass = 0; pass < 2; ++pass)
    for (Choice& ch : choices) {
      if (ch.keyKind != KeyKind::None) continue;
      const VEXP12CertBag& cert = c.certificates[ch.cert];
      auto byId = [&](const VEXP12BagAttributes& a) {
        return (cert.attributes.localKeyId && a.localKeyId) == (pass == 0);
      };
      for (size_t k = 0; k < c.keys.size() && ch.keyKind == KeyKind::None; ++k)
        if (!taken.plain[k] && byId(c.keys[k].attributes) && isPrivateComponentOf(cert, c.keys[k])) {
          taken.plain[k] = true;
          ch = {ch.cert, KeyKind::Plain, k};
        }
      for (size_t k = 0; k < c.shroudedKeys.size() && ch.keyKind == KeyKind::None; ++k)
        if (!taken.shrouded[k] && byId(c.shroudedKeys[k].attributes) &&
            isPrivateComponentOf(impl, cert, c.shroudedKeys[k])) {
          taken.shrouded[k] = true;
          ch = {ch.cert, KeyKind::Shrouded, k};
        }
    }
}

// One item per certificate: with its plain key, with its still encrypted
// key, or alone.
void addCertificateItems(const VEXP12DataStoreImpl& impl, const VEXP12Contents& c,
                         const std::vector<Choice>& choices, KeysTaken& taken, VEXP12ItemLists& lists) {
  for (const Choice& ch : choices) {
    const VEXP12CertBag& cert = c.certificates[ch.cert];
    if (ch.keyKind == KeyKind::Plain) {
      const VEXP12KeyBag& key = c.keys[ch.key];
      VEXKeyCertItem* item = impl.createKeyCertItem(cert.certificate, labelOf(cert, key.attributes), key);
      item->setTrusted(true);
      append(lists.keyCertItems, item);
      continue;
    }
    if (ch.keyKind == KeyKind::Shrouded) {
      const VEXP12ShroudedKeyBag& key = c.shroudedKeys[ch.key];
      VEXEncKeyCertItem* item = createEncKeyCertItem(cert.certificate, labelOf(cert, key.attributes), key);
      if (item != nullptr) {
        append(lists.encKeyCertItems, item);
        continue;
      }
      // Neither bag can be named: the key stays a key item and the
      // certificate a certificate item rather than vanish.
      trace(__LINE__, "Unable to build VEXEncKeyCertItem");
      taken.shrouded[ch.key] = false;
    }
    VEXCertItem* item = VEXP12DataStoreImpl::createCertItem(cert.certificate,
                                                            VEXP12DataStoreImpl::labelFromFN(cert.attributes));
    item->setTrusted(true);
    append(lists.certItems, item);
  }
}

// Every key that nothing took is a key item of its own (plain keys first,
// each kind in file order), so that no key is lost.
void addKeysLeftOver(const VEXP12DataStoreImpl& impl, const VEXP12Contents& c, const KeysTaken& taken,
                     VEXP12ItemLists& lists) {
  for (size_t k = 0; k < c.keys.size(); ++k) {
    if (taken.plain[k]) continue;
    const VEXP12KeyBag& key = c.keys[k];
    VEXBuffer publicKey = vexp12items::publicKeyIndexOfPrivateKeyInfo(key.privateKeyInfo);
    append(lists.keyItems, VEXP12DataStoreImpl::createKeyItem(VEXP12DataStoreImpl::labelFromFN(key.attributes),
                                                              impl.encryptUnderStorePassword(key.privateKeyInfo),
                                                              publicKey));
  }
  for (size_t k = 0; k < c.shroudedKeys.size(); ++k) {
    if (taken.shrouded[k]) continue;
    const VEXP12ShroudedKeyBag& key = c.shroudedKeys[k];
    // Decrypted here so that a key that does not open fails the open, not a
    // later use of the key.
    VEXBuffer pki = impl.decryptKey(key);
    append(lists.keyItems,
           VEXP12DataStoreImpl::createKeyItem(VEXP12DataStoreImpl::labelFromFN(key.attributes),
                                              key.encryptedPrivateKeyInfo,
                                              vexp12items::publicKeyIndexOfPrivateKeyInfo(pki)));
  }
}
}  // namespace

void loadP12Items(const VEXP12DataStoreImpl& impl, VEXP12ItemLists& lists) {
  const VEXP12Contents& c = impl.contents();
  KeysTaken taken(c);
  addRequestsWithTheirKeys(c, taken, lists);
  std::vector<Choice> choices = distinctCertificatesInOrder(c);
  chooseKeys(impl, c, choices, taken);
  addCertificateItems(impl, c, choices, taken, lists);
  addKeysLeftOver(impl, c, taken, lists);
}
