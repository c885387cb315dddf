// Key item look-ups of an open key database: the default key, the item under
// a label (alone or with its issuer chain), the request under a label and the
// items that carry a public key.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <new>

#include "vexasnutility.h"
#include "vexasnx509.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_lookups.h"
#include "vexkmtrace.h"
#include "vexmemory.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

// A key item list under construction; frees what it holds unless handed out.
// A key item that cannot be linked is freed before the allocation failure
// travels on.
class KeyItemListBuilder {
 public:
  KeyItemListBuilder() = default;
  ~KeyItemListBuilder() { VEXKM_FreeKeyItemList(head_); }
  KeyItemListBuilder(const KeyItemListBuilder&) = delete;
  KeyItemListBuilder& operator=(const KeyItemListBuilder&) = delete;

  void append(VEXKM_KeyItem* item) {
    auto* node = static_cast<VEXKM_KeyItemList*>(vex_malloc(sizeof(VEXKM_KeyItemList)));
    if (node == nullptr) {
      VEXKM_FreeKeyItem(item);
      throw std::bad_alloc();
    }
    node->keyItem = item;
    node->next = nullptr;
    if (tail_ == nullptr)
      head_ = node;
    else
      tail_->next = node;
    tail_ = node;
  }
  VEXKM_KeyItemList* release() {
    VEXKM_KeyItemList* h = head_;
    head_ = tail_ = nullptr;
    return h;
  }

 private:
  VEXKM_KeyItemList* head_ = nullptr;
  VEXKM_KeyItemList* tail_ = nullptr;
};

bool unsupported(VEXException& e) { return e.getError() == VEXErr::UNSUPPORTED_OPTION; }

// The stored items of one kind under a multi-item index; a store without the
// index is walked instead and each item offered to keep().
template <class Item, class Index, class Keep>
VEXDataStore::ItemList<Item> itemsBy(const VEXDataStore& store, Index index, const VEXBuffer& value,
                                     VEXDataStore::Iterator* (VEXDataStore::*make)() const,
                                     Item* (VEXDataStore::*next)(VEXDataStore::Iterator&) const, Keep keep) {
  try {
    return store.getItems(index, value);
  } catch (VEXException& e) {
    if (!unsupported(e)) throw;
  }
  VEXDataStore::ItemList<Item> out;
  std::unique_ptr<VEXDataStore::Iterator> it((store.*make)());
  if (!it) return out;
  while (std::unique_ptr<Item> item{(store.*next)(*it)})
    if (keep(*item)) out.push_back(std::move(item));
  return out;
}

// SHA-1 of the DER SubjectPublicKeyInfo: the stores' public-key index.
VEXBuffer sha1(const VEXBuffer& der) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int mdLen = 0;
  if (EVP_Digest(der.data(), der.length(), md, &mdLen, EVP_sha1(), nullptr) != 1)
    throw VEXException(kSrc, __LINE__, VEXErr::CRYPTO_GENERAL, "SHA-1");
  return VEXBuffer(md, mdLen);
}

VEXBuffer publicKeyIndex(X509_PUBKEY* key) {
  unsigned char* der = nullptr;
  int n = i2d_X509_PUBKEY(key, &der);
  if (n <= 0) throw VEXVALException(kSrc, __LINE__, VEXErr::VALIDATION_ASN, "subjectPublicKeyInfo");
  VEXBuffer out(der, static_cast<size_t>(n));
  OPENSSL_free(der);
  return sha1(out);
}

VEXBuffer publicKeyIndexOfCertificate(const VEXBuffer& der) {
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.length()));
  if (x == nullptr) {
    ERR_clear_error();
    return VEXBuffer();
  }
  VEXBuffer out = publicKeyIndex(X509_get_X509_PUBKEY(x));
  X509_free(x);
  return out;
}

// The key item of a stand-alone key: its EncryptedPrivateKeyInfo as stored
// (under the database password) or none at all, never one made afresh under
// an empty password, which would hand the key out in the clear to anyone.
VEXKM_KeyItem* keyItemOfKey(const VEXKeyItem& item) { return KMCMS_GetKeyItemFromKeyItem(item); }

VEXKM_KeyItem* keyItemOf(const VEXStoreItem* item) {
  if (auto* kc = dynamic_cast<const VEXKeyCertItem*>(item)) return KMCMS_GetKeyItemFromKeyCertItem(*kc);
  if (auto* c = dynamic_cast<const VEXCertItem*>(item)) return KMCMS_GetKeyItemFromCertItem(*c);
  if (auto* k = dynamic_cast<const VEXKeyItem*>(item)) return keyItemOfKey(*k);
  if (auto* crl = dynamic_cast<const VEXCrlItem*>(item)) return KMCMS_GetKeyItem(*crl);
  return nullptr;
}
}  // namespace

