// Exported base64 and PEM file functions.
#include "vexkm.h"
#include "vexkmbase64.h"
#include "vexkmguard.h"
#include "vexkmpemfile.h"
#include "vexkmtrace.h"

namespace {
// Converts between binary buffers, base64 text and files by way of the KMBase64 functions. Each
// exported function runs its worker inside vexkm::guard and sends the resulting code through
// traced(), so the return value reaches the trace on early refusals as well.
constexpr const char* kSrc = "./vexkmlib/src/vexkmapi_base64";

// Gives the code back unchanged, so it can wrap a return expression. The cast is for the trace
// line alone: with a 32-bit unsigned, a code of -1 would be handed over as 4294967295.
int traced(int rc) {
  VEXKM_TRACE_INFO("return", static_cast<unsigned>(rc));
  return rc;
}
}  // namespace

extern "C" {

VEXKM_EXPORT int VEXKM_Base64EncodeBufToBuf(const unsigned char* data, unsigned int length,
                                            unsigned char** encoded, unsigned int* encodedLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_Base64EncodeBufToBuf");
  return traced(vexkm::guard([&] { return KMBase64_EncodeBufToBuf(data, length, encoded, encodedLength); }));
}

VEXKM_EXPORT int VEXKM_Base64DecodeBufToBuf(const unsigned char* encoded, unsigned int encodedLength,
                                            unsigned char** data, unsigned int* length) {
  VEXKM_TRACE_FUNCTION("VEXKM_Base64DecodeBufToBuf");
  // Null or empty input ends here with the null-parameter code before the worker runs, so neither
  // data nor length is written.
  if (encoded == nullptr || encodedLength == 0) return traced(VEXKM_ERR_NULL_PARAMETER);
  // The worker takes its outputs first, unlike KMBase64_EncodeBufToBuf, which takes the input
  // first.
  return traced(vexkm::guard([&] { return KMBase64_DecodeBufToBuf(data, length, encoded, encodedLength); }));
}

VEXKM_EXPORT int VEXKM_Base64WriteEncodedBuf(const char* fileName, int msgType, const unsigned char* encoded,
                                             unsigned int encodedLength) {
  VEXKM_TRACE_FUNCTION("VEXKM_Base64WriteEncodedBuf");
  return traced(vexkm::guard([&] { return KMBase64_WriteFile(fileName, msgType, encoded, encodedLength); }));
}

VEXKM_EXPORT int VEXKM_Base64DecodeFileToBuf(const char* fileName, unsigned char** data, unsigned int* length,
                                             int* msgType) {
  VEXKM_TRACE_FUNCTION("VEXKM_Base64DecodeFileToBuf");
  return traced(vexkm::guard([&] { return KMBase64_DecodeFileToBuf(fileName, data, length, msgType); }));
}

}  // extern "C"
