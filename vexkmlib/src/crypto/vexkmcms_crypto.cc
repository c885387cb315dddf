// The process-wide algorithm factory and the crypto mode.
#include "vexkmcms_crypto.h"

#include <openssl/crypto.h>

#include <atomic>
#include <mutex>
#include <sstream>

#include "vexkmguard.h"
#include "vexkm.h"
#include "vexkmtrace.h"
#include "vexkrytypes.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";

struct CryptoState {
  CryptoState() {
    // OpenSSL registers its own exit clean-up when it is first initialised;
    // doing that before this object exists makes the factory go first at
    // process exit, while libcrypto is still whole.
    OPENSSL_init_crypto(0, nullptr);
  }
  // Serialises every change of the factory (initialisation, provider choice).
  std::mutex change;
  // Guards the pointer and the mode for readers.
  mutable std::mutex read;
  std::shared_ptr<const VEXKRYCompositeAlgorithmFactory> factory;
  bool factoryMade = false;
  int mode = vexkm::kCryptoModeNone;
  int mutexNumber = 0;
  // Held shared by every holder of the numbered mutex, exclusively while the
  // number's slot is re-created.
  std::shared_mutex mutexSlot;
};

CryptoState& state() {
  static CryptoState s;
  return s;
}

std::atomic<void (*)(const char*)>& callTraceWriter() {
  static std::atomic<void (*)(const char*)> w{nullptr};
  return w;
}

std::shared_ptr<const VEXKRYCompositeAlgorithmFactory> makeFactory(const VEXKRYAttachInfo& info) {
  auto f = std::make_shared<VEXKRYCompositeAlgorithmFactory>();
  f->attachImpl(info);
  return f;
}

void install(std::shared_ptr<const VEXKRYCompositeAlgorithmFactory> f, int mode, bool setMode) {
  CryptoState& s = state();
  std::shared_ptr<const VEXKRYCompositeAlgorithmFactory> old;
  {
    std::lock_guard<std::mutex> lock(s.read);
    old = std::move(s.factory);
    s.factory = std::move(f);
    if (setMode) s.mode = mode;
    s.factoryMade = true;
  }
  // The replaced factory ends here unless an operation still holds it.
}
}  // namespace

void KMCMS_SetCallTraceWriter(void (*writer)(const char*)) { callTraceWriter().store(writer); }

void KMCMS_CallTrace(const char* line) {
  if (auto* w = callTraceWriter().load()) w(line);
}

std::shared_ptr<const VEXKRYCompositeAlgorithmFactory> KMCMS_GetAlgorithmFactory() {
  CryptoState& s = state();
  std::lock_guard<std::mutex> lock(s.read);
  return s.factory;
}

int KMCMS_GetCryptoMode() {
  CryptoState& s = state();
  std::lock_guard<std::mutex> lock(s.read);
  return s.mode;
}

unsigned KMCMS_GetDefaultSignatureCode() { return VEXKRYSignature::kDefaultCode; }

int KMCMS_GetAlgorithmFactoryMutexNumber() {
  CryptoState& s = state();
  std::lock_guard<std::mutex> lock(s.read);
  return s.mutexNumber;
}

int KMCMS_InitAlgorithmFactory() {
  VEXKM_TRACE_FUNCTION("KMCMS_InitAlgorithmFactory()");
  return vexkm::guard([] {
    CryptoState& s = state();
    std::lock_guard<std::mutex> change(s.change);
    bool made;
    {
      std::lock_guard<std::mutex> lock(s.read);
      made = s.factoryMade;
    }
    if (!made) {
      install(makeFactory(VEXKRYAttachInfo::SOFTWARE(false, false, false, false, 0, 0, 0)), 0,
              false);
      KMCMS_CallTrace("KMCMS_InitAlgorithmFactory 0100, AlgFactoryImpl is VEXKRYAttachInfo::SOFTWARE()");
    }
    int number;
    {
      std::lock_guard<std::mutex> lock(s.read);
      number = s.mutexNumber;
    }
    if (number == 0) {
      std::unique_lock<std::shared_mutex> slot(s.mutexSlot);
      number = VEXKM_CreateMutexSem();
      std::lock_guard<std::mutex> lock(s.read);
      s.mutexNumber = number;
    }
    return 0;
  });
}

