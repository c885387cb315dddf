#include "vexkmcms_certfile.h"

#include <string>

#include "vexkm.h"
#include "vexkmoutputfile.h"
#include "vexkmpemtext.h"

namespace {
int writeBytes(const char* fileName, const void* data, size_t n) {
  if (fileName == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  return vexkm::writeOutputFile(fileName, data, n, vexkm::OutputFileRules{});
}
}  // namespace

int KMCMS_WriteDERFile(const char* fileName, const VEXBuffer& der) {
  return writeBytes(fileName, der.data(), der.length());
}

int KMCMS_WritePEMFile(const char* fileName, const char* label, const VEXBuffer& der) {
  std::string text;
  const int rc = vexkm::pemOfDer(label, der, text);
  if (rc != VEXKM_OK) return rc;
  return writeBytes(fileName, text.data(), text.size());
}

int KMCMS_WriteCertFile(const char* fileName, const VEXBuffer& der, bool base64) {
  return base64 ? KMCMS_WritePEMFile(fileName, "CERTIFICATE", der) : KMCMS_WriteDERFile(fileName, der);
}

int KMCMS_CopyOut(const VEXBuffer& der, unsigned char** out, uint32_t* length) {
  unsigned char* copy = vexkm::copyForCaller(der);
  if (copy == nullptr) return VEXKM_ERR_MEMORY_ALLOCATE;
  *out = copy;
  *length = static_cast<uint32_t>(der.length());
  return VEXKM_OK;
}
