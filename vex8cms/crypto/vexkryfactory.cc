/*
 * Sends each crypto operation to the first attached implementation that says it serves it. The
 * attachImpl overloads append to impls_, and the operation methods ask serving for an entry and
 * forward the call to it. isFIPS and softwareImpl instead look for the first VEXKRYOpenSSLImpl by
 * dynamic_cast and pass over other entries. Something must be attached before an operation is
 * called, or serving raises CRYPTO_PROVIDER.
 */
#include "vexkryfactory.h"

#include <atomic>

#include "vexkryerror.h"
#include "vexkryopensslimpl.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexkryfactory";

// One value for the whole process, shared by all factories and threads.
std::atomic<long>& attachFailure() {
  static std::atomic<long> failure{0};
  return failure;
}

// A token descriptor without an implementation of its own: it names the
// token and serves nothing, so every operation goes on to the providers
// attached after it.
class TokenPlaceholderImpl : public VEXKRYAlgorithmImpl {
 public:
  explicit TokenPlaceholderImpl(const VEXKRYAttachInfo& info)
      : name_("PKCS11 " + info.tokenLabel()), fips_(info.fipsMode()) {}
  const char* getName() const override { return name_.c_str(); }
  bool isFIPS() const override { return fips_; }
  // Makes serving pass over this entry, so the inherited operations are not reached through the
  // factory.
  bool serves(Operation, const VEXKRYKey*) const override { return false; }

 private:
  // Kept as a member because getName returns a pointer into it.
  std::string name_;
  bool fips_;
};
}  // namespace

void VEXKRYCompositeAlgorithmFactory::failNextAttachForTesting(long error) {
  attachFailure().store(error);
}

void VEXKRYCompositeAlgorithmFactory::attachImpl(const VEXKRYAttachInfo& info) {
  // The exchange reads and clears the hook in one step, so a single setting fails a single attach
  // even when threads attach at once. The overload that takes an implementation does not look at
  // the hook.
  if (long forced = attachFailure().exchange(0); forced != 0)
    VEXKRY_RAISE(forced, std::string("attach of ") + info.name() + " refused by test hook");
  std::shared_ptr<const VEXKRYAlgorithmImpl> impl;
  if (info.kind() == VEXKRYAttachInfo::Kind::PKCS11) {
    if (info.tokenImpl())
      impl = info.tokenImpl();
    else
      impl = std::make_shared<TokenPlaceholderImpl>(info);
  } else {
    // If construction throws, the append below is not reached and impls_ stays as it was.
    impl = std::make_shared<VEXKRYOpenSSLImpl>(info.kind(), info.fipsMode());
  }
  impls_.push_back(std::move(impl));
}

void VEXKRYCompositeAlgorithmFactory::attachImpl(std::shared_ptr<VEXKRYAlgorithmImpl> impl) {
  // The loops over impls_ dereference entries without a null check, so null must be kept out here.
  if (!impl) VEXKRY_RAISE(VEXErr::INVALID_ARGUMENT, "no implementation to attach");
  impls_.push_back(std::move(impl));
}

// Only the first libcrypto implementation decides. A FIPS token attached ahead of a non-FIPS
// software provider still gives false, and so does a list without a software provider.
bool VEXKRYCompositeAlgorithmFactory::isFIPS() const {
  for (const auto& i : impls_)
    if (dynamic_cast<const VEXKRYOpenSSLImpl*>(i.get()) != nullptr) return i->isFIPS();
  return false;
}

// The reference stays valid only while this factory, or a copy sharing the implementation, is
// alive.
const VEXKRYOpenSSLImpl& VEXKRYCompositeAlgorithmFactory::softwareImpl() const {
  for (const auto& i : impls_)
    if (const auto* s = dynamic_cast<const VEXKRYOpenSSLImpl*>(i.get())) return *s;
  VEXKRY_RAISE(VEXErr::CRYPTO_PROVIDER, "no software crypto provider attached");
}

// With a placeholder token first and a software provider second, the first answers false and the
// second is asked. The choice is final: if the chosen implementation then throws, no later one is
// tried. An empty list raises CRYPTO_PROVIDER, and a list in which none serves raises
// CRYPTO_UNSUPPORTED_ALGORITHM.
const VEXKRYAlgorithmImpl& VEXKRYCompositeAlgorithmFactory::serving(
    VEXKRYAlgorithmImpl::Operation op, const VEXKRYKey* key) const {
  for (const auto& i : impls_)
    if (i->serves(op, key)) return *i;
  if (impls_.empty()) VEXKRY_RAISE(VEXErr::CRYPTO_PROVIDER, "no crypto provider attached");
  VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "no attached provider serves this operation");
}

// No key exists yet, so serves gets null and must accept that for this operation.
VEXKRYKeyPair VEXKRYCompositeAlgorithmFactory::generateKeyPair(const VEXKRYKeyGenRequest& request) const {
  return serving(VEXKRYAlgorithmImpl::Operation::KeyGeneration, nullptr).generateKeyPair(request);
}

// The key goes to serves as well, so an implementation can decide by the key and take only its
// own.
VEXBuffer VEXKRYCompositeAlgorithmFactory::sign(const VEXKRYKey& key,
                                                const VEXKRYSignatureScheme& scheme,
                                                const VEXBuffer& data) const {
  return serving(VEXKRYAlgorithmImpl::Operation::Sign, &key).sign(key, scheme, data);
}

bool VEXKRYCompositeAlgorithmFactory::verify(const VEXKRYKey& key, const VEXKRYSignatureScheme& scheme,
                                             const VEXBuffer& data,
                                             const VEXBuffer& signature) const {
  return serving(VEXKRYAlgorithmImpl::Operation::Verify, &key).verify(key, scheme, data, signature);
}

std::unique_ptr<VEXKRYDigestAlgorithm> VEXKRYCompositeAlgorithmFactory::makeDigestAlgorithm(
    VEXKRYDigest digest) const {
  return serving(VEXKRYAlgorithmImpl::Operation::Digest, nullptr).makeDigest(digest);
}

VEXBuffer VEXKRYCompositeAlgorithmFactory::randomBytes(size_t len, const VEXBuffer* seed) const {
  return serving(VEXKRYAlgorithmImpl::Operation::Random, nullptr).randomBytes(len, seed);
}
