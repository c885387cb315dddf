// CA certificates stored under a caller's label, trusted when the database
// can vouch for them.
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>

#include "ruvvalmanager.h"
#include "vexasnutility.h"
#include "vexasnx509.h"
#include "vexdatastoreif.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_keydb.h"
#include "vexkmcms_receive.h"
#include "vexkmcms_selfissued.h"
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

// Trusted: a verified self-signed certificate, or one that validates to an
// anchor the database already trusts. A refusal is the result with strict
// set; otherwise the certificate goes in untrusted.
bool decideTrust(VEXKM_DBEntry& entry, const VEXBuffer& der, bool strict) {
  // Issued by itself, and its own key verifies its signature: a root the
  // caller asks to trust. A damaged signature makes it an ordinary CA
  // certificate, which then has to validate.
  if (KMCMS_IsSelfSigned(der)) return true;
  try {
    KMCMS_ValidateCert(entry, der, nullptr);
    return true;
  } catch (const VEXException&) {
    if (strict) throw;
    return false;
  }
}
}  // namespace

int KMCMS_StoreCACertX(VEXKM_DB_HANDLE handle, const unsigned char* certDer, uint32_t certLength,
                       const char* label, unsigned char strict) {
  VEXKM_TRACE_FUNCTION("KMCMS_StoreCACertX()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (label == nullptr || label[0] == '\0' || certDer == nullptr || certLength == 0)
    return VEXKM_ERR_NULL_PARAMETER;
  return vexkm::guard([&] {
    traceText(__LINE__, std::string("keyLabel:") + label);
    VEXSharedPtr<VEXKM_DBEntry> entry;
    int rc = DBList_getOpenDBEntry(handle, entry);
    if (rc != 0) return rc;
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    VEXBuffer der(certDer, certLength);
    VEXASNx509Certificate certificate;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(der), certificate);
    // Explicit curve parameters are refused before anything is stored.
    KMCMS_CheckECPublicKey(certificate);
    if (KMCMS_IsKeyLabelUsed(store.get(), label) != 0)
      throw VEXDBException(kSrc, __LINE__, VEXErr::DB_DUPLICATE_LABEL, "");
    bool trusted = decideTrust(*entry, der, strict != 0);
    // A new certificate (trusted or not) changes what chains can be built:
    // the cached manager goes whatever the write's result, unless it takes
    // the stored certificate in.
    vexkm::DropValMgrOnExit drop{*entry};
    VEXCertItem item =
        vexp12items::makeCertItem(der, VEXString(label), trusted ? VEXStoreItem::kTrusted : 0u);
    if (!store->insertItem(item)) {
      traceText(__LINE__, "insertItem: failed");
      return int{VEXKM_ERR_DATABASE};
    }
    drop.dismiss();
    KMCMS_ValMgrCertificateAdded(*entry, der);
    return int{VEXKM_OK};
  });
}

int KMCMS_StoreCACert(VEXKM_DB_HANDLE handle, const unsigned char* certDer, uint32_t certLength,
                      const char* label) {
  VEXKM_TRACE_FUNCTION("KMCMS_StoreCACert()");
  return KMCMS_StoreCACertX(handle, certDer, certLength, label, 0);
}
