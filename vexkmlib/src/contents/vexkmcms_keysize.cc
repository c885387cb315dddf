// Keys and certificates of store items, whatever their kind, and the key
// size of a labelled item. The kind is told by the item's instance name.
#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstring>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_fill.h"
#include "vexkmcms_lookups.h"
#include "vexkmtrace.h"
#include "vexkryutility.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

bool is(const VEXStoreItem& item, const char* name) { return std::strcmp(item.getInstanceName(), name) == 0; }

std::shared_ptr<const VEXKRYCompositeAlgorithmFactory> factory() {
  auto f = KMCMS_GetAlgorithmFactory();
  if (!f && KMCMS_InitAlgorithmFactory() == 0) f = KMCMS_GetAlgorithmFactory();
  if (!f) throw VEXException(kSrc, __LINE__, VEXErr::CRYPTO_GENERAL, "no algorithm factory");
  return f;
}

// The SubjectPublicKeyInfo DER of a certificate or of a request.
VEXBuffer spkiOf(X509_PUBKEY* key) {
  unsigned char* der = nullptr;
  int n = key != nullptr ? i2d_X509_PUBKEY(key, &der) : -1;
  if (n <= 0) {
    ERR_clear_error();
    throw VEXVALException(kSrc, __LINE__, VEXErr::VALIDATION_ASN, "subjectPublicKeyInfo");
  }
  VEXBuffer out(der, static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

VEXBuffer certificateSpki(const VEXBuffer& der) {
  const unsigned char* p = der.data();
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.length()));
  if (x == nullptr) {
    ERR_clear_error();
    throw VEXVALException(kSrc, __LINE__, VEXErr::VALIDATION_ASN, "certificate");
  }
  VEXBuffer out;
  try {
    out = spkiOf(X509_get_X509_PUBKEY(x));
  } catch (...) {
    X509_free(x);
    throw;
  }
  X509_free(x);
  return out;
}

VEXBuffer requestSpki(const VEXBuffer& der) {
  const unsigned char* p = der.data();
  X509_REQ* r = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.length()));
  if (r == nullptr) {
    ERR_clear_error();
    throw VEXVALException(kSrc, __LINE__, VEXErr::VALIDATION_ASN, "certificationRequest");
  }
  VEXBuffer out;
  try {
    out = spkiOf(X509_REQ_get_X509_PUBKEY(r));
  } catch (...) {
    X509_REQ_free(r);
    throw;
  }
  X509_REQ_free(r);
  return out;
}

// The key of an EncryptedPrivateKeyInfo under the password; the clear
// PrivateKeyInfo lives in a buffer that wipes itself.
VEXKRYKey decrypt(const VEXBuffer& epki, const VEXBuffer& password) {
  auto f = factory();
  VEXBuffer pki = VEXKRYUtility::getPrivateKeyInfo(epki, password, *f);
  return VEXKRYKey::fromPrivateKeyInfo(pki, *f);
}
}  // namespace

void KMCMS_getPublicKRYKeyFromStoreItem(const VEXStoreItem& item, VEXKRYKey& key) {
  VEXKM_TRACE_FUNCTION("KMCMS_getPublicKRYKeyFromStoreItem()");
  if (is(item, "VEXKeyCertReqItem")) {
    const auto& req = static_cast<const VEXKeyCertReqItem&>(item);
    key = VEXKRYKey::fromSubjectPublicKeyInfo(requestSpki(req.getCertificationRequestDER()), *factory());
  } else if (is(item, "VEXCertItem")) {
    const auto& cert = static_cast<const VEXCertItem&>(item);
    key = VEXKRYKey::fromSubjectPublicKeyInfo(certificateSpki(cert.getCertificateDER()), *factory());
  } else if (is(item, "VEXKeyCertItem")) {
    const auto& kc = static_cast<const VEXKeyCertItem&>(item);
    key = VEXKRYKey::fromSubjectPublicKeyInfo(certificateSpki(kc.getCertItem().getCertificateDER()),
                                              *factory());
  }
}

void KMCMS_getPrivateKRYKeyFromStoreItem(const VEXStoreItem& item, const VEXBuffer& password,
                                         VEXKRYKey& key) {
  VEXKM_TRACE_FUNCTION("KMCMS_getPrivateKRYKeyFromStoreItem()");
  const VEXKeyItem* k = nullptr;
  if (is(item, "VEXKeyCertReqItem"))
    k = &static_cast<const VEXKeyCertReqItem&>(item).getKeyItem();
  else if (is(item, "VEXKeyCertItem"))
    k = &static_cast<const VEXKeyCertItem&>(item).getKeyItem();
  if (k == nullptr || k->getEncryptedPrivateKeyInfoDER().empty()) return;
  key = decrypt(k->getEncryptedPrivateKeyInfoDER(), password);
}

void KMCMS_getX509CertificateFromStoreItem(const VEXStoreItem& item, VEXASNx509Certificate& certificate) {
  VEXKM_TRACE_FUNCTION("KMCMS_getX509CertificateFromStoreItem()");
  const VEXBuffer* der = nullptr;
  if (is(item, "VEXCertItem"))
    der = &static_cast<const VEXCertItem&>(item).getCertificateDER();
  else if (is(item, "VEXKeyCertItem"))
    der = &static_cast<const VEXKeyCertItem&>(item).getCertItem().getCertificateDER();
  if (der == nullptr) return;
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(*der), certificate);
}

int KMCMS_GetKeySize(VEXKM_DB_HANDLE handle, const char* label, int32_t* size) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetKeySize()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (size == nullptr || label == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  *size = 0;
  return vexkm::onOpenEntry(handle, [&](VEXKM_DBEntry&, VEXDataStore& store) {
    std::unique_ptr<VEXStoreItem> holder;
    VEXCertItem* cert = nullptr;
    VEXKeyCertItem* keyCert = nullptr;
    VEXKeyCertReqItem* req = nullptr;
    kmcms_find_item(store, label, holder, &cert, &keyCert, &req, nullptr, nullptr);
    // Bare keys and CRLs have no public key to measure here.
    if (cert == nullptr && keyCert == nullptr && req == nullptr) return int{VEXKM_ERR_KEY_GET_BY_LABEL};
    VEXKRYKey key;
    KMCMS_getPublicKRYKeyFromStoreItem(*holder, key);
    *size = static_cast<int32_t>(key.getKeySizeInBits());
    return int{VEXKM_OK};
  });
}
