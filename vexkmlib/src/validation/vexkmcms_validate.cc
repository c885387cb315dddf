#include "vexkmcms_validate.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>

#include "ruvvalmanager.h"
#include "vexasnoid.h"
#include "vexasnpkcs.h"
#include "vexasnutility.h"
#include "vexasnx509.h"
#include "vexdatastoreif.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_valmgr.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkmx509.h"
#include "vexstoreitem.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

using X509Ptr = KMCMS_X509Ptr;

X509Ptr decode(const VEXBuffer& der) {
  X509Ptr x = KMCMS_DecodeX509(der, true);
  if (x == nullptr) throw VEXVALException(kSrc, __LINE__, VEXErr::VALIDATION_ASN, "certificate");
  return x;
}

std::string subjectText(X509* x) {
  std::string out;
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr) return out;
  if (X509_NAME_print_ex(bio, X509_get_subject_name(x), 0, XN_FLAG_RFC2253) >= 0) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    if (n > 0) out.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return out;
}

// A validation that cannot get a manager (no algorithm factory anywhere):
// refused rather than taken as valid.
[[noreturn]] void noManager() {
  throw VEXVALException(kSrc, __LINE__, VEXErr::VALIDATION_GENERAL, "no validation manager");
}
}  // namespace

void KMCMS_CheckECPublicKey(const VEXBuffer& certificateDer) {
  // The companion codec reads the algorithm identifier without building the
  // key: OpenSSL's d2i_X509 decodes the public key through its provider
  // decoders, which costs more than the rest of a validation's own work.
  VEXASNx509Certificate cert;
  try {
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(certificateDer), cert);
  } catch (VEXASNException&) {
    throw VEXVALException(kSrc, __LINE__, VEXErr::VALIDATION_ASN, "certificate");
  }
  try {
    KMCMS_CheckECPublicKey(cert);
  } catch (VEXASNException&) {
    throw VEXVALException(kSrc, __LINE__, VEXErr::VALIDATION_ASN, "subjectPublicKeyInfo");
  }
}

void KMCMS_CheckECPublicKey(const VEXASNx509Certificate& cert) {
  const VEXASNAlgorithmID& alg = cert.tbsCertificate.subjectPublicKeyInfo.algorithm;
  if (!alg.algorithm.is_equal(VEXASNOID::VALUE_EC_ecPublicKey)) return;
  VEXASNBuffer params;
  VEXASNUtility::check(VEXASNUtility::encode(alg.parameters, params), kSrc, __LINE__);
  VEXASNECParameters ec;
  VEXASNUtility::check(VEXASNUtility::decode(VEXASNCBuffer(params), ec), kSrc, __LINE__);
  if (ec.selected() != 0)
    throw VEXVALException(kSrc, __LINE__, VEXErr::VALIDATION_ASN, "EC_namedCurve_CHOICE");
}

void KMCMS_ValidateCert(VEXKM_DBEntry& entry, const VEXBuffer& certificateDer,
                        const std::vector<VEXBuffer>* chain) {
  VEXKM_TRACE_FUNCTION("KMCMS_ValidateCert(VEXKM_DBEntry)");
  KMCMS_CheckECPublicKey(certificateDer);
  // Held for the whole validation: a trust change may drop the entry's
  // cache meanwhile, and this manager must outlive that.
  std::shared_ptr<RUVVALManager> manager = KMCMS_GetValMgr(entry);
  // A store without an algorithm factory: a manager for this one validation
  // with the process factory, over the entry's store unless the certificate
  // is self-issued (then over nothing).
  std::unique_ptr<KMCMS_OwnedValManager> temporary;
  std::shared_ptr<VEXVALManager> held;
  if (manager == nullptr) {
    temporary = KMCMS_IsSelfIssued(certificateDer) ? KMCMS_MakeVEXVALManager(static_cast<VEXDataStore*>(nullptr))
                                                   : KMCMS_MakeVEXVALManager(entry);
    if (temporary == nullptr) noManager();
  } else {
    held = manager->valManagerRef();
  }
  VEXVALManager& vm = held != nullptr ? *held : temporary->valManager();
  int status = vm.validate(certificateDer, chain);
  entry.set_attribute311(status);
  if (status == 0) return;
  std::string text = vm.getErrorText();
  if (text.empty()) text = subjectText(decode(certificateDer).get());
  throw VEXVALException(kSrc, __LINE__, status, text);
}

int KMCMS_ValidateCert(VEXKM_DB_HANDLE handle, const char* label, unsigned char* validity) {
  VEXKM_TRACE_FUNCTION("KMCMS_ValidateCert(VEXKM_DB_HANDLE)");
  if (validity == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *validity = 0;
  return vexkm::guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry;
    int rc = DBList_getOpenDBEntry(handle, entry);
    if (rc != 0) return rc;
    if (label == nullptr) return VEXKM_ERR_KEY_GET_BY_LABEL;
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    VEXBuffer name(reinterpret_cast<const uint8_t*>(label), std::strlen(label));
    VEXBuffer der;
    if (std::unique_ptr<VEXKeyCertItem> kc{store->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, name)}) {
      der = kc->getCertItem().getCertificateDER();
      // A certificate that validates is no use with a key not its own.
      if (int pair = KMCMS_ValidateKeyPair(*store, der, kc->getKeyItem()); pair != 0) return pair;
    } else if (std::unique_ptr<VEXCertItem> c{store->getItem(VEXDataStore::CERT_INDEX_LABEL, name)}) {
      der = c->getCertificateDER();
    } else {
      return VEXKM_ERR_KEY_GET_BY_LABEL;
    }
    KMCMS_ValidateCert(*entry, der, nullptr);
    *validity = 1;
    return 0;
  });
}
