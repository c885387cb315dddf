// Opening a token as a key database.
#include <atomic>
#include <cstring>

#include "ruvpkcs11mgrlist.h"
#include "vexkmpkcs11.h"
#include "vexkmpkcs11guard.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmpkcs11";

const kmpkcs11::CatchLines kOpenLines{"KMPKCS11_OpenCryptoToken()", nullptr, nullptr, true,
                                      8040, 8050, 8060, 8070};

// The open-database registry.
class RegistryRegistrar : public KMPKCS11_TokenRegistrar {
 public:
  int add(std::unique_ptr<VEXSlotDataStore>& store, VEXKM_DB_HANDLE* handle) override {
    return KMPKCS11_RegisterTokenStore(store, handle);
  }
  void remove(VEXKM_DB_HANDLE handle) override { KMPKCS11_UnregisterTokenStore(handle); }
};
std::atomic<KMPKCS11_TokenRegistrar*> g_registrar{nullptr};
}  // namespace

void KMPKCS11_SetTokenRegistrar(KMPKCS11_TokenRegistrar* registrar) { g_registrar.store(registrar); }

void KMPKCS11_TokenRegistrar::attachFactory(VEXSlotDataStore& store,
                                            const VEXKRYAttachInfo::PKCS11& info) {
  store.setAttachInfo(info);
  KMPKCS11_AttachTokenAlgorithmFactory(store, info);
}

int KMPKCS11_OpenCryptoTokenStore(const char* moduleName, const char* tokenLabel,
                                  const char* password, bool readOnly,
                                  std::unique_ptr<VEXSlotDataStore>& store,
                                  unsigned long* slotId) {
  VEXKM_TRACE_FUNCTION("KMPKCS11_OpenCryptoTokenStore()");
  store.reset();
  // A token is never opened without a PIN: refused before any module call.
  if (moduleName == nullptr || tokenLabel == nullptr || password == nullptr || slotId == nullptr)
    return VEXKM_ERR_NULL_PARAMETER;
  RUVPKCS11MgrList list;
  std::unique_ptr<VEXSlotManager> slot;
  int rc = KMPKCS11_FindSlotManager(list, moduleName, tokenLabel, slot);
  if (rc != 0) return rc;

  return kmpkcs11::guard(kOpenLines, [&] {
    VEXBuffer pin(password, std::strlen(password), true);
    store = std::make_unique<VEXSlotDataStore>(&pin, *slot, readOnly);
    *slotId = slot->getSlotId();
    kmpkcs11::log("KMPKCS11_OpenCryptoToken() 0200");
    return 0;
  });
}

int KMPKCS11_OpenCryptoTokenWith(KMPKCS11_TokenRegistrar& registrar, const char* moduleName,
                                 const char* tokenLabel, const char* password, bool readOnly,
                                 VEXKM_DB_HANDLE* handle) {
  VEXKM_TRACE_FUNCTION("KMPKCS11_OpenCryptoToken()");
  if (moduleName == nullptr || tokenLabel == nullptr || handle == nullptr)
    return VEXKM_ERR_NULL_PARAMETER;
  *handle = 0;
  std::unique_ptr<VEXSlotDataStore> store;
  unsigned long slotId = 0;
  int rc = KMPKCS11_OpenCryptoTokenStore(moduleName, tokenLabel, password, readOnly, store,
                                         &slotId);
  if (rc != 0) return rc;

  VEXSlotDataStore* opened = store.get();
  VEXKM_DB_HANDLE registered = 0;
  rc = kmpkcs11::guard(kOpenLines, [&] {
    int added = registrar.add(store, &registered);
    if (added != 0) {
      kmpkcs11::log("KMPKCS11_OpenCryptoToken() 0220");
      registered = 0;
    }
    return added;
  });
  if (rc != 0) return rc;  // the store, if the registrar did not take it, ends here

  // The token's own factory is made after registration; if that fails the
  // entry goes again, so that a failure never leaves a live handle behind.
  rc = kmpkcs11::guard(kOpenLines, [&] {
    VEXKRYAttachInfo::PKCS11 info(moduleName, tokenLabel, slotId);
    info.setSlotId(slotId);
    registrar.attachFactory(*opened, info);
    return 0;
  });
  if (rc != 0) {
    registrar.remove(registered);
    return rc;
  }
  *handle = registered;
  VEXKM_TRACE_INFO("keyDbHandle", registered);
  return 0;
}

int KMPKCS11_OpenCryptoTokenMode(const char* moduleName, const char* tokenLabel,
                                 const char* password, bool readOnly, VEXKM_DB_HANDLE* handle) {
  RegistryRegistrar registry;
  KMPKCS11_TokenRegistrar* chosen = g_registrar.load();
  return KMPKCS11_OpenCryptoTokenWith(chosen != nullptr ? *chosen : registry, moduleName,
                                      tokenLabel, password, readOnly, handle);
}

int KMPKCS11_OpenCryptoToken(const char* moduleName, const char* tokenLabel,
                             const char* password, VEXKM_DB_HANDLE* handle) {
  return KMPKCS11_OpenCryptoTokenMode(moduleName, tokenLabel, password, false, handle);
}
