// Exported functions of import and export: certificate lists from PKCS#7
// data and the self-signed test.
#include "vexkm.h"
#include "vexkmcms_selfsigned.h"
#include "vexkmpkcs7data.h"
#include "vexkmpkcs7list.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmapi";
}  // namespace

extern "C" {

VEXKM_EXPORT int VEXKM_ExtractCertListFromPKCS7Data(const unsigned char* data, uint32_t length,
                                                    VEXKM_CertItemList** list) {
  VEXKM_TRACE_FUNCTION("VEXKM_ExtractCertListFromPKCS7Data");
  return KMCMS_ExtractCertListFromPKCS7Data(data, length, list);
}

VEXKM_EXPORT int VEXKM_IsSelfSignedCert(const unsigned char* der, uint32_t derLen,
                                        unsigned char* isSelfSigned) {
  VEXKM_TRACE_FUNCTION("VEXKM_IsSelfSignedCert");
  return KMCMS_IsSelfSignedCert(der, derLen, isSelfSigned);
}

VEXKM_EXPORT int VEXKM_BuildPKCS7Data(const VEXKM_CertItemList* list, unsigned char** data, uint32_t* length) {
  VEXKM_TRACE_FUNCTION("VEXKM_BuildPKCS7Data");
  int rc = KMCMS_BuildPKCS7Data(list, data, length);
  VEXKM_TRACE_INFO("return", rc);
  return rc;
}

}  // extern "C"
