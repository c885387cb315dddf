// Insertion checks everything it can before the store is touched (the
// certificate's validity, the key pair, decoding), so that a refusal never
// has to be undone. What can only fail after the add (making the new key the
// default) runs inside the native database's transaction, or is undone by
// deleting the added item in stores without transactions.
#include "vexkmcms_insert.h"

#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "ruvvalmanager.h"
#include "vexasnpkcs.h"
#include "vexasnutility.h"
#include "vexasnx509.h"
#include "vexdbdatastore.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_selfsigned.h"
#include "vexkmcms_storekey.h"
#include "vexkmcms_validate.h"
#include "vexkmdb.h"
#include "vexkmdropvalmgr.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexp12items.h"
#include "vexstoreitem.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

void traceText(int line, const std::string& text) {
  if (vexkm::traceOn(vexkm::kLevelInfo)) KMTrace_InfoText(kSrc, line, text);
}

VEXBuffer labelKey(const char* label) {
  return VEXBuffer(reinterpret_cast<const uint8_t*>(label), std::strlen(label));
}

// The DER must be exactly one value of obj's type.
template <class T>
void decodeInto(const unsigned char* der, uint32_t length, T& obj) {
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(der, length), obj);
}

// The native database's write transaction when the store has one; other
// stores commit each call.
std::unique_ptr<VEXDBEngine::Transaction> beginIfNative(VEXDataStore& store) {
  if (auto* db = dynamic_cast<VEXDBDataStore*>(&store)) return db->beginTransaction();
  return nullptr;
}

// The certificate must validate against the database. A self-signed
// certificate stored as trusted is its own trust anchor: the database does
// not hold it yet, so only its own signature and its validity period are
// judged then.
void validateForInsert(VEXKM_DBEntry& entry, const VEXASNx509Certificate& cert, const VEXBuffer& der,
                       bool trusted, const VEXDataStore& store) {
  try {
    KMCMS_ValidateCert(entry, der, nullptr);
  } catch (VEXException& e) {
    if (!trusted || KMCMS_GetErrorCode(e) != VEXKM_ERR_CERT_ROOT_NOT_TRUSTED) throw;
    auto factory = store.getAlgorithmFactory();
    if (!factory || !KMCMS_CertIsSelfSigned(cert, der.data(), static_cast<uint32_t>(der.length()), *factory))
      throw;
    int64_t from = 0, to = 0;
    VEXASNUtility::check(cert.tbsCertificate.validity.notBefore.get_value(from), kSrc, __LINE__);
    VEXASNUtility::check(cert.tbsCertificate.validity.notAfter.get_value(to), kSrc, __LINE__);
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (now < from || now > to) throw vexkm::CodeError(VEXKM_ERR_VALIDATION_KEY_VALIDITY);
  }
}

// Makes the stored key-and-certificate item of label the only default key.
void makeOnlyDefault(VEXDataStore& store, const VEXBuffer& label) {
  KMCMS_KeyDbTurnOffDefault(store);
  std::unique_ptr<VEXKeyCertItem> added(store.getItem(VEXDataStore::KEYCERT_INDEX_LABEL, label));
  if (!added) throw vexkm::CodeError(VEXKM_ERR_DATABASE);
  added->setDefault(true);
  if (!store.updateItem(*added)) throw vexkm::CodeError(VEXKM_ERR_DATABASE);
}
}  // namespace

