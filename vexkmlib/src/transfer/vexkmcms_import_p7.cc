// PKCS#7 certificates into a key database as CA certificates.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vexkmcms_keydb.h"
#include "vexp12items.h"
#include "vexkmcms_transfer.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmpkcs7list.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms_import_p7";

struct ListFree {
  void operator()(VEXKM_CertItemList* l) const { VEXKM_FreeCertItemList(l); }
};

// Is exactly this certificate stored under the label already?
bool storedAlready(const VEXKM_DB_HANDLE handle, const VEXKM_CertItem& cert, const char* label) {
  VEXSharedPtr<VEXKM_DBEntry> entry;
  if (DBList_getOpenDBEntry(handle, entry) != 0) return false;
  std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
  if (!store) return false;
  VEXBuffer key(label, std::strlen(label));
  std::unique_ptr<VEXCertItem> item(store->getItem(VEXDataStore::CERT_INDEX_LABEL, key));
  return item && item->getCertificateDER() == VEXBuffer(cert.der, cert.derLength);
}

// Stores the certificate untrusted: nothing received in a message is
// trusted by being received.
int storeUntrusted(const VEXKM_DB_HANDLE handle, const VEXKM_CertItem& cert, const char* label) {
  VEXSharedPtr<VEXKM_DBEntry> entry;
  if (int rc = DBList_getOpenDBEntry(handle, entry)) return rc;
  std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
  if (!store) return VEXKM_ERR_INVALID_DB_HANDLE;
  return vexkm::guard([&] {
    VEXCertItem item = vexp12items::makeCertItem(VEXBuffer(cert.der, cert.derLength), VEXString(label), 0);
    if (KMCMS_IsKeyLabelUsed(store.get(), label) == 1) return int{VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL};
    int rc = store->insertItem(item) ? int{VEXKM_OK} : int{VEXKM_ERR_DATABASE};
    entry->dropValMgr();
    return rc;
  });
}
}  // namespace

int KMCMS_ImportKeysFromP7Data(VEXKM_DB_HANDLE handle, const unsigned char* der, uint32_t length) {
  VEXKM_TRACE_FUNCTION("KMCMS_ImportKeysFromP7Data");
  if (der == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  VEXSharedPtr<VEXKM_DBEntry> entry;
  if (int rc = DBList_getOpenDBEntry(handle, entry)) return rc;
  VEXKM_CertItemList* raw = nullptr;
  if (int rc = KMCMS_ExtractCertListFromPKCS7Data(der, length, &raw)) return rc;
  std::unique_ptr<VEXKM_CertItemList, ListFree> list(raw);
  // Chain order runs from the first certificate towards its issuers;
  // storing from the far end lets each certificate validate against the
  // issuer stored just before it, up to an anchor the database trusts.
  std::vector<const VEXKM_CertItem*> certs;
  for (const VEXKM_CertItemList* n = list.get(); n != nullptr; n = n->next)
    if (n->certItem != nullptr) certs.push_back(n->certItem);
  for (auto it = certs.rbegin(); it != certs.rend(); ++it) {
    const VEXKM_CertItem& cert = **it;
    const char* label = cert.subject != nullptr && cert.subject->dnString != nullptr ? cert.subject->dnString : "";
    if (*label == '\0') return VEXKM_ERR_INVALID_CERT_CHAIN;
    if (storedAlready(handle, cert, label)) continue;
    if (int rc = storeUntrusted(handle, cert, label)) return rc;
  }
  return VEXKM_OK;
}
