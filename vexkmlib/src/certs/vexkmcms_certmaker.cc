#include "vexkmcms_certmaker.h"

#include <ctime>
#include <optional>

#include "vexasnoid.h"
#include "vexasnstatus.h"
#include "vexasnutility.h"
#include "vexkm.h"
#include "vexkmcms_contents.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_keypair.h"
#include "vexkmcms_random.h"
#include "vexkmcms_records.h"
#include "vexkmcms_sigalg.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkryutility.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/certs/vexkmcms_certmaker";
constexpr int64_t kSecondsPerDay = 86400;
// 16 octets with the top bit cleared: 127 random bits, far above the 64
// that CA/Browser guidance asks for and within the 20 octets of RFC 5280.
constexpr size_t kSerialOctets = 16;

void check(int status, int line) { VEXASNUtility::check(status, kSrc, line); }

void checkVersionAndDays(int version, int days) {
  if (version < VEXASN_X509_V1 || version > VEXASN_X509_V3)
    throw vexkm::CodeError(VEXKM_ERR_VALIDATION_KEY_WRONG_VERSION);
  if (days < 0) throw vexkm::CodeError(VEXKM_ERR_PARAMETER);
}

VEXBuffer placeholderSignature() {
  static constexpr unsigned char kZero[] = {0x00};
  return VEXBuffer(kZero, sizeof kZero);
}

// AuthorityKeyIdentifier ::= SEQUENCE { keyIdentifier [0] IMPLICIT OCTET STRING }
VEXBuffer authorityKeyIdentifierDER(const VEXBuffer& keyId) {
  VEXBuffer der;
  const unsigned char inner[] = {0x80, static_cast<unsigned char>(keyId.length())};
  const unsigned char outer[] = {0x30, static_cast<unsigned char>(keyId.length() + 2)};
  der.append(outer, sizeof outer);
  der.append(inner, sizeof inner);
  der.append(keyId.data(), keyId.length());
  return der;
}
}  // namespace

void KMCMS_MakeCertificateValidity(int days, VEXASNValidity& validity) {
  VEXKM_TRACE_FUNCTION("KMCMS_MakeCertificateValidity");
  if (days < 0) throw vexkm::CodeError(VEXKM_ERR_PARAMETER);
  const int64_t span = (days == 0 ? 365 : static_cast<int64_t>(days)) * kSecondsPerDay;
  check(validity.notBefore.set_value(static_cast<int64_t>(std::time(nullptr)) - kSecondsPerDay),
        __LINE__);
  check(validity.notAfter.set_value(static_cast<int64_t>(std::time(nullptr)) + span), __LINE__);
}

void KMCMS_MakeRandSerial(VEXASNInteger& serial) {
  VEXKM_TRACE_FUNCTION("KMCMS_MakeRandSerial");
  for (;;) {
    VEXBuffer bytes = KMCMS_GenerateRandomData(kSerialOctets, nullptr);
    bytes[0] &= 0x7F;
    bool zero = true;
    for (size_t i = 0; i < bytes.length() && zero; ++i) zero = bytes[i] == 0;
    if (zero) continue;  // 2^-127: RFC 5280 wants a positive serial
    check(serial.set_value_strict(bytes.data(), bytes.length()), __LINE__);
    return;
  }
}

uint32_t KMCMS_GetKeySizeInBits(const VEXASNKeyDBRecord& keyRecord) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetKeySizeInBits");
  const VEXASNx509Certificate* cert = keyRecord.getCertificate();
  if (cert == nullptr) return 0;
  return KMCMS_GetKeySizeInBits(
      VEXASNUtility::getDEREncoding(cert->tbsCertificate.subjectPublicKeyInfo));
}

VEXBuffer KMCMS_KeyIdentifierOf(const VEXASNSubjectPublicKeyInfo& publicKeyInfo,
                                const VEXKRYCompositeAlgorithmFactory& factory) {
  VEXBuffer bits;
  size_t bitCount = 0;
  check(publicKeyInfo.subjectPublicKey.get_value(bits, bitCount), __LINE__);
  return VEXKRYUtility::digestData(VEXKRYDigest::SHA1, bits, factory);
}

void KMCMS_MakeCertificate(const VEXKRYCompositeAlgorithmFactory& factory, int version,
                           const VEXASNInteger& serialNumber,
                           const VEXASNAlgorithmID& signatureAlgorithm,
                           const VEXASNx500Name& issuer, int days, const VEXASNx500Name& subject,
                           const VEXASNSubjectPublicKeyInfo& publicKeyInfo,
                           const VEXBuffer& extensionsDER, const VEXKRYKey& signingKey,
                           VEXASNx509Certificate& certificate) {
  VEXKM_TRACE_FUNCTION("KMCMS_MakeCertificate");
  VEXASNValidity validity;
  KMCMS_MakeCertificateValidity(days, validity);
  KMCMS_MakeCertificate(factory, version, serialNumber, signatureAlgorithm, issuer, validity, subject,
                        publicKeyInfo, extensionsDER, signingKey, certificate);
}

