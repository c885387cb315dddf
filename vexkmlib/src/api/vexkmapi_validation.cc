// Exported functions of certificate validation.
#include "vexkm.h"
#include "vexkmcms_validate.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmapi";
}  // namespace

extern "C" {

VEXKM_EXPORT int VEXKM_ValidateCert(VEXKM_DB_HANDLE keyDbHandle, const char* label, unsigned char* validity) {
  VEXKM_TRACE_FUNCTION("VEXKM_ValidateCert");
  VEXKM_TRACE_INFO("keyDbHandle", keyDbHandle);
  int rc = KMCMS_ValidateCert(keyDbHandle, label, validity);
  VEXKM_TRACE_INFO("return", rc);
  if (validity != nullptr) VEXKM_TRACE_INFO("validity", *validity);
  return rc;
}

}  // extern "C"
