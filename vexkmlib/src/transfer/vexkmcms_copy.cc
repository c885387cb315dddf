// The copy between data stores.
#include "vexkmcms_copy.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vexasnutility.h"
#include "vexasnx509.h"
#include "vexdbdatastore.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_keydb.h"
#include "vexkmcms_receive.h"
#include "vexkmguard.h"
#include "vexkmp12store.h"
#include "vexkmstorekeys.h"
#include "vexkmtrace.h"
#include "vexp12items.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms_copy";

// What one label names in the source: at most one of these, asked in this
// order.
struct Found {
  std::unique_ptr<VEXKeyCertItem> keyCert;
  std::unique_ptr<VEXCertItem> cert;
  std::unique_ptr<VEXKeyCertReqItem> request;
  std::unique_ptr<VEXKeyItem> key;
};

Found findItem(const VEXDataStore& store, const std::string& label) {
  VEXBuffer key(label.data(), label.size());
  Found f;
  f.keyCert.reset(store.getItem(VEXDataStore::KEYCERT_INDEX_LABEL, key));
  if (f.keyCert) return f;
  f.cert.reset(store.getItem(VEXDataStore::CERT_INDEX_LABEL, key));
  if (f.cert) return f;
  f.request.reset(store.getItem(VEXDataStore::KEYCERTREQ_INDEX_LABEL, key));
  if (f.request) return f;
  f.key.reset(store.getItem(VEXDataStore::KEY_INDEX_LABEL, key));
  return f;
}

// What findItem gives for each label of a whole source, from one pass over
// it: a look-up by label searches a PKCS#12 source from its start, so a copy
// of everything would search it once per item. For each label and kind the
// first item in the source's order is kept, the one its look-up finds.
using SourceIndex = std::unordered_map<std::string, Found>;

void keepFirst(Found& slot, std::unique_ptr<VEXCertItem> item) {
  if (!slot.cert) slot.cert = std::move(item);
}
void keepFirst(Found& slot, std::unique_ptr<VEXKeyCertItem> item) {
  if (!slot.keyCert) slot.keyCert = std::move(item);
}
void keepFirst(Found& slot, std::unique_ptr<VEXKeyCertReqItem> item) {
  if (!slot.request) slot.request = std::move(item);
}
void keepFirst(Found& slot, std::unique_ptr<VEXKeyItem> item) {
  if (!slot.key) slot.key = std::move(item);
}

// A store without the table of a kind (a native database opened without
// its request database) has no items of that kind.
template <class Item>
void collectLabels(const VEXDataStore& store, VEXDataStore::Iterator* (VEXDataStore::*make)() const,
                   Item* (VEXDataStore::*next)(VEXDataStore::Iterator&) const, std::vector<std::string>& out,
                   SourceIndex& index) {
  std::unique_ptr<VEXDataStore::Iterator> it;
  try {
    it.reset((store.*make)());
  } catch (VEXException& e) {
    if (e.getError() == VEXErr::DB_TABLE_NOT_FOUND) return;
    throw;
  }
  if (!it) return;
  while (std::unique_ptr<Item> item{(store.*next)(*it)}) {
    out.push_back(item->getLabelAsString().str());
    keepFirst(index[out.back()], std::move(item));
  }
}

// The labels to copy: the caller's, or every item's in the source (then
// with the index of the whole source).
std::vector<std::string> labelsToCopy(const VEXDataStore& source, const VEXKM_LabelList* labels,
                                      std::optional<SourceIndex>& index) {
  std::vector<std::string> out;
  if (labels != nullptr) {
    for (const VEXKM_LabelList* n = labels; n != nullptr; n = n->next)
      out.emplace_back(n->label != nullptr ? n->label : "");
    return out;
  }
  SourceIndex& all = index.emplace();
  collectLabels(source, &VEXDataStore::createCertIterator, &VEXDataStore::getNextCertItem, out, all);
  collectLabels(source, &VEXDataStore::createKeyCertIterator, &VEXDataStore::getNextKeyCertItem, out, all);
  collectLabels(source, &VEXDataStore::createKeyCertReqIterator, &VEXDataStore::getNextKeyCertReqItem, out, all);
  collectLabels(source, &VEXDataStore::createKeyIterator, &VEXDataStore::getNextKeyItem, out, all);
  return out;
}

// The copy's own state: passwords of both stores, the target's kind and
// the label still to hand out.
class Copier {
 public:
  // index: every item of source by label (or null: each label is looked up).
  Copier(VEXDataStore& target, const VEXDataStore& source, const char* newLabel, const SourceIndex* index)
      : target_(target), source_(source), newLabel_(newLabel != nullptr ? newLabel : ""), index_(index) {}