void KMCMS_MakeCertificate(const VEXKRYCompositeAlgorithmFactory& factory, int version,
                           const VEXASNInteger& serialNumber,
                           const VEXASNAlgorithmID& signatureAlgorithm,
                           const VEXASNx500Name& issuer, const VEXASNValidity& validity,
                           const VEXASNx500Name& subject,
                           const VEXASNSubjectPublicKeyInfo& publicKeyInfo,
                           const VEXBuffer& extensionsDER, const VEXKRYKey& signingKey,
                           VEXASNx509Certificate& certificate) {
  VEXASNTBSCertificate tbs;
  KMCMS_BuildTBSCertificate(version, serialNumber, signatureAlgorithm, issuer, validity, subject,
                            publicKeyInfo, extensionsDER, tbs);
  // A Diffie-Hellman key cannot sign, not even for itself: a certificate
  // it would sign only carries the key and never verifies. A DH key issued
  // by a CA is signed by the CA's key as any other.
  const bool dhSigner = signingKey.getAlgorithm() == VEXKRYKeyAlgorithm::DH;
  const VEXBuffer signature =
      dhSigner ? placeholderSignature()
                : VEXKRYUtility::signData(signingKey, VEXASNUtility::getDEREncoding(signatureAlgorithm),
                                          VEXASNUtility::getDEREncoding(tbs), factory);
  VEXASNBitString value;
  check(value.set_value(signature.data(), signature.length() * 8), __LINE__);
  KMCMS_BuildCertificate(tbs, signatureAlgorithm, value, certificate);
}

void KMCMS_MakeSelfSignedCertSigExt(const VEXKRYCompositeAlgorithmFactory& factory,
                                    unsigned sigAlg, unsigned keySize,
                                    const VEXASNObject* parameters, const VEXASNx500Name& subject,
                                    int version, int days, const VEXBuffer& extensionsDER,
                                    VEXASNx509Certificate& certificate, VEXKRYKey& privateKeyOut) {
  VEXKM_TRACE_FUNCTION("KMCMS_MakeSelfSignedCertSigExt");
  checkVersionAndDays(version, days);
  const unsigned code = sigAlg == 0 ? KMCMS_GetDefaultSignatureCode() : sigAlg;
  if (KMCMS_IsPostQuantumSignatureCode(code))
    throw vexkm::CodeError(VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM);
  const std::optional<KMCMS_SignatureCode> entry = KMCMS_FindSignatureCode(code);
  if (!entry) throw vexkm::CodeError(VEXKM_ERR_SIGNATURE_ALGORITHM);
  VEXASNx509Extensions extensions;
  if (extensionsDER.length() > 0) {
    VEXASNUtility::setDEREncoding(extensionsDER, extensions);
    if (extensions.get_child_count() == 0)
      throw VEXASNException(kSrc, __LINE__, VEXASNStatus::EMPTY_NOT_PERMITTED,
                            "extensions list without an extension");
  }

  VEXKRYKey privateKey;
  VEXKRYKey publicKey;
  int rc = KMCMS_MakeKeyPair(factory, static_cast<int>(code), keySize, parameters, privateKey,
                             publicKey);
  if (rc != 0) throw vexkm::CodeError(rc);
  VEXASNSubjectPublicKeyInfo spki;
  VEXASNUtility::setDEREncoding(publicKey.getSubjectPublicKeyInfo(), spki);
  if (entry->pssPublicKey) {
    rc = KMCMS_MarkPublicKeyPSS(spki);
    if (rc != 0) throw vexkm::CodeError(rc);
  }
  VEXASNAlgorithmID algId;
  rc = setAlgId(code, &privateKey, algId);
  if (rc != 0) throw vexkm::CodeError(rc);
  VEXASNInteger serial;
  KMCMS_MakeRandSerial(serial);

  const VEXBuffer keyId = KMCMS_KeyIdentifierOf(spki, factory);
  VEXASNOctetString skid;
  check(skid.set_value(keyId.data(), keyId.length()), __LINE__);
  VEXASNUtility::setExtension(extensions, VEXASNOID::VALUE_SubjectKeyIdentifier,
                              static_cast<unsigned>(std::size(VEXASNOID::VALUE_SubjectKeyIdentifier)),
                              skid, false);
  VEXASNAny akid;
  const VEXBuffer akidDER = authorityKeyIdentifierDER(keyId);
  check(akid.set_value(akidDER.data(), akidDER.length()), __LINE__);
  VEXASNUtility::setExtension(extensions, VEXASNOID::VALUE_AuthorityKeyIdentifier,
                              static_cast<unsigned>(std::size(VEXASNOID::VALUE_AuthorityKeyIdentifier)),
                              akid, false);

  KMCMS_MakeCertificate(factory, version, serial, algId, subject, days, subject, spki,
                        VEXASNUtility::getDEREncoding(extensions), privateKey, certificate);
  privateKeyOut = std::move(privateKey);
}