int KMCMS_GetDefaultKeyItem(VEXKM_DB_HANDLE handle, VEXKM_KeyItem** keyItem) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetDefaultKeyItem()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (keyItem == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *keyItem = nullptr;
  return vexkm::onOpenEntry(handle, [&](VEXKM_DBEntry&, VEXDataStore& store) {
    auto defaults = itemsBy<VEXKeyCertItem>(
        store, VEXDataStore::KEYCERT_MINDEX_DEFAULT, VEXBuffer(), &VEXDataStore::createKeyCertIterator,
        &VEXDataStore::getNextKeyCertItem, [](const VEXKeyCertItem& i) { return i.isDefault(); });
    for (const auto& item : defaults) {
      if (!item || !item->isDefault()) continue;
      *keyItem = KMCMS_GetKeyItemFromKeyCertItem(*item);
      break;
    }
    return VEXKM_OK;
  });
}

int KMCMS_GetKeyItemByDSLabel(const VEXDataStore& store, const char* label, VEXKM_KeyItem** keyItem) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetKeyItemByDSLabel()");
  if (label == nullptr || keyItem == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *keyItem = nullptr;
  return vexkm::guard([&] {
    std::unique_ptr<VEXStoreItem> holder;
    VEXKeyCertReqItem* req = nullptr;
    VEXStoreItem* found = kmcms_find_item(store, label, holder, nullptr, nullptr, &req, nullptr, nullptr);
    // Requests are not key items: their look-up is the request one.
    if (found == nullptr || req != nullptr) return int{VEXKM_ERR_KEY_GET_BY_LABEL};
    VEXKM_KeyItem* item = keyItemOf(found);
    if (item == nullptr) return int{VEXKM_ERR_KEY_GET_BY_LABEL};
    *keyItem = item;
    return int{VEXKM_OK};
  });
}

int KMCMS_GetKeyItemByLabel(VEXKM_DB_HANDLE handle, const char* label, VEXKM_KeyItem** keyItem) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetKeyItemByLabel()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (label == nullptr || keyItem == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *keyItem = nullptr;
  vexkm::traceText(kSrc, __LINE__, "keyLabel:", label);
  return vexkm::onOpenEntry(handle, [&](VEXKM_DBEntry&, VEXDataStore& store) {
    return KMCMS_GetKeyItemByDSLabel(store, label, keyItem);
  });
}

int KMCMS_GetReqKeyItemByLabel(VEXKM_DB_HANDLE handle, const char* label, VEXKM_ReqKeyItem** reqKeyItem) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetReqKeyItemByLabel()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (label == nullptr || reqKeyItem == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *reqKeyItem = nullptr;
  vexkm::traceText(kSrc, __LINE__, "label:", label);
  return vexkm::onOpenEntry(handle, [&](VEXKM_DBEntry& entry, VEXDataStore& store) {
    std::unique_ptr<VEXKeyCertReqItem> req;
    try {
      req.reset(store.getItem(VEXDataStore::KEYCERTREQ_INDEX_LABEL, vexkm::labelValue(label)));
    } catch (VEXException& e) {
      if (!unsupported(e)) throw;  // a store without requests holds none
    }
    if (!req) return int{VEXKM_ERR_KEY_GET_BY_LABEL};
    if (entry.kind() == VEXKM_DBTYPE_NATIVE) {
      // The native request database answers with its key-pair record, the
      // form its records were written in.
      if (entry.keyDb() == nullptr) return int{VEXKM_ERR_INVALID_DB_HANDLE};
      std::unique_ptr<VEXASNKeyPairRecord> record = KMCMS_GetKeyPairByLabel(*entry.keyDb(), label);
      if (!record) return int{VEXKM_ERR_KEY_GET_BY_LABEL};
      *reqKeyItem = KMCMS_GetReqKeyItemFromKeyPairRec(*record);
      return int{VEXKM_OK};
    }
    // Other stores keep the request as it was signed when made.
    *reqKeyItem = KMCMS_GetReqKeyItemFromKeyCertReqItem(*req);
    return int{VEXKM_OK};
  });
}

