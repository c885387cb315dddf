// Membership tests over record containers and the certificate of a key
// record as DER (see vexkmcms_keyrecords.h).
#include <cstring>

#include "vexasnutility.h"
#include "vexkm.h"
#include "vexkmcms_keyrecords.h"
#include "vexkmtrace.h"
#include "vexmemory.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms_keyrecords";

// Scans from the start and stops at the first equal element, so an empty container gives false.
// Each call is linear; testing before every addition makes building a large container quadratic.
template <class Container, class Element>
bool isMember(const Container& container, const Element& element) {
  for (size_t i = 0; i < container.size(); ++i) {
    const Element* candidate = container.get(i);
    if (candidate != nullptr && *candidate == element) return true;
  }
  return false;
}
}  // namespace

bool KMCMS_IsMemberKeyRec(const VEXASNKeyRecordContainer& container, const VEXASNKeyRecord& record) {
  VEXKM_TRACE_FUNCTION("KMCMS_IsMemberKeyRec()");
  return isMember(container, record);
}

bool KMCMS_IsMemberCert(const VEXASNCertificateContainer& container,
                        const VEXASNx509Certificate& certificate) {
  VEXKM_TRACE_FUNCTION("KMCMS_IsMemberCert()");
  return isMember(container, certificate);
}

int KMCMS_ExtractDERCertFromKeyRec(unsigned char** data, uint32_t* length, const VEXASNKeyRecord& record) {
  VEXKM_TRACE_FUNCTION("KMCMS_ExtractDERCertFromKeyRec()");
  // The output pointers are tested before the record, so a null pointer is reported even when the
  // record also lacks a certificate.
  if (data == nullptr || length == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  const VEXASNx509Certificate* certificate = record.getCertificate();
  if (certificate == nullptr) return VEXKM_ERR_KEYREC_CERTIFICATE_NULL;
  const VEXBuffer der = VEXASNUtility::getDEREncoding(*certificate);
  // The DER buffer dies with this call, so the caller gets a block of its own. The outputs are
  // assigned after the last failure return, which keeps the caller's old values intact on any
  // error code.
  auto* block = static_cast<unsigned char*>(vex_malloc(der.length()));
  if (block == nullptr) return VEXKM_ERR_MEMORY_ALLOCATE;
  std::memcpy(block, der.data(), der.length());
  *data = block;
  *length = static_cast<uint32_t>(der.length());
  return 0;
}
