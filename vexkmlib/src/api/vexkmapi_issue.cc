// Exported functions of issuing certificates.
#include "vexkm.h"
#include "vexkmcms_issue.h"
#include "vexkmcms_subjectinfo.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmapi";
}  // namespace

extern "C" {

VEXKM_EXPORT int VEXKM_IssueCert(VEXKM_DB_HANDLE keyDbHandle, const unsigned char* reqDer, uint32_t reqLength,
                                 const char* issuerLabel, int version, const char* serial, int validityDays,
                                 const char* fileName, unsigned char base64, unsigned char** outDer,
                                 uint32_t* outLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_IssueCert");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_IssueCert(keyDbHandle, reqDer, reqLength, issuerLabel, version, serial, validityDays, fileName,
                         base64, outDer, outLength);
}

VEXKM_EXPORT int VEXKM_IssueCertSig(VEXKM_DB_HANDLE keyDbHandle, const unsigned char* reqDer,
                                    uint32_t reqLength, const char* issuerLabel, int version,
                                    const char* serial, int validityDays, unsigned int sigAlg,
                                    const char* fileName, unsigned char base64, unsigned char** outDer,
                                    uint32_t* outLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_IssueCertSig");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_IssueCertSigExt(keyDbHandle, reqDer, reqLength, issuerLabel, version, serial, validityDays,
                               sigAlg, nullptr, 0, 0, fileName, base64, outDer, outLength);
}

VEXKM_EXPORT int VEXKM_IssueCertSigExt(VEXKM_DB_HANDLE keyDbHandle, const unsigned char* reqDer,
                                       uint32_t reqLength, const char* issuerLabel, int version,
                                       const char* serial, int validityDays, unsigned int sigAlg,
                                       const unsigned char* extDer, uint32_t extLength,
                                       unsigned char useRequestExtensions, const char* fileName,
                                       unsigned char base64, unsigned char** outDer, uint32_t* outLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_IssueCertSigExt");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_IssueCertSigExt(keyDbHandle, reqDer, reqLength, issuerLabel, version, serial, validityDays,
                               sigAlg, extDer, extLength, useRequestExtensions, fileName, base64, outDer,
                               outLength);
}

VEXKM_EXPORT int VEXKM_IssueCertWithExtensions(VEXKM_DB_HANDLE keyDbHandle, const unsigned char* reqDer,
                                               uint32_t reqLength, const char* issuerLabel, int version,
                                               const char* serial, int validityDays, unsigned int sigAlg,
                                               const VEXKM_ExtensionRecord* extensions,
                                               unsigned char useRequestExtensions, unsigned char** outDer,
                                               uint32_t* outLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_IssueCertWithExtensions");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_IssueCertWithExtensions(keyDbHandle, reqDer, reqLength, issuerLabel, version, serial,
                                       validityDays, sigAlg, extensions, useRequestExtensions, outDer,
                                       outLength);
}

VEXKM_EXPORT int VEXKM_DecodeSignedPublicKeyAndChallenge(const unsigned char* spkacDer, uint32_t spkacLength,
                                                         unsigned char** publicKeyDer,
                                                         uint32_t* publicKeyLength, char** challenge,
                                                         unsigned char** signature,
                                                         uint32_t* signatureLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_DecodeSignedPublicKeyAndChallenge");
  return KMCMS_DecodeSignedPublicKeyAndChallenge(spkacDer, spkacLength, publicKeyDer, publicKeyLength,
                                                 challenge, signature, signatureLength);
}

VEXKM_EXPORT int VEXKM_IssueCertWithSubjectInfo(VEXKM_DB_HANDLE keyDbHandle, const VEXKM_DNItem* dnItem,
                                                const unsigned char* publicKeyDer, uint32_t publicKeyLength,
                                                const char* issuerLabel, int version,
                                                const unsigned char* serial, uint32_t serialLength,
                                                int validityDays, const char* fileName, unsigned char base64,
                                                unsigned char** outDer, uint32_t* outLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_IssueCertWithSubjectInfo");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_IssueCertWithSubjectInfo(keyDbHandle, dnItem, publicKeyDer, publicKeyLength, issuerLabel,
                                        version, serial, serialLength, validityDays, fileName, base64, outDer,
                                        outLength);
}

VEXKM_EXPORT int VEXKM_IssueCertWithSubjectInfoSig(VEXKM_DB_HANDLE keyDbHandle, const VEXKM_DNItem* dnItem,
                                                   const unsigned char* publicKeyDer,
                                                   uint32_t publicKeyLength, const char* issuerLabel,
                                                   int version, const unsigned char* serial,
                                                   uint32_t serialLength, int validityDays,
                                                   unsigned int sigAlg, const char* fileName,
                                                   unsigned char base64, unsigned char** outDer,
                                                   uint32_t* outLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_IssueCertWithSubjectInfoSig");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_IssueCertWithSubjectInfoSig(keyDbHandle, dnItem, publicKeyDer, publicKeyLength, issuerLabel,
                                           version, serial, serialLength, validityDays, sigAlg, fileName,
                                           base64, outDer, outLength);
}

}  // extern "C"
