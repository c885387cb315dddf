// Exported crypto-provider, FIPS and key-size functions.
#include "vexkm.h"
#include "vexkmcms_crypto.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexmutex.h"

namespace {
// Selects the crypto provider and the FIPS mode, and answers two queries through the KMCMS layer.
// VEXKM_SetCryptoInfo checks a requested setting before passing it on; VEXKM_SetFIPSOn builds such
// settings itself and calls it. One process-wide FIPSSwitch remembers which directions have been
// handled, so each is acted on once until the testing reset clears the flags.
constexpr const char* kSrc = "./vexkmlib/src/vexkmapi";

// The lock guards both flags. They are separate, so switching on does not use up the one turn for
// switching off.
struct FIPSSwitch {
  VEXMutex lock;
  bool onDone = false;
  bool offDone = false;
};

// Made on first use, thread-safely; destroyed at process exit.
FIPSSwitch& fipsSwitch() {
  static FIPSSwitch s;
  return s;
}
}  // namespace

// Clears only the memory of earlier calls; the crypto setting in force is not touched.
void KMCMS_ResetFIPSSwitchForTesting() {
  FIPSSwitch& s = fipsSwitch();
  VEXMutexLock hold(s.lock);
  s.onDone = false;
  s.offDone = false;
}

extern "C" VEXKM_EXPORT int VEXKM_SetCryptoInfo(const VEXKM_CryptoInfo* info) {
  VEXKM_TRACE_FUNCTION("VEXKM_SetCryptoInfo");
  if (info == nullptr) return VEXKM_ERR_PARAMETER;
  if (info->provider > VEXKM_CRYPTO_PROVIDER_OXA) return VEXKM_ERR_PARAMETER;
  // FIPS mode and BSAFE exclude each other: {1, BSAFE} ends here, while {0, BSAFE} goes on to the
  // inner function.
  if (info->fips == 1 && info->provider == VEXKM_CRYPTO_PROVIDER_BSAFE)
    return VEXKM_ERR_FIPS_CONFLICT_SETTING;
  int rc = vexkm::guard([info] { return KMCMS_SetCryptoInfo(info); });
  if (rc != 0) VEXKM_TRACE_INFO("return", rc);
  return rc;
}

extern "C" VEXKM_EXPORT int VEXKM_SetFIPSOn(unsigned char on) {
  VEXKM_TRACE_FUNCTION("VEXKM_SetFIPSOn");
  if (vexkm::traceOn(vexkm::kLevelInfo))
    KMTrace_InfoText(kSrc, __LINE__, std::string("on: ") + (on != 0 ? "true" : "false"));
  FIPSSwitch& s = fipsSwitch();
  int rc = 0;
  {
    // Held across the whole set-up, so a second thread waits for the first to finish instead of
    // seeing a half-made switch.
    VEXMutexLock hold(s.lock);
    if (on != 0) {
      if (!s.onDone) {
        VEXKM_CryptoInfo fips{1, VEXKM_CRYPTO_PROVIDER_OXA};
        rc = VEXKM_SetCryptoInfo(&fips);
        // From here on, a further call with a nonzero argument skips the set-up and returns 0.
        s.onDone = true;
      }
    } else if (!s.offDone) {
      VEXKM_CryptoInfo oxa{0, VEXKM_CRYPTO_PROVIDER_OXA};
      rc = VEXKM_SetCryptoInfo(&oxa);
      // OXA is tried first; if that fails, BSAFE gets a turn and its code replaces the first one.
      // When OXA fails and BSAFE succeeds, the caller sees 0.
      if (rc != 0) {
        VEXKM_CryptoInfo bsafe{0, VEXKM_CRYPTO_PROVIDER_BSAFE};
        rc = VEXKM_SetCryptoInfo(&bsafe);
      }
      s.offDone = true;
    }
  }
  if (rc != 0) VEXKM_TRACE_INFO("return", rc);
  return rc;
}

extern "C" VEXKM_EXPORT uint32_t VEXKM_GetMaxCryptoKeySize(VEXKM_CryptoAlgorithm alg) {
  VEXKM_TRACE_FUNCTION("VEXKM_GetMaxCryptoKeySize");
  return KMCMS_GetMaxCryptoKeySize(alg);
}

// The algorithm parameter is unnamed because the answer does not depend on it.
extern "C" VEXKM_EXPORT unsigned char VEXKM_IsKRBGenerationAllowed(VEXKM_CryptoAlgorithm) {
  VEXKM_TRACE_FUNCTION("VEXKM_IsKRBGenerationAllowed");
  return KMCMS_IsKRBGenerationAllowed();
}