int KMCMS_InsertKey(VEXKM_DB_HANDLE handle, const char* label, uint32_t certLength,
                    const unsigned char* certDer, uint32_t keyLength, const unsigned char* keyDer,
                    unsigned char trusted, unsigned char isDefault) {
  VEXKM_TRACE_FUNCTION("KMCMS_InsertKey()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (certLength == 0 || certDer == nullptr || label == nullptr || *label == '\0')
    return VEXKM_ERR_NULL_PARAMETER;
  // A length with no bytes behind it is a caller's slip, not "no key".
  if (keyLength != 0 && keyDer == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  traceText(__LINE__, std::string("keyLabel:") + label);
  VEXSharedPtr<VEXKM_DBEntry> entry;
  std::shared_ptr<VEXDataStore> store;
  return vexkm::guard([&] {
    int rc = DBList_getOpenDBEntry(handle, entry);
    if (rc != 0) return rc;
    store = entry->dataStoreRef();
    const VEXBuffer cert(certDer, certLength);
    VEXASNx509Certificate decoded;
    decodeInto(certDer, certLength, decoded);
    validateForInsert(*entry, decoded, cert, trusted != 0, *store);

    const VEXBuffer key = labelKey(label);
    VEXASNUTF8String utf8;
    KMCMS_ConvertToasn_UTF8String(label, utf8);
    const VEXString itemLabel = VEXASNUtility::getAsString(utf8);
    VEXCertItem certItem = vexp12items::makeCertItem(cert, itemLabel, 0);
    certItem.setTrusted(trusted != 0);

    if (keyLength == 0) {
      if (!store->insertItem(certItem)) {
        entry->dropValMgr();
        return VEXKM_ERR_DATABASE;
      }
      // The next validation must see this certificate among the stored ones.
      KMCMS_ValMgrCertificateAdded(*entry, cert);
      return 0;
    }

    VEXASNEncryptedPrivateKeyInfo epki;
    decodeInto(keyDer, keyLength, epki);
    const VEXBuffer epkiDer(keyDer, keyLength, true);
    auto factory = store->getAlgorithmFactory();
    if (!factory) return VEXKM_ERR_NOT_INITIALIZED;
    // The key must open under the database's password and be the
    // certificate's: proven before anything is stored.
    const VEXKRYKey privateKey = KMCMS_StorePrivateKey(*store, epkiDer, *factory);
    if (!KMCMS_KeyPairMatches(
            privateKey, VEXASNUtility::getDEREncoding(decoded.tbsCertificate.subjectPublicKeyInfo),
            *factory)) {
      traceText(__LINE__, std::string("checkKeyPair failed:") + label);
      return VEXKM_ERR_VALIDATION_KEY_PAIR;
    }

    VEXEncKeyCertItem item(epkiDer, certItem);
    item.setLabel(itemLabel);
    std::unique_ptr<VEXDBEngine::Transaction> tx = beginIfNative(*store);
    if (!store->insertItem(item)) return VEXKM_ERR_DATABASE;
    // Until the add is committed (or undone) the cached manager may not
    // take it in: a failure from here on leaves a new build to the next use.
    vexkm::DropValMgrOnExit dropOnFailure{*entry};
    if (isDefault != 0) {
      try {
        makeOnlyDefault(*store, key);
      } catch (...) {
        // Without a transaction the add is undone by hand; the defaults
        // cleared before the failure cannot be told apart any more.
        if (!tx) {
          std::unique_ptr<VEXKeyCertItem> added(store->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, key));
          if (added && !store->deleteItem(*added)) traceText(__LINE__, "delete failed");
        }
        throw;
      }
    }
    if (tx) tx->commit();
    dropOnFailure.dismiss();
    KMCMS_ValMgrCertificateAdded(*entry, cert);
    return 0;
  });
}

int KMCMS_InsertReqKey(VEXKM_DB_HANDLE handle, const char* label, uint32_t reqLength,
                       const unsigned char* reqDer, uint32_t keyLength, const unsigned char* keyDer) {
  VEXKM_TRACE_FUNCTION("KMCMS_InsertReqKey()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (label == nullptr || *label == '\0') return VEXKM_ERR_NULL_PARAMETER;
  if (reqLength == 0 || keyLength == 0 || reqDer == nullptr || keyDer == nullptr)
    return VEXKM_ERR_NULL_PARAMETER;
  return vexkm::guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry;
    int rc = DBList_getOpenDBEntry(handle, entry);
    if (rc != 0) return rc;
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    VEXASNCertificationRequest request;
    decodeInto(reqDer, reqLength, request);
    auto factory = store->getAlgorithmFactory();
    if (!factory) return VEXKM_ERR_NOT_INITIALIZED;
    VEXASNUTF8String utf8;
    KMCMS_ConvertToasn_UTF8String(label, utf8);
    const VEXString itemLabel = VEXASNUtility::getAsString(utf8);
    VEXASNEncryptedPrivateKeyInfo epki;
    decodeInto(keyDer, keyLength, epki);
    const VEXBuffer epkiDer(keyDer, keyLength, true);

    const VEXKRYKey privateKey = KMCMS_StorePrivateKey(*store, epkiDer, *factory);
    if (!KMCMS_KeyPairMatches(
            privateKey,
            VEXASNUtility::getDEREncoding(request.certificationRequestInfo.subjectPKInfo), *factory)) {
      traceText(__LINE__, std::string("checkKeyPair failed:") + label);
      return VEXKM_ERR_VALIDATION_KEY_PAIR;
    }
    const VEXBuffer reqBytes(reqDer, reqLength);
    const VEXBuffer pkIndex = vexp12items::requestIndex(reqBytes).publicKey;
    VEXKeyItem keyItem = vexp12items::makeKeyItem(epkiDer, pkIndex, itemLabel, 0);
    VEXKeyCertReqItem item = vexp12items::makeRequestItem(reqBytes, keyItem, itemLabel);
    return store->insertItem(item) ? 0 : VEXKM_ERR_DATABASE;
  });
}

int KMCMS_DeleteKey(VEXKM_DB_HANDLE handle, const char* label) {
  VEXKM_TRACE_FUNCTION("KMCMS_DeleteKey()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (label == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  return vexkm::guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry;
    int rc = DBList_getOpenDBEntry(handle, entry);
    if (rc != 0) return rc;
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    // Whatever happens below, the cached manager may know the item.
    vexkm::DropValMgrOnExit drop{*entry};
    const VEXBuffer key = labelKey(label);
    if (std::unique_ptr<VEXKeyCertItem> kc{store->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, key)})
      return store->deleteItem(*kc) ? 0 : VEXKM_ERR_DATABASE;
    if (std::unique_ptr<VEXCertItem> c{store->getItem(VEXDataStore::CERT_INDEX_LABEL, key)})
      return store->deleteItem(*c) ? 0 : VEXKM_ERR_DATABASE;
    return VEXKM_ERR_KEY_GET_BY_LABEL;
  });
}

int KMCMS_DeleteRequestKeyPair(VEXKM_DB_HANDLE handle, const char* label) {
  VEXKM_TRACE_FUNCTION("KMCMS_DeleteRequestKeyPair()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (label == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  return vexkm::guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry;
    int rc = DBList_getOpenDBEntry(handle, entry);
    if (rc != 0) return rc;
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    std::unique_ptr<VEXKeyCertReqItem> item(
        store->getItem(VEXDataStore::KEYCERTREQ_INDEX_LABEL, labelKey(label)));
    if (!item) return VEXKM_ERR_KEY_GET_BY_LABEL;
    return store->deleteItem(*item) ? 0 : VEXKM_ERR_DATABASE;
  });
}