int KMCMS_GetMSKeyItemListByLabel(VEXKM_DBEntry& /*entry*/, const VEXDataStore& store, const char* label,
                                  VEXKM_KeyItemList** list) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetMSKeyItemListByLabel()");
  *list = nullptr;
  std::unique_ptr<VEXStoreItem> holder;
  VEXCertItem* cert = nullptr;
  VEXKeyCertItem* keyCert = nullptr;
  kmcms_find_item(store, label, holder, &cert, &keyCert, nullptr, nullptr, nullptr);
  if (cert == nullptr && keyCert == nullptr) return VEXKM_ERR_KEY_GET_BY_LABEL;
  KeyItemListBuilder out;
  out.append(keyCert != nullptr ? KMCMS_GetKeyItemFromKeyCertItem(*keyCert)
                                : KMCMS_GetKeyItemFromCertItem(*cert));
  const VEXBuffer& der =
      keyCert != nullptr ? keyCert->getCertItem().getCertificateDER() : cert->getCertificateDER();
  std::vector<std::unique_ptr<VEXKeyCertItem>> chain;
  // A self-issued certificate has an empty chain and is a list of its own;
  // any other needs a path to a self-issued one.
  if (!KMCMS_GetIssuerChainKey(store, der, chain)) return VEXKM_ERR_FIND_ISSUER_CHAIN;
  for (const auto& element : chain) {
    if (!element) continue;
    // The stored item itself, for its own flags and key (the chain element
    // carries the path's certificate and label only).
    std::unique_ptr<VEXStoreItem> stored;
    VEXCertItem* c = nullptr;
    VEXKeyCertItem* kc = nullptr;
    kmcms_find_item(store, element->getLabelAsString().c_str(), stored, &c, &kc, nullptr, nullptr, nullptr);
    if (kc != nullptr)
      out.append(KMCMS_GetKeyItemFromKeyCertItem(*kc));
    else if (c != nullptr)
      out.append(KMCMS_GetKeyItemFromCertItem(*c));
    else
      break;  // gone since the path was built: the chain ends here
  }
  *list = out.release();
  return VEXKM_OK;
}

int KMCMS_GetKeyItemListByLabel(VEXKM_DB_HANDLE handle, const char* label, VEXKM_KeyItemList** list) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetKeyItemListByLabel()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (label == nullptr || list == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *list = nullptr;
  vexkm::traceText(kSrc, __LINE__, "label:", label);
  return vexkm::onOpenEntry(handle, [&](VEXKM_DBEntry& entry, VEXDataStore& store) {
    return KMCMS_GetMSKeyItemListByLabel(entry, store, label, list);
  });
}

int KMCMS_GetKeyItemsByPublicKey(VEXKM_DB_HANDLE handle, int32_t length, const unsigned char* data,
                                 VEXKM_KeyItemList** list) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetKeyItemsByPublicKey()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (data == nullptr || list == nullptr || length <= 0) return VEXKM_ERR_NULL_PARAMETER;
  *list = nullptr;
  return vexkm::onOpenEntry(handle, [&](VEXKM_DBEntry&, VEXDataStore& store) {
    // Read with the companion codec (OpenSSL would build the key through
    // its provider decoders, the dearest part of the look-up); its DER
    // re-encoding is what the stores hashed.
    VEXASNSubjectPublicKeyInfo spki;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(data, static_cast<size_t>(length)), spki);
    const VEXBuffer index = sha1(VEXASNUtility::getDEREncoding(spki));
    KeyItemListBuilder out;
    auto keyCerts = itemsBy<VEXKeyCertItem>(
        store, VEXDataStore::KEYCERT_MINDEX_PUBLIC_KEY, index, &VEXDataStore::createKeyCertIterator,
        &VEXDataStore::getNextKeyCertItem, [&](const VEXKeyCertItem& i) {
          return publicKeyIndexOfCertificate(i.getCertItem().getCertificateDER()) == index;
        });
    for (const auto& item : keyCerts)
      if (item) out.append(KMCMS_GetKeyItemFromKeyCertItem(*item));
    if (keyCerts.empty()) {
      // Only when no personal certificate has the key: a certificate of
      // one's own key outranks copies of it kept without the key.
      auto certs = itemsBy<VEXCertItem>(
          store, VEXDataStore::CERT_MINDEX_PUBLIC_KEY, index, &VEXDataStore::createCertIterator,
          &VEXDataStore::getNextCertItem,
          [&](const VEXCertItem& i) { return publicKeyIndexOfCertificate(i.getCertificateDER()) == index; });
      for (const auto& item : certs)
        if (item) out.append(KMCMS_GetKeyItemFromCertItem(*item));
    }
    *list = out.release();
    return int{VEXKM_OK};
  });
}
