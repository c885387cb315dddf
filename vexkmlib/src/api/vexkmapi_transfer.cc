// Exported functions of import and export: keys and certificates between
// the open database and other databases, PKCS#12, PEM, PKCS#7 and
// certificate files.
#include "vexkm.h"
#include "vexkmcms_transfer.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmapi";

// The one-label list of the "Ex" forms; empty for a null label.
struct OneLabel {
  explicit OneLabel(const char* label) : node{const_cast<char*>(label), nullptr} {}
  const VEXKM_LabelList* list() const { return node.label != nullptr ? &node : nullptr; }
  VEXKM_LabelList node;
};

void traceHandle(VEXKM_DB_HANDLE handle) { VEXKM_TRACE_INFO("keyDbHandle", handle); }
}  // namespace

extern "C" {

VEXKM_EXPORT int VEXKM_ImportKeys2(VEXKM_DB_HANDLE handle, const char* sourceFileName, const char* sourcePassword,
                                   VEXKM_LabelList* labelList) {
  VEXKM_TRACE_FUNCTION("VEXKM_ImportKeys2");
  traceHandle(handle);
  return KMCMS_ImportKeys(handle, sourceFileName, sourcePassword, labelList, nullptr, vexkm::CopyOptions{});
}

VEXKM_EXPORT int VEXKM_ImportKeyDb(VEXKM_DB_HANDLE handle, const char* sourceFileName, const char* sourcePassword) {
  VEXKM_TRACE_FUNCTION("VEXKM_ImportKeyDb");
  traceHandle(handle);
  return KMCMS_ImportKeyDb(handle, sourceFileName, sourcePassword);
}

VEXKM_EXPORT int VEXKM_ImportKeysEx2(VEXKM_DB_HANDLE handle, const char* sourceFileName, const char* sourcePassword,
                                     const char* label, const char* newLabel) {
  VEXKM_TRACE_FUNCTION("VEXKM_ImportKeysEx2");
  traceHandle(handle);
  if (label == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  OneLabel one(label);
  return KMCMS_ImportKeys(handle, sourceFileName, sourcePassword, one.list(), newLabel, vexkm::CopyOptions{});
}

VEXKM_EXPORT int VEXKM_ImportKeysChkLabel(VEXKM_DB_HANDLE handle, const char* sourceFileName,
                                          const char* sourcePassword, VEXKM_LabelList* labelList,
                                          unsigned char checkLabels) {
  VEXKM_TRACE_FUNCTION("VEXKM_ImportKeysChkLabel");
  traceHandle(handle);
  vexkm::CopyOptions options;
  options.checkLabelsFirst = checkLabels != 0;
  return KMCMS_ImportKeys(handle, sourceFileName, sourcePassword, labelList, nullptr, options);
}

VEXKM_EXPORT int VEXKM_ImportKeysFromPFXData(VEXKM_DB_HANDLE handle, const unsigned char* data, uint32_t length,
                                             const char* password) {
  VEXKM_TRACE_FUNCTION("VEXKM_ImportKeysFromPFXData");
  traceHandle(handle);
  return KMCMS_ImportKeysFromPFXData(handle, data, length, password, nullptr, nullptr, vexkm::CopyOptions{});
}

VEXKM_EXPORT int VEXKM_ImportKeysFromPFXFile(VEXKM_DB_HANDLE handle, const char* fileName, const char* password) {
  VEXKM_TRACE_FUNCTION("VEXKM_ImportKeysFromPFXFile");
  traceHandle(handle);
  return KMCMS_ImportKeysFromPFXFile(handle, fileName, password, nullptr, nullptr, vexkm::CopyOptions{});
}

VEXKM_EXPORT int VEXKM_ImportKeysFromPFXFileEx(VEXKM_DB_HANDLE handle, const char* fileName, const char* password,
                                               const char* label, const char* newLabel) {
  VEXKM_TRACE_FUNCTION("VEXKM_ImportKeysFromPFXFileEx");
  traceHandle(handle);
  OneLabel one(label);
  return KMCMS_ImportKeysFromPFXFile(handle, fileName, password, one.list(), newLabel, vexkm::CopyOptions{});
}

VEXKM_EXPORT int VEXKM_ExportKeysToPFXData(VEXKM_DB_HANDLE handle, unsigned char** data, uint32_t* length,
                                           const char* password, VEXKM_LabelList* labelList, unsigned char fips) {
  VEXKM_TRACE_FUNCTION("VEXKM_ExportKeysToPFXData");
  traceHandle(handle);
  return KMCMS_ExportKeysToPFXData(handle, data, length, password, labelList, fips);
}

VEXKM_EXPORT int VEXKM_ExportKeys(VEXKM_DB_HANDLE handle, int dbType, const char* fileName, const char* password,
                                  VEXKM_LabelList* labelList) {
  VEXKM_TRACE_FUNCTION("VEXKM_ExportKeys");
  traceHandle(handle);
  return KMCMS_ExportKeys(handle, dbType, fileName, password, labelList, 0);
}

VEXKM_EXPORT int VEXKM_ExportKeysEx(VEXKM_DB_HANDLE handle, int dbType, const char* fileName, const char* password,
                                    VEXKM_LabelList* labelList, unsigned char fips) {
  VEXKM_TRACE_FUNCTION("VEXKM_ExportKeysEx");
  traceHandle(handle);
  return KMCMS_ExportKeys(handle, dbType, fileName, password, labelList, fips);
}

VEXKM_EXPORT int VEXKM_ExportCert(VEXKM_DB_HANDLE handle, const char* label, const char* certFileName,
                                  unsigned char format) {
  VEXKM_TRACE_FUNCTION("VEXKM_ExportCert");
  traceHandle(handle);
  return KMCMS_ExportCert(handle, label, certFileName, format);
}

}  // extern "C"
