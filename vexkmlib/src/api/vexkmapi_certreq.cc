// Exported certificate-request and self-signed-certificate functions.
#include "vexkm.h"
#include "vexkmcms_rerequest.h"
#include "vexkmcms_request.h"
#include "vexkmcms_selfsignedcert.h"
#include "vexkmtrace.h"

namespace {
// Creates certificate requests, makes requests again for a label, and creates self-signed
// certificates. Each function traces its name and the database handle, then passes its arguments
// to a KMCMS function and returns that status. Within each group the variants range from a plain
// form, through one with a signature algorithm and DER-coded extras, to one that takes extension
// records. Where an inner function has more parameters than the export, the gap is filled with
// null pointers and a zero length.
constexpr const char* kSrc = "./vexkmlib/src/vexkmapi";
}  // namespace

extern "C" {

// Plain form: the caller chooses key size and name but has no say here in the signature algorithm,
// which is left to the inner function. The file name and the DER outputs are separate parameters,
// both passed down as given.
VEXKM_EXPORT int VEXKM_CreateNewCertReq(VEXKM_DB_HANDLE handle, const char* label, int keySize,
                                        const VEXKM_DNItem* dnItem, const char* fileName,
                                        unsigned char** derOut, uint32_t* derLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_CreateNewCertReq");
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  return KMCMS_CreateNewCertReq(handle, label, keySize, dnItem, fileName, derOut, derLength);
}

// Adds a signature algorithm and DER-coded attributes to the plain form. attrDer and attrLength
// belong together and must be changed together.
VEXKM_EXPORT int VEXKM_CreateNewCertReqSigExt(VEXKM_DB_HANDLE handle, const char* label, int keySize,
                                              const VEXKM_DNItem* dnItem, int sigAlg,
                                              const unsigned char* attrDer, uint32_t attrLength,
                                              const char* fileName, unsigned char** derOut,
                                              uint32_t* derLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_CreateNewCertReqSigExt");
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  return KMCMS_CreateNewCertReqSigExt(handle, label, keySize, dnItem, sigAlg, attrDer, attrLength,
                                      fileName, derOut, derLength);
}

// Takes the extensions as records rather than as DER bytes. There is no file name parameter, so
// derOut and derLength are the only way the request reaches the caller.
VEXKM_EXPORT int VEXKM_CreateNewCertReqWithExtensions(VEXKM_DB_HANDLE handle, const char* label,
                                                      int keySize, const VEXKM_DNItem* dnItem,
                                                      int sigAlg, const VEXKM_ExtensionRecord* extensions,
                                                      unsigned char** derOut, uint32_t* derLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_CreateNewCertReqWithExtensions");
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  return KMCMS_CreateNewCertReqWithExtensions(handle, label, keySize, dnItem, sigAlg, extensions,
                                              derOut, derLength);
}

// Has no key size or name parameters, unlike the create functions; the handle and the label alone
// say what the request is made from.
VEXKM_EXPORT int VEXKM_ReCreateCertReq(VEXKM_DB_HANDLE handle, const char* label, const char* fileName,
                                       unsigned char** derOut, uint32_t* derLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_ReCreateCertReq");
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  return KMCMS_ReCreateCertReq(handle, label, fileName, derOut, derLength);
}

VEXKM_EXPORT int VEXKM_ReCreateCertReqSig(VEXKM_DB_HANDLE handle, const char* label, int sigAlg,
                                          const char* fileName, unsigned char** derOut,
                                          uint32_t* derLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_ReCreateCertReqSig");
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  // The null pointer and the zero stand for "no attributes" and fill the slots that
  // VEXKM_ReCreateCertReqSigExt fills from its caller. Both exports share this inner function, so
  // a change to it reaches both.
  return KMCMS_ReCreateCertReqSig(handle, label, sigAlg, nullptr, 0, fileName, derOut, derLength);
}

// Passing null and 0 for the attributes leads to the same inner call that VEXKM_ReCreateCertReqSig
// makes; only the traced name differs.
VEXKM_EXPORT int VEXKM_ReCreateCertReqSigExt(VEXKM_DB_HANDLE handle, const char* label, int sigAlg,
                                             const unsigned char* attrDer, uint32_t attrLength,
                                             const char* fileName, unsigned char** derOut,
                                             uint32_t* derLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_ReCreateCertReqSigExt");
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  return KMCMS_ReCreateCertReqSig(handle, label, sigAlg, attrDer, attrLength, fileName, derOut,
                                  derLength);
}

// The signature algorithm is still the caller's choice here, but as in the create form with
// extension records there is no file name parameter.
VEXKM_EXPORT int VEXKM_ReCreateCertReqWithExtensions(VEXKM_DB_HANDLE handle, const char* label,
                                                     int sigAlg, const VEXKM_ExtensionRecord* extensions,
                                                     unsigned char** derOut, uint32_t* derLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_ReCreateCertReqWithExtensions");
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  return KMCMS_ReCreateCertReqWithExtensions(handle, label, sigAlg, extensions, derOut, derLength);
}

// Offers a file name but no DER output parameter. setDefault and base64 are byte-sized flags that
// are handed on as given, not reduced to 0 or 1.
VEXKM_EXPORT int VEXKM_CreateSelfSignedCert(VEXKM_DB_HANDLE handle, const char* label,
                                            unsigned char setDefault, int version, int keySize,
                                            const VEXKM_DNItem* dnItem, int validityDays,
                                            const char* fileName, unsigned char base64) {
  VEXKM_TRACE_FUNCTION("VEXKM_CreateSelfSignedCert");
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  return KMCMS_CreateSelfSignedCert(handle, label, setDefault, version, keySize, dnItem,
                                    validityDays, fileName, base64);
}

VEXKM_EXPORT int VEXKM_CreateSelfSignedCertSigExt(VEXKM_DB_HANDLE handle, const char* label,
                                                  unsigned char setDefault, int version, int keySize,
                                                  const VEXKM_DNItem* dnItem, int validityDays,
                                                  int sigAlg, const unsigned char* extDer,
                                                  uint32_t extDerLength, const char* fileName,
                                                  unsigned char base64) {
  VEXKM_TRACE_FUNCTION("VEXKM_CreateSelfSignedCertSigExt");
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  // The two null pointers at the end fill parameters of the inner function that this export does
  // not offer to its callers.
  return KMCMS_CreateSelfSignedCertSigExt(handle, label, setDefault, version, keySize, dnItem,
                                          validityDays, sigAlg, extDer, extDerLength, fileName,
                                          base64, nullptr, nullptr);
}

// The one self-signed form here that returns DER to the caller; in exchange it has no setDefault,
// fileName or base64 parameter. Its length is a signed int32_t while the request functions use
// uint32_t, so a length variable cannot be shared between them without a conversion.
VEXKM_EXPORT int VEXKM_CreateSelfSignedCertWithExtensions(VEXKM_DB_HANDLE handle, const char* label,
                                                          int version, int keySize,
                                                          const VEXKM_DNItem* dnItem, int validityDays,
                                                          int sigAlg,
                                                          const VEXKM_ExtensionRecord* extensions,
                                                          unsigned char** outDer, int32_t* outLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_CreateSelfSignedCertWithExtensions");
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  return KMCMS_CreateSelfSignedCertWithExtensions(handle, label, version, keySize, dnItem,
                                                  validityDays, sigAlg, extensions, outDer,
                                                  outLength);
}

}  // extern "C"
