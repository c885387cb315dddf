#include "vexkmcms_records.h"

#include "vexasnstatus.h"
#include "vexasnutility.h"
#include "vexkm.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/certs/vexkmcms_records";

void check(int status, int line) { VEXASNUtility::check(status, kSrc, line); }

// The member becomes an independent deep copy of the source.
void copyInto(const VEXASNObject& source, VEXASNObject& member) {
  VEXASNUtility::setDEREncoding(VEXASNUtility::getDEREncoding(source), member);
}

// The trailing member carries no value in any record written here.
void clearTrailer(VEXASNRecordTrailer& trailer) {
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(), trailer);
}

long flagsOf(int trusted, int isDefault) {
  long flags = (trusted & 0xFF) != 0 ? VEXASNKeyRecordFlags::TRUSTED : 0;
  if ((isDefault & 0xFF) != 0) flags |= VEXASNKeyRecordFlags::DEFAULT_KEY;
  return flags;
}
}  // namespace

void KMCMS_BuildCertificationRequestInfo(const VEXASNx500Name& subject,
                                         const VEXASNSubjectPublicKeyInfo& publicKeyInfo,
                                         const VEXBuffer& attributesDER,
                                         VEXASNCertificationRequestInfo& info) {
  VEXKM_TRACE_FUNCTION("KMCMS_BuildCertificationRequestInfo");
  check(info.version.set_value(0L), __LINE__);
  copyInto(subject, info.subject);
  copyInto(publicKeyInfo, info.subjectPKInfo);
  if (attributesDER.length() > 0) VEXASNUtility::setDEREncoding(attributesDER, info.attributes);
}

void KMCMS_BuildCertificationRequest(const VEXASNCertificationRequestInfo& info,
                                     const VEXASNAlgorithmID& signatureAlgorithm,
                                     const VEXASNBitString& signature,
                                     VEXASNCertificationRequest& request) {
  VEXKM_TRACE_FUNCTION("KMCMS_BuildCertificationRequest");
  copyInto(info, request.certificationRequestInfo);
  copyInto(signatureAlgorithm, request.signatureAlgorithm);
  copyInto(signature, request.signature);
}

void KMCMS_BuildTBSCertificate(int version, const VEXASNInteger& serialNumber,
                               const VEXASNAlgorithmID& signatureAlgorithm,
                               const VEXASNx500Name& issuer, const VEXASNValidity& validity,
                               const VEXASNx500Name& subject,
                               const VEXASNSubjectPublicKeyInfo& publicKeyInfo,
                               const VEXBuffer& extensionsDER, VEXASNTBSCertificate& tbs) {
  VEXKM_TRACE_FUNCTION("KMCMS_BuildTBSCertificate");
  if (version < VEXASN_X509_V1 || version > VEXASN_X509_V3)
    throw vexkm::CodeError(VEXKM_ERR_VALIDATION_KEY_WRONG_VERSION);
  // RFC 5280 allows extensions in v3 certificates only.
  const bool withExtensions = extensionsDER.length() > 0;
  check(tbs.version.set_value(withExtensions ? VEXASN_X509_V3
                                             : static_cast<VEXASNx509VersionType>(version)),
        __LINE__);
  copyInto(serialNumber, tbs.serialNumber);
  copyInto(signatureAlgorithm, tbs.signature);
  copyInto(issuer, tbs.issuer);
  copyInto(validity, tbs.validity);
  copyInto(subject, tbs.subject);
  copyInto(publicKeyInfo, tbs.subjectPublicKeyInfo);
  if (withExtensions) {
    VEXASNUtility::setDEREncoding(extensionsDER, tbs.extensions.get_value());
    // An empty list is no extension at all; a status of its own keeps this
    // from ever reading as success.
    if (tbs.extensions->get_child_count() == 0)
      throw VEXASNException(kSrc, __LINE__, VEXASNStatus::EMPTY_NOT_PERMITTED,
                            "extensions list without an extension");
  } else {
    check(tbs.extensions.empty(), __LINE__);
  }
}

void KMCMS_BuildCertificate(const VEXASNTBSCertificate& tbs,
                            const VEXASNAlgorithmID& signatureAlgorithm,
                            const VEXASNBitString& signatureValue,
                            VEXASNx509Certificate& certificate) {
  VEXKM_TRACE_FUNCTION("KMCMS_BuildCertificate");
  copyInto(tbs, certificate.tbsCertificate);
  copyInto(signatureAlgorithm, certificate.signatureAlgorithm);
  copyInto(signatureValue, certificate.signature);
}

void KMCMS_BuildKeyPairRecord(const VEXASNCertificationRequest& request,
                              const VEXASNEncryptedPrivateKeyInfo& encryptedPrivateKey,
                              const VEXASNLabelString& label, VEXASNKeyPairRecord& record) {
  VEXKM_TRACE_FUNCTION("KMCMS_BuildKeyPairRecord");
  check(record.content.select(VEXASNKeyRecordContent::KEY_PAIR), __LINE__);
  check(record.flags.set_value(0L), __LINE__);
  copyInto(request, record.content.keyPair->certificationRequest);
  copyInto(encryptedPrivateKey, record.content.keyPair->privateKey);
  copyInto(label, record.label);
  check(record.version.set_value(0L), __LINE__);
  clearTrailer(record.trailer);
}

void KMCMS_BuildKeyRecord_Cert(const VEXASNx509Certificate& certificate,
                               const VEXASNLabelString& label, VEXASNKeyRecord& record,
                               int trusted, int isDefault) {
  VEXKM_TRACE_FUNCTION("KMCMS_BuildKeyRecord_Cert");
  check(record.content.select(VEXASNKeyRecordContent::CERTIFICATE), __LINE__);
  copyInto(certificate, record.content.certificate.get_value());
  copyInto(label, record.label);
  check(record.flags.set_value(flagsOf(trusted, isDefault)), __LINE__);
  check(record.version.set_value(0L), __LINE__);
  clearTrailer(record.trailer);
}

void KMCMS_BuildKeyRecord_KeyPair(const VEXASNx509Certificate& certificate,
                                  const VEXASNEncryptedPrivateKeyInfo& encryptedPrivateKey,
                                  const VEXASNLabelString& label, VEXASNKeyRecord& record,
                                  int trusted, int isDefault) {
  VEXKM_TRACE_FUNCTION("KMCMS_BuildKeyRecord_KeyPair");
  check(record.content.select(VEXASNKeyRecordContent::CERTIFICATE_AND_KEY), __LINE__);
  copyInto(certificate, record.content.certificateAndKey->certificate);
  copyInto(encryptedPrivateKey, record.content.certificateAndKey->privateKey);
  copyInto(label, record.label);
  check(record.flags.set_value(flagsOf(trusted, isDefault)), __LINE__);
  check(record.version.set_value(0L), __LINE__);
  clearTrailer(record.trailer);
}

void KMCMS_BuildCRLRecord(const VEXASNCertificateList& crl, const VEXASNLabelString& label,
                          VEXASNCRLRecord& record) {
  VEXKM_TRACE_FUNCTION("KMCMS_BuildCRLRecord");
  copyInto(crl, record.crl);
  copyInto(label, record.label);
  check(record.version.set_value(0L), __LINE__);
  clearTrailer(record.trailer);
}
