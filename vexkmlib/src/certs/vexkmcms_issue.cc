// Certificates for PKCS#10 requests. The request proves possession of its
// key by its signature, which is checked with the request's own public key
// and the scheme that key can use: the signature OID the request claims
// decides nothing about whether a check happens.
#include "vexkmcms_issue.h"

#include <iterator>
#include <memory>

#include "vexasnoid.h"
#include "vexasnpkcs.h"
#include "vexasnutility.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_issuing.h"
#include "vexkmcms_serial.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkryutility.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

// True when the request's signature verifies under its own public key.
bool requestSigned(const VEXASNCertificationRequest& request,
                   const VEXKRYCompositeAlgorithmFactory& factory) {
  VEXKRYKey key;
  try {
    key = VEXKRYKey::fromSubjectPublicKeyInfo(
        VEXASNUtility::getDEREncoding(request.certificationRequestInfo.subjectPKInfo), factory);
  } catch (const VEXException&) {
    return false;
  }
  // A key that cannot sign cannot prove anything by a signature.
  const VEXKRYKeyAlgorithm alg = key.getAlgorithm();
  if (alg == VEXKRYKeyAlgorithm::DH || alg == VEXKRYKeyAlgorithm::Unknown) return false;
  const uint8_t* sig = nullptr;
  size_t bits = 0;
  if (request.signature.get_value(sig, bits) != 0 || bits % 8 != 0) return false;
  try {
    return VEXKRYUtility::verifyData(key, VEXASNUtility::getDEREncoding(request.signatureAlgorithm),
                                     VEXASNUtility::getDEREncoding(request.certificationRequestInfo),
                                     VEXBuffer(sig, bits / 8), factory);
  } catch (const VEXKRYException&) {
    // A scheme that does not fit the key (an ECDSA OID over an RSA key, an
    // unknown OID): not signed by this key.
    return false;
  }
}

// The request's extensionRequest without basic constraints: whether the
// subject becomes a CA is the issuer's decision alone.
void requestedExtensions(const VEXASNCertificationRequest& request, VEXASNx509Extensions& out) {
  const auto& attrs = request.certificationRequestInfo.attributes.inner;
  VEXASNUtility::extensionsFromAttributes(attrs, out);
  constexpr unsigned kArcs = static_cast<unsigned>(std::size(VEXASNOID::VALUE_BasicConstraints));
  for (unsigned i = out.get_child_count(); i-- > 0;) {
    if (out.get(i)->extnID.is_equal(VEXASNOID::VALUE_BasicConstraints, kArcs))
      VEXASNUtility::check(out.remove_child(i), kSrc, __LINE__);
  }
}
}  // namespace

int KMCMS_IssueCertSigExt(VEXKM_DB_HANDLE handle, const unsigned char* reqDer, uint32_t reqLength,
                          const char* issuerLabel, int version, const char* serial, int days,
                          unsigned sigAlg, const unsigned char* extDer, uint32_t extLength,
                          unsigned char useRequestExtensions, const char* fileName,
                          unsigned char base64, unsigned char** outDer, uint32_t* outLength) {
  VEXKM_TRACE_FUNCTION("KMCMS_IssueCertSigExt()");
  if (handle == 0) return VEXKM_ERR_INVALID_DB_HANDLE;
  if (reqDer == nullptr || reqLength == 0) return VEXKM_ERR_NULL_PARAMETER;
  if (extLength != 0 && extDer == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  int rc = KMCMS_CheckIssueOutputs(version, fileName, outDer, outLength);
  if (rc != 0) return rc;
  return vexkm::guard([&] {
    VEXSharedPtr<VEXKM_DBEntry> entry;
    int r = DBList_getOpenDBEntry(handle, entry);
    if (r != 0) return r;
    std::shared_ptr<VEXDataStore> store = entry->dataStoreRef();
    auto factory = store->getAlgorithmFactory();
    if (!factory) return VEXKM_ERR_NOT_INITIALIZED;

    VEXASNInteger serialNumber;
    KMCMS_SetSerialNumber(serialNumber, serial);
    VEXASNCertificationRequest request;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(reqDer, reqLength), request);
    if (!requestSigned(request, *factory)) return VEXKM_ERR_VALIDATION_KEY_SIGNATURE;

    VEXASNx509Extensions extensions;
    if (extLength != 0) VEXASNUtility::setDEREncoding(VEXASNCBuffer(extDer, extLength), extensions);
    if (useRequestExtensions != 0) {
      VEXASNx509Extensions requested;
      requestedExtensions(request, requested);
      VEXASNUtility::mergeExtensions(extensions, requested);
      VEXASNUtility::copy(requested, extensions);
    }

    KMCMS_Issuer issuer;
    KMCMS_GetIssuer(*entry, *store, issuerLabel, KMCMS_IssuerUse::Certificates, *factory, issuer);
    const VEXASNCertificationRequestInfo& info = request.certificationRequestInfo;
    return KMCMS_SignAndHandOut(*factory, issuer, version, serialNumber, sigAlg, days, info.subject,
                                info.subjectPKInfo, extensions, fileName, base64, outDer, outLength);
  });
}

int KMCMS_IssueCert(VEXKM_DB_HANDLE handle, const unsigned char* reqDer, uint32_t reqLength,
                    const char* issuerLabel, int version, const char* serial, int days,
                    const char* fileName, unsigned char base64, unsigned char** outDer,
                    uint32_t* outLength) {
  VEXKM_TRACE_FUNCTION("KMCMS_IssueCert()");
  return KMCMS_IssueCertSigExt(handle, reqDer, reqLength, issuerLabel, version, serial, days, 0, nullptr,
                               0, 0, fileName, base64, outDer, outLength);
}

int KMCMS_IssueCertWithExtensions(VEXKM_DB_HANDLE handle, const unsigned char* reqDer,
                                  uint32_t reqLength, const char* issuerLabel, int version,
                                  const char* serial, int days, unsigned sigAlg,
                                  const VEXKM_ExtensionRecord* extensions,
                                  unsigned char useRequestExtensions, unsigned char** outDer,
                                  uint32_t* outLength) {
  VEXKM_TRACE_FUNCTION("KMCMS_IssueCertWithExtensions()");
  VEXBuffer der;
  if (extensions != nullptr) {
    int rc = vexkm::guard([&] {
      VEXASNx509Extensions list;
      KMCMS_BuildExtensions(list, extensions);
      if (list.get_child_count() > 0) der = VEXASNUtility::getDEREncoding(list);
      return 0;
    });
    if (rc != 0) return rc;
  }
  return KMCMS_IssueCertSigExt(handle, reqDer, reqLength, issuerLabel, version, serial, days, sigAlg,
                               der.length() > 0 ? der.data() : nullptr, static_cast<uint32_t>(der.length()),
                               useRequestExtensions, nullptr, 0, outDer, outLength);
}
