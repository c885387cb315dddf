// Exported functions of certificate renewal and revocation.
#include "vexkm.h"
#include "vexkmcms_renew.h"
#include "vexkmcms_revoke.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmapi";
}  // namespace

extern "C" {

VEXKM_EXPORT int VEXKM_CheckCertAsRenewal(VEXKM_DB_HANDLE keyDbHandle, const unsigned char* certDer,
                                          uint32_t certLength, unsigned char* status) {
  VEXKM_TRACE_FUNCTION("VEXKM_CheckCertAsRenewal");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_CheckCertAsRenewal(keyDbHandle, certDer, certLength, status);
}

VEXKM_EXPORT int VEXKM_RenewCert(VEXKM_DB_HANDLE keyDbHandle, const unsigned char* certDer, uint32_t certLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_RenewCert");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_RenewCert(keyDbHandle, certDer, certLength);
}

VEXKM_EXPORT int VEXKM_RevokeCert(VEXKM_DB_HANDLE keyDbHandle, const unsigned char* crlDer, uint32_t crlLength,
                                  const char* issuerLabel, int32_t issuerLabelLength, const char* revokedLabel,
                                  int32_t revokedLabelLength, const char* serial, int32_t serialLength,
                                  int32_t nextUpdateDays, int32_t sigAlg,
                                  const VEXKM_ExtensionRecord* entryExtensions,
                                  const VEXKM_ExtensionRecord* crlExtensions, int32_t reserved,
                                  const char* fileName, int32_t fileNameLength, unsigned char pem,
                                  unsigned char** outDer, int32_t* outLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_RevokeCert");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  return KMCMS_RevokeCert(keyDbHandle, crlDer, crlLength, issuerLabel, issuerLabelLength, revokedLabel,
                          revokedLabelLength, serial, serialLength, nextUpdateDays, sigAlg, entryExtensions,
                          crlExtensions, reserved, fileName, fileNameLength, pem, outDer, outLength);
}

}  // extern "C"
