#include "vexkmcms_issuer.h"

#include <cstring>
#include <iterator>

#include "vexasnoid.h"
#include "vexasnutility.h"
#include "vexkm.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_storekey.h"
#include "vexkmcms_validate.h"
#include "vexkmdb.h"
#include "vexkmguard.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";
// KeyUsage bits (RFC 5280 section 4.2.1.3).
constexpr unsigned kKeyCertSign = 5;
constexpr unsigned kCRLSign = 6;

void check(int status, int line) { VEXASNUtility::check(status, kSrc, line); }

std::unique_ptr<VEXKeyCertItem> findItem(VEXKM_DBEntry& entry, const VEXDataStore& store, const char* label) {
  VEXString name;
  if (label != nullptr) {
    name = label;
  } else if (entry.kind() == VEXKM_DBTYPE_NATIVE) {
    if (entry.keyDb() == nullptr) throw vexkm::CodeError(VEXKM_ERR_INVALID_DB_HANDLE);
    if (!KMCMS_KeyDbGetDefaultKeyRecLabel(*entry.keyDb(), name)) return nullptr;
  } else {
    std::unique_ptr<VEXDataStore::Iterator> it(store.createKeyCertIterator());
    return std::unique_ptr<VEXKeyCertItem>(store.getNextKeyCertItem(*it));
  }
  const VEXBuffer key(reinterpret_cast<const uint8_t*>(name.c_str()), std::strlen(name.c_str()));
  return std::unique_ptr<VEXKeyCertItem>(store.getItem(VEXDataStore::KEYCERT_INDEX_LABEL, key));
}

// An issuer is a CA (basic constraints cA true) whose key usage, when it
// has one, allows the use.
bool mayIssue(const VEXASNx509Certificate& cert, KMCMS_IssuerUse use) {
  const auto& outer = cert.tbsCertificate.extensions;
  if (!outer.is_present()) return false;
  const VEXASNx509Extensions& exts = outer.inner;
  const VEXASNx509Extension* bc = VEXASNUtility::getExtension(
      exts, VEXASNOID::VALUE_BasicConstraints,
      static_cast<unsigned>(std::size(VEXASNOID::VALUE_BasicConstraints)));
  if (bc == nullptr) return false;
  VEXBuffer value;
  check(bc->extnValue.get_value(value), __LINE__);
  VEXASNXBasicConstraints constraints;
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(value), constraints);
  bool isCA = false;
  if (constraints.cA.get_value(isCA) != 0 || !isCA) return false;
  const VEXASNx509Extension* ku = VEXASNUtility::getExtension(
      exts, VEXASNOID::VALUE_KeyUsage, static_cast<unsigned>(std::size(VEXASNOID::VALUE_KeyUsage)));
  if (ku == nullptr) return true;
  check(ku->extnValue.get_value(value), __LINE__);
  VEXASNXKeyUsage usage;
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(value), usage);
  return usage.get_bit(use == KMCMS_IssuerUse::CRLs ? kCRLSign : kKeyCertSign);
}
}  // namespace

void KMCMS_GetIssuer(VEXKM_DBEntry& entry, const VEXDataStore& store, const char* label,
                     KMCMS_IssuerUse use, const VEXKRYCompositeAlgorithmFactory& factory,
                     KMCMS_Issuer& out) {
  out.item = findItem(entry, store, label);
  if (!out.item) throw vexkm::CodeError(VEXKM_ERR_KEYREC_PRIVATE_KEY_NULL);
  const VEXBuffer& der = out.item->getCertItem().getCertificateDER();
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(der), out.certificate);
  KMCMS_ValidateCert(entry, der, nullptr);
  if (!mayIssue(out.certificate, use)) throw vexkm::CodeError(VEXKM_ERR_PARAMETER);
  out.privateKey =
      KMCMS_StorePrivateKey(store, out.item->getKeyItem().getEncryptedPrivateKeyInfoDER(), factory);
}

void KMCMS_ClipValidity(const VEXASNx509Certificate& issuer, VEXASNValidity& validity) {
  const VEXASNValidity& bound = issuer.tbsCertificate.validity;
  int64_t from = 0, to = 0, boundFrom = 0, boundTo = 0;
  check(validity.notBefore.get_value(from), __LINE__);
  check(validity.notAfter.get_value(to), __LINE__);
  check(bound.notBefore.get_value(boundFrom), __LINE__);
  check(bound.notAfter.get_value(boundTo), __LINE__);
  if (from < boundFrom) check(validity.notBefore.set_value(boundFrom), __LINE__);
  if (to > boundTo) check(validity.notAfter.set_value(boundTo), __LINE__);
}
