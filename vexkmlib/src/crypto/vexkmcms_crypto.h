// The process-wide algorithm factory, the crypto mode and the FIPS switch.
// Internal to the library.
#pragma once
#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "vexkm.h"
#include "vexkryfactory.h"

namespace vexkm {
// Crypto modes (KMCMS_GetCryptoMode).
inline constexpr int kCryptoModeNone = 0;      // no provider chosen since load
inline constexpr int kCryptoModeOXAFIPS = 1;   // OXA in FIPS mode
inline constexpr int kCryptoModeOXA = 2;
inline constexpr int kCryptoModeBSAFE = 3;
inline constexpr int kCryptoModeSoftware = 4;
}  // namespace vexkm

// Makes the software factory once per process (unless a provider was chosen
// before) and the factory's numbered mutex. 0, or the code of the failure.
int KMCMS_InitAlgorithmFactory();
// Re-creates the factory's numbered mutex after the mutex table was emptied
// (VEXKM_CleanAll); called on the initialisation path. 0, or
// VEXKM_ERR_CREATE_MUTEX.
int KMCMS_EnsureAlgorithmFactoryMutex();
// Replaces the factory by one with the chosen provider and sets the mode.
// The new factory is complete before it is swapped in; a failure leaves the
// old factory and mode in place and propagates as an exception.
int KMCMS_SetCryptoInfo(const VEXKM_CryptoInfo* info);
uint32_t KMCMS_GetMaxCryptoKeySize(int alg);
unsigned char KMCMS_IsKRBGenerationAllowed();

// The factory as a counted reference: the holder keeps it alive even when a
// provider choice replaces it meanwhile. Empty before initialisation.
std::shared_ptr<const VEXKRYCompositeAlgorithmFactory> KMCMS_GetAlgorithmFactory();
int KMCMS_GetCryptoMode();
inline bool KMCMS_IsFIPSMode() { return KMCMS_GetCryptoMode() == vexkm::kCryptoModeOXAFIPS; }
// Signature code for new requests and certificates made without one:
// SHA-256 with RSA in every mode.
unsigned KMCMS_GetDefaultSignatureCode();
// The numbered mutex of the factory (0 until initialisation made it).
int KMCMS_GetAlgorithmFactoryMutexNumber();

// Holds the factory's numbered mutex for a scope (the digest makers). Take
// the number only through this object: KMCMS_EnsureAlgorithmFactoryMutex
// relies on knowing that no holder is inside when it refills the slot.
class KMCMS_AlgorithmFactoryLock {
 public:
  KMCMS_AlgorithmFactoryLock();
  ~KMCMS_AlgorithmFactoryLock();
  KMCMS_AlgorithmFactoryLock(const KMCMS_AlgorithmFactoryLock&) = delete;
  KMCMS_AlgorithmFactoryLock& operator=(const KMCMS_AlgorithmFactoryLock&) = delete;

 private:
  std::shared_lock<std::shared_mutex> guard_;
  int number_;
};

// Receives the developer call-trace log lines of this unit (plain text, no
// format). The log's owner installs it; null switches the lines off.
void KMCMS_SetCallTraceWriter(void (*writer)(const char* line));
void KMCMS_CallTrace(const char* line);

// Tests only: back to the state at load (no factory, mode 0, FIPS switches
// unused, no mutex number).
void KMCMS_ResetCryptoStateForTesting();
void KMCMS_ResetFIPSSwitchForTesting();
