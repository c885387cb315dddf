// The composite algorithm factory: an ordered list of provider
// implementations. attachImpl appends one; operations go to the first
// attached implementation that serves them, so attach order is preference.
// Copies share the attached implementations (and their OpenSSL contexts); a
// copy outlives the factory it was copied from safely.
#pragma once
#include <memory>
#include <vector>

#include "vexkryattachinfo.h"
#include "vexkrydigest.h"
#include "vexkryimpl.h"

class VEXKRYOpenSSLImpl;

class VEXKRYCompositeAlgorithmFactory {
 public:
  VEXKRYCompositeAlgorithmFactory() = default;
  VEXKRYCompositeAlgorithmFactory(const VEXKRYCompositeAlgorithmFactory&) = default;
  VEXKRYCompositeAlgorithmFactory& operator=(const VEXKRYCompositeAlgorithmFactory&) = default;
  virtual ~VEXKRYCompositeAlgorithmFactory() = default;

  // Builds the implementation the descriptor names and appends it. Throws
  // VEXKRYException (VEXErr::CRYPTO_PROVIDER) when the provider cannot be
  // loaded; nothing is attached then.
  void attachImpl(const VEXKRYAttachInfo& info);
  // Appends an implementation made elsewhere (tokens).
  void attachImpl(std::shared_ptr<VEXKRYAlgorithmImpl> impl);

  bool isAttached() const { return !impls_.empty(); }
  size_t implCount() const { return impls_.size(); }
  const VEXKRYAlgorithmImpl& impl(size_t i) const { return *impls_.at(i); }
  // FIPS mode: the preferred software implementation runs under FIPS policy.
  bool isFIPS() const;
  // The first attached implementation on libcrypto; VEXErr::CRYPTO_PROVIDER
  // when there is none.
  const VEXKRYOpenSSLImpl& softwareImpl() const;

  VEXKRYKeyPair generateKeyPair(const VEXKRYKeyGenRequest& request) const;
  VEXBuffer sign(const VEXKRYKey& key, const VEXKRYSignatureScheme& scheme,
                 const VEXBuffer& data) const;
  bool verify(const VEXKRYKey& key, const VEXKRYSignatureScheme& scheme, const VEXBuffer& data,
              const VEXBuffer& signature) const;
  std::unique_ptr<VEXKRYDigestAlgorithm> makeDigestAlgorithm(VEXKRYDigest digest) const;
  VEXBuffer randomBytes(size_t len, const VEXBuffer* seed = nullptr) const;

  // Test hook: the next attachImpl of a descriptor throws VEXKRYException with
  // this number instead of attaching (0 switches the hook off).
  static void failNextAttachForTesting(long error);

 private:
  const VEXKRYAlgorithmImpl& serving(VEXKRYAlgorithmImpl::Operation op,
                                     const VEXKRYKey* key) const;

  std::vector<std::shared_ptr<const VEXKRYAlgorithmImpl>> impls_;
};
