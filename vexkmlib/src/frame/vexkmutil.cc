// Exported memory functions, the wipe-and-free helper, derived file names and
// the code-page conversions.
#include "vexkmutil.h"

#include <atomic>
#include <cstring>

#include "vexkm.h"
#include "vexkmtrace.h"
#include "vexmemory.h"
#include "vexutility.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmutil";

std::atomic<vexkm::WipeObserver> g_wipeObserver{nullptr};

// Copies the text of buffer into a zeroed work area, converts it and writes
// the result back over at most length bytes. The work area and the
// intermediate strings are wiped: the text may be a password.
void convertInPlace(char* buffer, int length, VEXString (*convert)(const VEXString&)) {
  if (buffer == nullptr || length < 0) return;
  size_t n = static_cast<size_t>(length);
  auto* work = static_cast<char*>(vex_malloc(n + 1, nullptr));
  if (work == nullptr) return;
  vex_memset(work, 0, n + 1);
  std::memcpy(work, buffer, n);
  try {
    VEXString text(work);
    VEXString converted = convert(text);
    size_t out = converted.length() < n ? converted.length() : n;
    std::memcpy(buffer, converted.data(), out);
    text.wipe();
    converted.wipe();
  } catch (...) {
    // The buffer is left as it was when the conversion cannot be made.
  }
  vex_memset(work, 0, n + 1);
  vex_free(work, nullptr);
}
}  // namespace

namespace vexkm {
WipeObserver setWipeObserver(WipeObserver observer) {
  return g_wipeObserver.exchange(observer);
}
}  // namespace vexkm

void KMCMS_WipeAndFree(void* ptr, size_t len) {
  if (ptr == nullptr) return;
  if (len > 0) vex_memset(ptr, 0, len);
  if (vexkm::WipeObserver observe = g_wipeObserver.load(std::memory_order_relaxed))
    observe(ptr, len);
  VEXKM_Free(ptr);
}

int KMCMS_GetDerivedFileName(VEXString& derived, const VEXString& fileName,
                             const VEXString& extension) {
  return VEXUtility::GetDerivedFileName(derived, fileName, extension);
}

void KMCMS_A2E(char* buffer, int length) {
  VEXKM_TRACE_FUNCTION("KMCMS_A2E()");
  convertInPlace(buffer, length, &VEXUtility::hostStringToNetString);
}

void KMCMS_E2A(char* buffer, int length) {
  VEXKM_TRACE_FUNCTION("KMCMS_E2A()");
  convertInPlace(buffer, length, &VEXUtility::netStringToHostString);
}

extern "C" {

VEXKM_EXPORT void* VEXKM_Malloc(size_t size) {
  VEXKM_TRACE_FUNCTION("VEXKM_Malloc");
  return vex_malloc(size, nullptr);
}

VEXKM_EXPORT void* VEXKM_Calloc(size_t count, size_t size) {
  VEXKM_TRACE_FUNCTION("VEXKM_Calloc");
  return vex_calloc(count, size, nullptr);
}

VEXKM_EXPORT void* VEXKM_Realloc(void* ptr, size_t size) {
  VEXKM_TRACE_FUNCTION("VEXKM_Realloc");
  return vex_realloc(ptr, size, nullptr);
}

VEXKM_EXPORT void VEXKM_Free(void* ptr) {
  VEXKM_TRACE_FUNCTION("VEXKM_Free");
  vex_free(ptr, nullptr);
}

VEXKM_EXPORT char* VEXKM_Strdup(const char* s) {
  VEXKM_TRACE_FUNCTION("VEXKM_Strdup");
  if (s == nullptr) return nullptr;
  return vex_strdup(s, nullptr);
}

VEXKM_EXPORT void VEXKM_A2E(char* buffer, int length) {
  VEXKM_TRACE_FUNCTION("VEXKM_A2E");
  KMCMS_A2E(buffer, length);
}

VEXKM_EXPORT void VEXKM_E2A(char* buffer, int length) {
  VEXKM_TRACE_FUNCTION("VEXKM_E2A");
  KMCMS_E2A(buffer, length);
}

}  // extern "C"
