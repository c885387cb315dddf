// Exported key-ring conversions.
#include "vexkm.h"
#include "vexkmkyrconvert.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmapi_keyring";
}  // namespace

VEXKM_EXPORT int VEXKM_Kyr2Kdb(const char* keyRingFileName, const char* keyRingPassword,
                               const char* keyDbFileName, const char* keyDbPassword) {
  VEXKM_TRACE_FUNCTION("VEXKM_Kyr2Kdb");
  return KMCMS_Kyr2KdbTryPasswords(keyRingFileName, keyRingPassword, keyDbFileName, keyDbPassword);
}

VEXKM_EXPORT int VEXKM_Kdb2Kyr(const char* keyDbFileName, const char* keyDbPassword,
                               const char* keyRingFileName, const char* keyRingPassword) {
  VEXKM_TRACE_FUNCTION("VEXKM_Kdb2Kyr");
  return KMCMS_Kdb2KyrCutPasswords(keyDbFileName, keyDbPassword, keyRingFileName, keyRingPassword);
}
