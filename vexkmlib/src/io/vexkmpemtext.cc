#include "vexkmpemtext.h"

#include <memory>

#include "vexkm.h"
#include "vexkmbase64.h"
#include "vexkmpemfile.h"

std::string vexkm::pemText(const char* label, const unsigned char* base64, unsigned length) {
  std::string out;
  if (label != nullptr) out.append("-----BEGIN ").append(label).append("-----\n");
  for (unsigned at = 0; at < length; at += kBase64LineLength) {
    const unsigned n = length - at < kBase64LineLength ? length - at : kBase64LineLength;
    out.append(reinterpret_cast<const char*>(base64) + at, n).append("\n");
  }
  if (label != nullptr) out.append("-----END ").append(label).append("-----\n");
  return out;
}

int vexkm::pemOfDer(const char* label, const VEXBuffer& der, std::string& out) {
  unsigned char* encoded = nullptr;
  unsigned encodedLength = 0;
  const int rc = KMBase64_EncodeBufToBuf(der.data(), static_cast<unsigned>(der.length()), &encoded, &encodedLength);
  if (rc != VEXKM_OK) return rc;
  struct Free {
    void operator()(unsigned char* p) const { VEXKM_Free(p); }
  };
  const std::unique_ptr<unsigned char, Free> hold(encoded);
  out = pemText(label, encoded, encodedLength);
  return VEXKM_OK;
}
