// A running message digest made by the algorithm factory.
#pragma once
#include <openssl/types.h>

#include <memory>

#include "vexbuffer.h"
#include "vexkrylegacy.h"
#include "vexkrytypes.h"

class VEXKRYLibContext;

class VEXKRYDigestAlgorithm {
 public:
  // Fetches the digest from the context; MD2 is computed here. Throws
  // VEXKRYException VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM when the context has
  // no such digest.
  VEXKRYDigestAlgorithm(VEXKRYDigest digest, std::shared_ptr<const VEXKRYLibContext> ctx);
  ~VEXKRYDigestAlgorithm();
  VEXKRYDigestAlgorithm(const VEXKRYDigestAlgorithm&) = delete;
  VEXKRYDigestAlgorithm& operator=(const VEXKRYDigestAlgorithm&) = delete;

  VEXKRYDigest getDigest() const { return digest_; }
  size_t getDigestLength() const;
  const char* getName() const;

  void init();  // restarts the digest (also done by the constructor and final)
  void update(const void* data, size_t len);
  void update(const VEXBuffer& b) { update(b.data(), b.length()); }
  VEXBuffer final();
  // One-shot digest of data.
  VEXBuffer digest(const VEXBuffer& data);

 private:
  VEXKRYDigest digest_;
  std::shared_ptr<const VEXKRYLibContext> ctx_;
  EVP_MD* md_ = nullptr;
  EVP_MD_CTX* mdctx_ = nullptr;
  std::unique_ptr<VEXKRYMD2> md2_;
};
