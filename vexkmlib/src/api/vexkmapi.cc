// Exported lifecycle and trace functions.
#include <cstring>

#include "vexkm.h"
#include "vexkmcalltrace.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmcms_crypto.h"
#include "vexkminit.h"
#include "vexkmpkcs11.h"
#include "vexkmtrace.h"
#include "vextrace.h"

namespace {
// The crypto set-up hands finished lines; they are text, never formats.
void writeCryptoCallTraceLine(const char* line) {
  if (line != nullptr && KMCallTrace_IsEnabled()) KMCallTrace_Write("%s", line);
}

constexpr const char* kSrc = "./vexkmlib/src/vexkmapi";

// Built before any other global of the library (constant initialisation).
constinit VEXMutex g_initMutex;
bool g_initialized = false;  // guarded by g_initMutex

constexpr unsigned kAll = 0xFFFFFFFFu;
constexpr size_t kTraceFileSize = 0x1900000;  // 25 MiB
constexpr int kTraceFileCount = 2;

bool isCallTraceRequest(const char* tag, const char* fileName, int levelFlags,
                        int componentFlags) {
  return fileName != nullptr && tag != nullptr &&
         std::strcmp(tag, "specialDifferentLogTag") == 0 &&
         std::strcmp(fileName, vexkm::calltrace::kFileName) == 0 && levelFlags == 8 &&
         componentFlags == 0x1000;
}
}  // namespace

const VEXString& KMCMS_ZeroVersionString() {
  static const VEXString* const text = new VEXString("0.0.0.0");
  return *text;
}

VEXMutex& KMCMS_FIPSMutex() {
  static VEXMutex* const m = new VEXMutex;
  return *m;
}

int KMCMS_StartTrace(const char* tag, const char* fileName, int levelFlags, int componentFlags) {
  try {
    if (isCallTraceRequest(tag, fileName, levelFlags, componentFlags))
      return KMCallTrace_Open() ? 0 : 1;
    VEXTrace* trace = VEXTrace::s_defaultTracePtr;
    if ((levelFlags != 0 && levelFlags != 3) || componentFlags != 0) {
      unsigned levelMask = 0;
      if (levelFlags == 3) {
        levelMask = kAll;
      } else {
        if (levelFlags & 1) levelMask |= vexkm::kLevelEntry;
        if (levelFlags & 2) levelMask |= vexkm::kLevelExit;
      }
      unsigned componentMask = 0;
      if (componentFlags == 0) {
        componentMask = kAll;
      } else {
        if (componentFlags & 0x800) componentMask |= 0x23;
        if (componentFlags & 0x1000) componentMask |= 0x83;
      }
      return trace->turnOn(1, componentMask, levelMask, fileName, kTraceFileSize, kTraceFileCount)
                 ? 0
                 : 1;
    }
    if (fileName != nullptr) return trace->turnOnEnvWithFile(fileName, 1, kAll, kAll) ? 0 : 1;
    return trace->turnOnEnv("VEXKM_TRACE_FILE", 1, kAll, kAll) ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

void KMCMS_StopTrace() { VEXTrace::s_defaultTracePtr->turnOff(); }

namespace vexkm {
int initialize(int (*initAlgorithmFactory)()) {
  VEXMutexLock lock(g_initMutex);
  if (g_initialized) return VEXKM_OK;
  (void)KMCMS_StartTrace("VEXKM", nullptr, 3, 0);
  VEXKM_TRACE_FUNCTION("VEXKM_Init(void)");
  int rc = VEXKM_InitMutexTable();
  if (rc != VEXKM_OK) return rc;
  rc = DBList_initHook();
  if (rc != VEXKM_OK) return rc;
  if (initAlgorithmFactory != nullptr) {
    rc = vexkm::guard([&] { return initAlgorithmFactory(); });
    if (rc != VEXKM_OK) return rc;
  }
  g_initialized = true;
  return VEXKM_OK;
}

bool initialized() {
  VEXMutexLock lock(g_initMutex);
  return g_initialized;
}
}  // namespace vexkm

extern "C" {

VEXKM_EXPORT int VEXKM_Init(void) {
  KMCMS_SetCallTraceWriter(&writeCryptoCallTraceLine);
  int rc = vexkm::initialize(&KMCMS_InitAlgorithmFactory);
  // After VEXKM_CleanAll emptied the mutex table, the factory's numbered
  // mutex is made again here, also when the library was initialised before.
  if (rc == VEXKM_OK) rc = KMCMS_EnsureAlgorithmFactoryMutex();
  return rc;
}

VEXKM_EXPORT void VEXKM_CleanAll(void) {
  VEXKM_TRACE_FUNCTION("VEXKM_CleanAll(void)");
  try {
    KMPKCS11_CleanAll();
  } catch (...) {
    // The token layer's clean-up only traces; nothing of it may stop ours.
  }
  try {
    (void)DBList_cleanAll();
  } catch (...) {
    // The registry no longer exists (unload has begun): nothing to empty.
  }
  VEXKM_FreeMutexTable();
}

VEXKM_EXPORT int VEXKM_StartTrace(const char* tag, const char* fileName, int levelFlags,
                                  int componentFlags) {
  return KMCMS_StartTrace(tag, fileName, levelFlags, componentFlags);
}

VEXKM_EXPORT void VEXKM_StopTrace(void) { KMCMS_StopTrace(); }

}  // extern "C"
