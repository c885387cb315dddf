/*
 * Vets the caller's output arguments, then completes, signs and delivers one certificate. The
 * check reports by return code, while the signing step throws for what fails before the
 * certificate is encoded and returns codes for the file and the copy. Both key identifiers must be
 * in the extension list before it is encoded, because the signature covers those bytes.
 */
#include "vexkmcms_issuing.h"

#include "vexasnutility.h"
#include "vexkm.h"
#include "vexkmcms_certmaker.h"
#include "vexkmcms_keyid.h"
#include "vexkmcms_certfile.h"
#include "vexkmcms_sigalg.h"
#include "vexkmguard.h"

int KMCMS_CheckIssueOutputs(int version, const char* fileName, unsigned char** outDer,
                            uint32_t* outLength) {
  if (fileName == nullptr && outDer == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  if (outDer != nullptr && outLength == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  if (outDer != nullptr) {
    *outDer = nullptr;
    *outLength = 0;
  }
  if (version < VEXASN_X509_V1 || version > VEXASN_X509_V3) return VEXKM_ERR_VALIDATION_KEY_WRONG_VERSION;
  return 0;
}

int KMCMS_SignAndHandOut(const VEXKRYCompositeAlgorithmFactory& factory, const KMCMS_Issuer& issuer,
                         int version, const VEXASNInteger& serial, unsigned sigAlg, int days,
                         const VEXASNx500Name& subject, const VEXASNSubjectPublicKeyInfo& publicKeyInfo,
                         VEXASNx509Extensions& extensions, const char* fileName, unsigned char base64,
                         unsigned char** outDer, uint32_t* outLength) {
  VEXASNAlgorithmID algId;
  int rc = setAlgId(sigAlg, &issuer.privateKey, algId);
  if (rc != 0) throw vexkm::CodeError(rc);
  setAkid(issuer.certificate, extensions);
  // Passing false lets a subject key identifier already in the caller's list win over the computed
  // one.
  setSkid(publicKeyInfo, extensions, false, factory);

  VEXASNValidity validity;
  KMCMS_MakeCertificateValidity(days, validity);
  KMCMS_ClipValidity(issuer.certificate, validity);
  VEXASNx509Certificate certificate;
  // The issuer name is taken from the issuer certificate's own subject, so that chaining by name
  // finds it.
  KMCMS_MakeCertificate(factory, version, serial, algId, issuer.certificate.tbsCertificate.subject,
                        validity, subject, publicKeyInfo, VEXASNUtility::getDEREncoding(extensions),
                        issuer.privateKey, certificate);
  const VEXBuffer der = VEXASNUtility::getDEREncoding(certificate);
  // A file error is held back rather than returned here, so the caller still gets the copy; a
  // failing copy replaces that code with its own.
  int result = fileName != nullptr ? KMCMS_WriteCertFile(fileName, der, base64 != 0) : 0;
  if (outDer != nullptr) {
    rc = KMCMS_CopyOut(der, outDer, outLength);
    if (rc != 0) return rc;
  }
  return result;
}
