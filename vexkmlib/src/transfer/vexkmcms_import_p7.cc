// PKCS#7 certificates into a key database as CA certificates.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vexkmcms_keydb.h"
#include "vexkmcms_receive.h"
#include "vexp12items.h"
#include "vexkmcms_transfer.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmcms_selfsigned.h"
#include "vexkmpkcs7list.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms_import_p7";

struct ListFree {
  void operator()(VEXKM_CertItemList* l) const { VEXKM_FreeCertItemList(l); }
};

// Is this very certificate stored already, under any label? A message
// brings back the chain the database holds, and its root may be there
// under a name of the caller's choosing.
bool storedAlready(const VEXKM_DB_HANDLE handle, const VEXKM_CertItem& cert) {
  VEXSharedPtr<VEXKM_DBEntry> entry;
  if (DBList_getOpenDBEntry(handle, entry) != 0) return false;
  std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
  if (!store) return false;
  VEXBuffer der(cert.der, cert.derLength);
  VEXBuffer issuerSerial = vexp12items::certificateIndex(der).issuerSerial;
  if (issuerSerial.empty()) return false;
  if (std::unique_ptr<VEXCertItem> c{store->getItem(VEXDataStore::CERT_INDEX_ISSUER_SERIAL, issuerSerial)})
    if (c->getCertificateDER() == der) return true;
  if (std::unique_ptr<VEXKeyCertItem> k{store->getItem(VEXDataStore::KEYCERT_INDEX_ISSUER_SERIAL, issuerSerial)})
    if (k->getCertItem().getCertificateDER() == der) return true;
  return false;
}

// Stores the certificate untrusted: a self-signed certificate of a message
// is somebody's claim to be a root, which receiving it does not make true.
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

bool isSelfSigned(const VEXKM_CertItem& cert) {
  unsigned char self = 0;
  return KMCMS_IsSelfSignedCert(cert.der, cert.derLength, &self) == VEXKM_OK && self != 0;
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
    if (storedAlready(handle, cert)) continue;
    // Others are trusted exactly when they validate to an anchor the
    // database trusts already (the CA-certificate store decides).
    int rc = isSelfSigned(cert) ? storeUntrusted(handle, cert, label)
                                : KMCMS_StoreCACertX(handle, cert.der, cert.derLength, label, 0);
    if (rc != VEXKM_OK) return rc;
  }
  return VEXKM_OK;
}
