// Receiving the certificate that answers a pending request: the request's
// key pair and the certificate become one key-and-certificate item under the
// request's label, in one write.
#include "vexkmcms_receive.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "vexasnutility.h"
#include "vexasnx509.h"
#include "vexdatastoreif.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_onestep.h"
#include "vexkmcms_validate.h"
#include "vexkmdb.h"
#include "vexkmdropvalmgr.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexp12items.h"
#include "vexstoreitem.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";
// The companion numbers of this Part's two refusals: no pending request
// carries the certificate's key, and the store would not take the merge.
constexpr long kNoPendingRequest = VEXErr::DB_TABLE_CORRUPT;
constexpr long kReplaceRefused = VEXErr::DB_TABLE_CORRUPT_3;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct ReqFree {
  void operator()(X509_REQ* r) const { X509_REQ_free(r); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

PkeyPtr publicKeyOf(const VEXBuffer& spkiDer) {
  const unsigned char* p = spkiDer.data();
  return PkeyPtr(d2i_PUBKEY(nullptr, &p, static_cast<long>(spkiDer.size())));
}

// The request's public key is the pair's: a request that does not decode
// matches nothing.
bool requestCarries(const VEXKeyCertReqItem& request, EVP_PKEY* key) {
  const VEXBuffer& der = request.getCertificationRequestDER();
  const unsigned char* p = der.data();
  std::unique_ptr<X509_REQ, ReqFree> req(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
  if (req == nullptr) return false;
  EVP_PKEY* theirs = X509_REQ_get0_pubkey(req.get());
  return theirs != nullptr && EVP_PKEY_eq(theirs, key) == 1;
}

// The first pending request, in the store's order, whose public key is the
// certificate's; null when none (a store without a request database has
// none).
std::unique_ptr<VEXKeyCertReqItem> matchingRequest(const VEXDataStore& store, EVP_PKEY* key) {
  std::unique_ptr<VEXDataStore::Iterator> it;
  try {
    it.reset(store.createKeyCertReqIterator());
  } catch (const VEXException& e) {
    if (e.getError() == VEXErr::DB_TABLE_NOT_FOUND) return nullptr;
    throw;
  }
  while (it) {
    std::unique_ptr<VEXKeyCertReqItem> request(store.getNextKeyCertReqItem(*it));
    if (!request) break;
    if (requestCarries(*request, key)) return request;
  }
  return nullptr;
}

// The merged item: the request's key under its label with the certificate,
// trusted (it validated or the caller vouches for it), default on request.
VEXKeyCertItem mergedItem(const VEXKeyCertReqItem& request, const VEXBuffer& certificateDer,
                          bool makeDefault) {
  const VEXString& label = request.getLabelAsString();
  uint32_t flags = VEXStoreItem::kTrusted | (makeDefault ? VEXStoreItem::kDefault : 0u);
  VEXCertItem cert = vexp12items::makeCertItem(certificateDer, label, flags);
  VEXKeyItem key = request.getKeyItem();
  key.setLabel(label);
  key.getIndex().publicKey = cert.getIndex().publicKey;
  VEXKeyCertItem item(key, cert);
  item.setFlags(flags);
  return item;
}

[[noreturn]] void refused(int line) { throw VEXDBException(kSrc, line, kReplaceRefused, ""); }
}  // namespace

int KMCMS_ReceiveCert_ByDataStore(VEXDataStore& store, const VEXASNx509Certificate& certificate,
                                  unsigned char makeDefault) {
  VEXKM_TRACE_FUNCTION("KMCMS_ReceiveCert()");
  // Importers hand certificates here directly: the EC rule holds on this
  // way in too.
  KMCMS_CheckECPublicKey(certificate);
  VEXBuffer der;
  VEXASNUtility::getDEREncoding(certificate, der);
  VEXBuffer spki;
  VEXASNUtility::getDEREncoding(certificate.tbsCertificate.subjectPublicKeyInfo, spki);
  PkeyPtr key = publicKeyOf(spki);
  if (key == nullptr)
    throw VEXASNException(kSrc, __LINE__, VEXErr::ASN_FIRST, "subjectPublicKeyInfo");
  // Matching is by public key alone; subject names are not compared.
  std::unique_ptr<VEXKeyCertReqItem> request = matchingRequest(store, key.get());
  if (!request) throw VEXDBException(kSrc, __LINE__, kNoPendingRequest, "");
  VEXKeyCertItem merged = mergedItem(*request, der, makeDefault != 0);

  // Everything below lands together or not at all: a failure at any step
  // leaves the request, its key, the other defaults and any copy of the
  // certificate where they were.
  KMCMS_WriteInOneStep(store, [&](VEXDataStore& target) {
    // A copy of this very certificate stored as a bare certificate item
    // gives way to the merged item.
    const VEXBuffer& tbs = merged.getCertItem().getIndex().tbs;
    if (!tbs.empty())
      if (std::unique_ptr<VEXCertItem> copy{target.getItem(VEXDataStore::CERT_INDEX_TBS, tbs)})
        if (!target.deleteItem(*copy)) refused(__LINE__);
    if (makeDefault != 0) KMCMS_KeyDbTurnOffDefault(target);
    if (!target.deleteItem(*request)) refused(__LINE__);
    if (!target.insertItem(merged)) refused(__LINE__);
  });
  return 0;
}

int KMCMS_ReceiveCert_ByHandle(VEXKM_DB_HANDLE handle, const unsigned char* certDer, uint32_t certLength,
                               unsigned char makeDefault) {
  VEXKM_TRACE_FUNCTION("KMCMS_ReceiveCert()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (certDer == nullptr || certLength == 0) return VEXKM_ERR_NULL_PARAMETER;
  return vexkm::guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry;
    int rc = DBList_getOpenDBEntry(handle, entry);
    if (rc != 0) return rc;
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    VEXBuffer der(certDer, certLength);
    VEXASNx509Certificate certificate;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(der), certificate);
    // The stored certificate goes in trusted, so it must validate first: a
    // refusal is the result and the request and its key stay as they are.
    KMCMS_ValidateCert(*entry, der, nullptr);
    // The stored certificates change (or may have, on a failure): the
    // cached manager is a snapshot of the old ones.
    vexkm::DropValMgrOnExit drop{*entry};
    return KMCMS_ReceiveCert_ByDataStore(*store, certificate, makeDefault);
  });
}
