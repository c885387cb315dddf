// Exported functions of certificate renewal.
#include "vexkm.h"
#include "vexkmcms_renew.h"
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

}  // extern "C"
