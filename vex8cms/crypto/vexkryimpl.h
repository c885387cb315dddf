// One provider implementation behind a composite factory. The factory asks its
// implementations in attach order and gives an operation to the first that
// serves it; every operation not overridden refuses with
// VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM.
#pragma once
#include <memory>

#include "vexbuffer.h"
#include "vexkrykey.h"
#include "vexkryscheme.h"

class VEXKRYDigestAlgorithm;

class VEXKRYAlgorithmImpl {
 public:
  enum class Operation { KeyGeneration, Sign, Verify, Digest, Random, PasswordEncryption };

  virtual ~VEXKRYAlgorithmImpl() = default;
  virtual const char* getName() const = 0;
  virtual bool isFIPS() const = 0;
  // True when this implementation takes the operation; key is the key the
  // operation uses (null for key-less operations).
  virtual bool serves(Operation op, const VEXKRYKey* key) const = 0;

  virtual VEXKRYKeyPair generateKeyPair(const VEXKRYKeyGenRequest& request) const;
  virtual VEXBuffer sign(const VEXKRYKey& key, const VEXKRYSignatureScheme& scheme,
                         const VEXBuffer& data) const;
  virtual bool verify(const VEXKRYKey& key, const VEXKRYSignatureScheme& scheme,
                      const VEXBuffer& data, const VEXBuffer& signature) const;
  virtual std::unique_ptr<VEXKRYDigestAlgorithm> makeDigest(VEXKRYDigest digest) const;
  virtual VEXBuffer randomBytes(size_t len, const VEXBuffer* seed) const;
};
