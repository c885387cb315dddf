// The algorithm factory of an opened token: operations on the token's keys
// go to the token, everything else to the software provider.
#include <memory>

#include "vexkmpkcs11.h"
#include "vexkmtrace.h"
#include "vexkryfactory.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmpkcs11";
}

void KMPKCS11_AttachTokenAlgorithmFactory(VEXSlotDataStore& store,
                                          const VEXKRYAttachInfo::PKCS11& info) {
  VEXKM_TRACE_FUNCTION("KMPKCS11_AttachTokenAlgorithmFactory");
  // Built completely before the store sees it: a failure leaves the store
  // with the factory it had.
  auto factory = std::make_shared<VEXKRYCompositeAlgorithmFactory>();
  factory->attachImpl(store.createAlgorithmImpl(info));
  factory->attachImpl(VEXKRYAttachInfo::SOFTWARE(false, false, false, false, 0, 0, 0));
  store.setAlgorithmFactory(std::move(factory));
}