  void checkLabelsFree(const std::vector<std::string>& labels) const {
    bool first = true;
    for (const std::string& label : labels) {
      const std::string& given = first && !newLabel_.empty() ? newLabel_ : label;
      first = false;
      if (KMCMS_IsKeyLabelUsed(&target_, given.c_str()) == 1 ||
          std::unique_ptr<VEXKeyItem>(
              target_.getItem(VEXDataStore::KEY_INDEX_LABEL, VEXBuffer(given.data(), given.size()))))
        throw vexkm::CodeError(VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);
    }
  }

  void copy(const std::string& label) {
    if (vexkm::traceOn(vexkm::kLevelInfo)) KMTrace_InfoText(kSrc, __LINE__, "label: " + label);
    Found looked;
    const Found* found = nullptr;
    if (index_ != nullptr) {
      auto at = index_->find(label);
      if (at != index_->end()) found = &at->second;
    } else {
      looked = findItem(source_, label);
      found = &looked;
    }
    if (found == nullptr) throw vexkm::CodeError(VEXKM_ERR_KEY_GET_BY_LABEL);
    const Found& f = *found;
    if (f.keyCert)
      copyKeyCert(*f.keyCert, label);
    else if (f.cert)
      copyCert(*f.cert);
    else if (f.request)
      copyRequest(*f.request, label);
    else if (f.key)
      copyKey(*f.key);
    else
      throw vexkm::CodeError(VEXKM_ERR_KEY_GET_BY_LABEL);
  }

 private:
  const VEXBuffer& sourcePassword() {
    if (!sourcePassword_) sourcePassword_.emplace(KMCMS_StorePassword(source_));
    return *sourcePassword_;
  }
  const VEXBuffer& targetPassword() {
    if (!targetPassword_) targetPassword_.emplace(KMCMS_StorePassword(target_));
    return *targetPassword_;
  }

  KMCMS_MovedKey moveKey(const VEXKeyItem& key) {
    if (key.isTokenKey()) throw vexkm::CodeError(VEXKM_ERR_UNSUPPORTED_OPTION);
    return KMCMS_MoveKey(key.getEncryptedPrivateKeyInfoDER(), sourcePassword(), targetPassword(),
                         KMCMS_GetKeystoreTypeFromDataStore(&target_));
  }

  // The label of the next copied item.
  VEXString nextLabel(const VEXStoreItem& item) {
    if (newLabel_.empty()) return item.getLabelAsString();
    VEXString given(newLabel_);
    newLabel_.clear();
    return given;
  }

  static void relabel(VEXStoreItem& item, const VEXString& label) {
    item.setLabel(label);
    item.setDefault(false);
    item.setRecordId(0);
  }

  [[noreturn]] void keyPairFailed(const std::string& label) const {
    KMTrace_InfoText(kSrc, __LINE__, "checkKeyPair failed " + label);
    throw vexkm::CodeError(VEXKM_ERR_VALIDATION_KEY_PAIR);
  }

  // A refused insert, explained by what the target holds.
  template <class Item>
  void insert(const Item& item, const VEXBuffer& publicKeyIndex) {
    if (target_.insertItem(item)) return;
    if (KMCMS_IsKeyLabelUsed(&target_, item.getLabelAsString().c_str()) == 1)
      throw VEXException(kSrc, __LINE__, VEXErr::DB_DUPLICATE_LABEL, "label in use");
    if (!publicKeyIndex.empty() &&
        (std::unique_ptr<VEXCertItem>(target_.getItem(VEXDataStore::CERT_INDEX_PUBLIC_KEY, publicKeyIndex)) ||
         std::unique_ptr<VEXKeyCertItem>(target_.getItem(VEXDataStore::KEYCERT_INDEX_PUBLIC_KEY, publicKeyIndex))))
      throw VEXException(kSrc, __LINE__, VEXErr::DB_DUPLICATE_UNSIGNED_CERT, "public key in use");
    throw VEXException(kSrc, __LINE__, VEXErr::CRYPTO_KEY, "item refused");
  }

  // The same certificate under the same label is there already.
  bool alreadyThere(const VEXString& label, const VEXBuffer& certificateDer) const {
    VEXBuffer key(label.c_str(), label.str().size());
    if (std::unique_ptr<VEXCertItem> c{target_.getItem(VEXDataStore::CERT_INDEX_LABEL, key)})
      return c->getCertificateDER() == certificateDer;
    return false;
  }

  void copyKeyCert(const VEXKeyCertItem& item, const std::string& label) {
    KMCMS_MovedKey moved = moveKey(item.getKeyItem());
    const VEXBuffer& cert = item.getCertItem().getCertificateDER();
    if (!vexp12items::keyMatchesCertificate(moved.privateKeyInfo, cert)) keyPairFailed(label);
    VEXKeyCertItem copy(item);
    VEXString to = nextLabel(item);
    relabel(copy, to);
    relabel(copy.getCertItem(), to);
    relabel(copy.getKeyItem(), to);
    copy.getKeyItem().setEncryptedPrivateKeyInfoDER(moved.epki);
    insert(copy, copy.getIndex().publicKey);
  }

