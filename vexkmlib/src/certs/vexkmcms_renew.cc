#include "vexkmcms_renew.h"

#include <memory>
#include <vector>

#include "vexasnutility.h"
#include "vexasnx509.h"
#include "vexdbdatastore.h"
#include "vexexception.h"
#include "vexkmcalltrace.h"
#include "vexkmcms_namematch.h"
#include "vexkmcms_validate.h"
#include "vexkmdb.h"
#include "vexkmdropvalmgr.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexp12items.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

using Items = VEXDataStore::ItemList<VEXKeyCertItem>;

struct Period {
  int64_t from = 0;
  int64_t to = 0;
};

Period periodOf(const VEXASNx509Certificate& cert) {
  Period p;
  VEXASNUtility::check(cert.tbsCertificate.validity.notBefore.get_value(p.from), kSrc, __LINE__);
  VEXASNUtility::check(cert.tbsCertificate.validity.notAfter.get_value(p.to), kSrc, __LINE__);
  return p;
}

// The key-and-certificate items with the certificate's public key and
// subject, in the store's order.
// periods receives each item's validity.
Items holdersOf(const VEXDataStore& store, const VEXBuffer& der, const VEXASNx509Certificate& cert,
                std::vector<Period>& periods) {
  Items found = store.getItems(VEXDataStore::KEYCERT_MINDEX_PUBLIC_KEY,
                               vexp12items::publicKeyIndexOfCertificate(der));
  Items out;
  for (auto& item : found) {
    VEXASNx509Certificate old;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(item->getCertItem().getCertificateDER()), old);
    // The same key certified for someone else is no renewal of this one.
    if (!KMCMS_NamesMatch(old.tbsCertificate.subject, cert.tbsCertificate.subject)) continue;
    out.push_back(std::move(item));
    periods.push_back(periodOf(old));
  }
  return out;
}

int checkArguments(VEXKM_DB_HANDLE handle, const unsigned char* der, uint32_t length) {
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (der == nullptr || length == 0) return VEXKM_ERR_NULL_PARAMETER;
  return 0;
}
}  // namespace

int KMCMS_CheckCertAsRenewal(VEXKM_DB_HANDLE handle, const unsigned char* certDer, uint32_t certLength,
                             unsigned char* status) {
  VEXKM_TRACE_FUNCTION("KMCMS_CheckCertAsRenewal()");
  int rc = checkArguments(handle, certDer, certLength);
  if (rc != 0) return rc;
  if (status == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *status = 0;
  return vexkm::guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry;
    int r = DBList_getOpenDBEntry(handle, entry);
    if (r != 0) return r;
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    const VEXBuffer der(certDer, certLength);
    VEXASNx509Certificate cert;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(der), cert);
    const Period fresh = periodOf(cert);
    std::vector<Period> periods;
    Items items = holdersOf(*store, der, cert, periods);
    unsigned char answer = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i]->getCertItem().getCertificateDER() == der) break;  // already stored
      const Period& old = periods[i];
      if (fresh.from < old.from || fresh.to < old.to) continue;
      answer = 1;
      break;
    }
    if (answer == 1) {
      try {
        KMCMS_ValidateCert(*entry, der, nullptr);
      } catch (const VEXException&) {
        answer = 0;  // would not be put in place
      }
    }
    *status = answer;
    if (KMCallTrace_IsEnabled()) KMCallTrace_Write("KMCMS_CheckCertAsRenewal() 0500, status=%d", answer);
    return 0;
  });
}

int KMCMS_RenewCert(VEXKM_DB_HANDLE handle, const unsigned char* certDer, uint32_t certLength) {
  VEXKM_TRACE_FUNCTION("KMCMS_RenewCert()");
  int rc = checkArguments(handle, certDer, certLength);
  if (rc != 0) return rc;
  return vexkm::guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry;
    int r = DBList_getOpenDBEntry(handle, entry);
    if (r != 0) return r;
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    const VEXBuffer der(certDer, certLength);
    VEXASNx509Certificate cert;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(der), cert);
    std::vector<Period> periods;
    Items items = holdersOf(*store, der, cert, periods);
    if (items.empty()) return VEXKM_ERR_KEY_GET_BY_LABEL;
    KMCMS_ValidateCert(*entry, der, nullptr);

    std::unique_ptr<VEXDBEngine::Transaction> tx;
    if (auto* db = dynamic_cast<VEXDBDataStore*>(store.get())) tx = db->beginTransaction();
    vexkm::DropValMgrOnExit drop{*entry};
    int result = 0;
    for (const auto& item : items) {
      VEXCertItem certItem =
          vexp12items::makeCertItem(der, item->getCertItem().getLabelAsString(), item->getCertItem().getFlags());
      VEXKeyCertItem renewed(item->getKeyItem(), certItem);
      renewed.setLabel(item->getLabelAsString());
      renewed.setFlags(item->getFlags());
      renewed.setRecordId(item->getRecordId());
      if (!store->updateItem(renewed)) result = VEXKM_ERR_DATABASE;
    }
    // All or nothing where the store can promise it.
    if (tx && result == 0) tx->commit();
    return result;
  });
}
