// Exported functions of the extension blobs: DH and DSA parameters and
// secret keys kept in placeholder certificates.
#include "vexkm.h"
#include "vexkmcms_blob.h"
#include "vexkmtrace.h"

namespace {
// Stores and fetches three kinds of blob under a label in a key database. The exported functions
// differ only in the direction, the name they trace and the blob id they choose; two local helpers
// do the tracing and call the KMCMS layer. The id is what ties an insert to its matching extract,
// so both must get it from the same id function.
constexpr const char* kSrc = "./vexkmlib/src/vexkmapi";

// The name parameter keeps the trace useful: the exported function's name is logged, not this
// helper's.
int insert(const char* name, VEXKM_DB_HANDLE handle, const char* label, KMCMS_BlobId id,
           const unsigned char* data, uint32_t length) {
  VEXKM_TRACE_FUNCTION(name);
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  return KMCMS_InsertExtensionBlob(handle, label, id, data, length);
}

// Counterpart of insert, with output pointers in place of the input bytes. The id goes to the
// inner call unchanged and alone tells the three kinds apart.
int extract(const char* name, VEXKM_DB_HANDLE handle, const char* label, KMCMS_BlobId id,
            unsigned char** data, uint32_t* length) {
  VEXKM_TRACE_FUNCTION(name);
  VEXKM_TRACE_INFO("keyDbHandle", handle);
  return KMCMS_ExtractExtensionBlob(handle, label, id, data, length);
}
}  // namespace

extern "C" {

VEXKM_EXPORT int VEXKM_InsertDHParameters(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                          const unsigned char* data, uint32_t length) {
  return insert("VEXKM_InsertDHParameters", keyDbHandle, label, KMCMS_DHParametersBlobId(), data, length);
}

VEXKM_EXPORT int VEXKM_InsertDSAParameters(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                           const unsigned char* data, uint32_t length) {
  return insert("VEXKM_InsertDSAParameters", keyDbHandle, label, KMCMS_DSAParametersBlobId(), data, length);
}

// Secret keys take the same path as the parameters. The trace lines written here carry the handle
// but none of the key bytes.
VEXKM_EXPORT int VEXKM_InsertSecretKey(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                       const unsigned char* data, uint32_t length) {
  return insert("VEXKM_InsertSecretKey", keyDbHandle, label, KMCMS_SecretKeyBlobId(), data, length);
}

VEXKM_EXPORT int VEXKM_ExtractDHParameters(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                           unsigned char** data, uint32_t* length) {
  return extract("VEXKM_ExtractDHParameters", keyDbHandle, label, KMCMS_DHParametersBlobId(), data, length);
}

VEXKM_EXPORT int VEXKM_ExtractDSAParameters(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                            unsigned char** data, uint32_t* length) {
  return extract("VEXKM_ExtractDSAParameters", keyDbHandle, label, KMCMS_DSAParametersBlobId(), data, length);
}

VEXKM_EXPORT int VEXKM_ExtractSecretKey(VEXKM_DB_HANDLE keyDbHandle, const char* label,
                                        unsigned char** data, uint32_t* length) {
  return extract("VEXKM_ExtractSecretKey", keyDbHandle, label, KMCMS_SecretKeyBlobId(), data, length);
}

}  // extern "C"