int KMCMS_EnsureAlgorithmFactoryMutex() {
  VEXKM_TRACE_FUNCTION("KMCMS_EnsureAlgorithmFactoryMutex()");
  CryptoState& s = state();
  std::lock_guard<std::mutex> change(s.change);
  // No holder of the numbered mutex exists while this lock is held, so the
  // slot can be filled anew whether or not the table was emptied.
  std::unique_lock<std::shared_mutex> slot(s.mutexSlot);
  int number;
  {
    std::lock_guard<std::mutex> lock(s.read);
    number = s.mutexNumber;
  }
  if (number == 0) {
    number = VEXKM_CreateMutexSem();
    std::lock_guard<std::mutex> lock(s.read);
    s.mutexNumber = number;
    return number != 0 ? 0 : VEXKM_ERR_CREATE_MUTEX;
  }
  return VEXKM_CreateMutex(number);
}

KMCMS_AlgorithmFactoryLock::KMCMS_AlgorithmFactoryLock()
    : guard_(state().mutexSlot), number_(KMCMS_GetAlgorithmFactoryMutexNumber()) {
  if (number_ != 0) VEXKM_RequestMutex(number_);
}

KMCMS_AlgorithmFactoryLock::~KMCMS_AlgorithmFactoryLock() {
  if (number_ != 0) VEXKM_ReleaseMutex(number_);
}

int KMCMS_SetCryptoInfo(const VEXKM_CryptoInfo* info) {
  VEXKM_TRACE_FUNCTION("KMCMS_SetCryptoInfo()");
  CryptoState& s = state();
  std::lock_guard<std::mutex> change(s.change);
  const bool fips = info->fips == 1;
  std::shared_ptr<const VEXKRYCompositeAlgorithmFactory> f;
  int mode;
  switch (info->provider) {
    case VEXKM_CRYPTO_PROVIDER_OXA:
      KMCMS_CallTrace("KMCMS_SetCryptoInfo(1 args) 0010 attach OXA");
      if (fips) {
        f = makeFactory(VEXKRYAttachInfo::OXA(false, true, false, 0, nullptr));
        mode = vexkm::kCryptoModeOXAFIPS;
      } else {
        f = makeFactory(VEXKRYAttachInfo::OXA(false, false, false, 0, nullptr));
        mode = vexkm::kCryptoModeOXA;
      }
      break;
    case VEXKM_CRYPTO_PROVIDER_BSAFE:
      KMCMS_CallTrace("KMCMS_SetCryptoInfo(1 args) 0020 attach BSAFE");
      f = makeFactory(VEXKRYAttachInfo::BSAFE(false));
      mode = vexkm::kCryptoModeBSAFE;
      break;
    default:
      KMCMS_CallTrace("KMCMS_SetCryptoInfo(1 args) 0030 attach SOFTWARE (system default)");
      if (fips) {
        f = makeFactory(VEXKRYAttachInfo::OXA(true, true, false, 0, nullptr));
        mode = vexkm::kCryptoModeOXAFIPS;
      } else {
        f = makeFactory(VEXKRYAttachInfo::SOFTWARE(false, false, false, false, 0, 0, 0));
        mode = vexkm::kCryptoModeSoftware;
      }
      break;
  }
  install(std::move(f), mode, true);
  return 0;
}

uint32_t KMCMS_GetMaxCryptoKeySize(int alg) {
  VEXKM_TRACE_FUNCTION("KMCMS_GetMaxCryptoKeySize()");
  uint32_t answer = 0;
  switch (alg) {
    case 1: case 2: case 4: case 5: case 6: case 7:
      answer = 0xFFFFFFFFu;
      break;
    default:
      break;
  }
  if (callTraceWriter().load() != nullptr) {
    std::ostringstream os;
    os << "alg=" << alg << ", returnValue=" << answer;
    KMCMS_CallTrace(os.str().c_str());
  }
  return answer;
}

unsigned char KMCMS_IsKRBGenerationAllowed() {
  VEXKM_TRACE_FUNCTION("KMCMS_IsKRBGenerationAllowed()");
  return 0;
}

void KMCMS_ResetCryptoStateForTesting() {
  // VEXKM_SetFIPSOn chooses a provider while it holds the FIPS switch's lock,
  // so that lock always comes before the change lock; resetting the switch
  // while holding the change lock would take them the other way round.
  KMCMS_ResetFIPSSwitchForTesting();
  CryptoState& s = state();
  std::lock_guard<std::mutex> change(s.change);
  std::lock_guard<std::mutex> lock(s.read);
  s.factory.reset();
  s.factoryMade = false;
  s.mode = vexkm::kCryptoModeNone;
  s.mutexNumber = 0;
}
