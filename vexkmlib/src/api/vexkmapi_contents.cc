// Exported functions of the key-store contents: certificate items from DER.
#include "vexkm.h"
#include "vexkmcms_contents.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmapi";
}  // namespace

extern "C" {

VEXKM_EXPORT int VEXKM_ExtractCertItem(const unsigned char* derData, uint32_t derLen,
                                       VEXKM_CertItem** certItem) {
  VEXKM_TRACE_FUNCTION("VEXKM_ExtractCertItem");
  return KMCMS_ExtractCertItem(derData, derLen, certItem);
}

}  // extern "C"