  void copyCert(const VEXCertItem& item) {
    VEXCertItem copy(item);
    VEXString to = nextLabel(item);
    relabel(copy, to);
    if (alreadyThere(to, copy.getCertificateDER())) return;
    // The certificate a pending request of the target waits for joins that
    // request under the request's label.
    if (receivedByTarget(copy.getCertificateDER())) return;
    insert(copy, copy.getIndex().publicKey);
  }

  bool receivedByTarget(const VEXBuffer& der) {
    VEXASNx509Certificate certificate;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(der), certificate);
    try {
      KMCMS_ReceiveCert_ByDataStore(target_, certificate, 0);
      return true;
    } catch (VEXException& e) {
      // No pending request carries its key, or the target keeps none.
      if (e.getError() == VEXErr::DB_TABLE_CORRUPT || e.getError() == VEXErr::DB_TABLE_NOT_FOUND) return false;
      throw;
    }
  }

  void copyRequest(const VEXKeyCertReqItem& item, const std::string& label) {
    KMCMS_MovedKey moved = moveKey(item.getKeyItem());
    VEXBuffer requestKey = vexp12items::requestIndex(item.getCertificationRequestDER()).publicKey;
    if (requestKey.empty() || !(vexp12items::publicKeyIndexOfPrivateKeyInfo(moved.privateKeyInfo) == requestKey))
      keyPairFailed(label);
    VEXKeyCertReqItem copy(item);
    VEXString to = nextLabel(item);
    relabel(copy, to);
    relabel(copy.getKeyItem(), to);
    copy.getKeyItem().setEncryptedPrivateKeyInfoDER(moved.epki);
    insert(copy, VEXBuffer());
  }

  void copyKey(const VEXKeyItem& item) {
    KMCMS_MovedKey moved = moveKey(item);
    VEXKeyItem copy(item);
    relabel(copy, nextLabel(item));
    copy.setEncryptedPrivateKeyInfoDER(moved.epki);
    insert(copy, VEXBuffer());
  }

  VEXDataStore& target_;
  const VEXDataStore& source_;
  std::string newLabel_;
  const SourceIndex* index_;
  std::optional<VEXBuffer> sourcePassword_;
  std::optional<VEXBuffer> targetPassword_;
};
}  // namespace

int KMCMS_ImportKeysDS(VEXDataStore& target, const VEXDataStore& source, const VEXKM_LabelList* labels,
                       const char* newLabel, const vexkm::CopyOptions& options,
                       const VEXDataStore::AlgorithmFactoryPtr& /*factory: the checks run on OpenSSL*/) {
  VEXKM_TRACE_FUNCTION("KMCMS_ImportKeysDS()");
  std::vector<std::string> names;
  std::optional<SourceIndex> index;
  int rc = vexkm::guard([&] {
    names = labelsToCopy(source, labels, index);
    return int{VEXKM_OK};
  });
  if (rc != VEXKM_OK) return rc;

  auto copyAll = [&] {
    Copier copier(target, source, newLabel, index ? &*index : nullptr);
    if (options.checkLabelsFirst) copier.checkLabelsFree(names);
    for (const std::string& label : names) copier.copy(label);
    return int{VEXKM_OK};
  };
  // A native target would flush a transaction to disk for every item: the
  // batch runs as one. A failure inside it rolls all of it back (a refused
  // insert aborts the engine's transaction), so the copy then runs again
  // item by item, which keeps what comes before the failing label, as a
  // copy without the transaction would have.
  if (auto* native = dynamic_cast<VEXDBDataStore*>(&target)) {
    rc = vexkm::guard([&] {
      std::unique_ptr<VEXDBEngine::Transaction> transaction = native->beginTransaction();
      copyAll();
      transaction->commit();
      return int{VEXKM_OK};
    });
    if (rc != VEXKM_OK) rc = vexkm::guard(copyAll);
    return rc;
  }
  // A PKCS#12 target would write its whole file for every item.
  auto* p12 = dynamic_cast<VEXP12DataStore*>(&target);
  std::optional<VEXP12DataStore::Batch> batch;
  rc = vexkm::guard([&] {
    if (p12 != nullptr) batch.emplace(*p12);
    return copyAll();
  });
  if (batch) {
    // Whatever was added is written now, also after a failure: the batch's
    // end restores auto-commit even when the write fails.
    int written = vexkm::guard([&] {
      batch->commit();
      return int{VEXKM_OK};
    });
    if (rc == VEXKM_OK) rc = written;
  }
  return rc;
}
