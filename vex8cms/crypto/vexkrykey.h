// Keys of the crypto layer. A VEXKRYKey is a counted reference to an OpenSSL
// key (EVP_PKEY) and to the library context it was made in, or a reference to
// a key that lives on a token and is served by that token's implementation.
#pragma once
#include <openssl/types.h>

#include <memory>
#include <string>

#include "vexbuffer.h"
#include "vexkrytypes.h"

class VEXKRYLibContext;
class VEXKRYCompositeAlgorithmFactory;

// A key held outside libcrypto (a token object). The token layer derives from
// it; the implementation that made it recognises it again when it signs.
class VEXKRYExternalKey {
 public:
  virtual ~VEXKRYExternalKey() = default;
  virtual VEXKRYKeyAlgorithm algorithm() const = 0;
  virtual unsigned keySizeInBits() const = 0;
  virtual bool isPrivate() const = 0;
  // SubjectPublicKeyInfo DER of the key (or of its public half).
  virtual VEXBuffer subjectPublicKeyInfo() const = 0;
};

class VEXKRYKey {
 public:
  VEXKRYKey() = default;
  // Takes over one reference to pkey.
  VEXKRYKey(EVP_PKEY* pkey, std::shared_ptr<const VEXKRYLibContext> ctx, bool isPrivate);
  explicit VEXKRYKey(std::shared_ptr<const VEXKRYExternalKey> external);
  VEXKRYKey(const VEXKRYKey& o);
  VEXKRYKey(VEXKRYKey&& o) noexcept;
  VEXKRYKey& operator=(const VEXKRYKey& o);
  VEXKRYKey& operator=(VEXKRYKey&& o) noexcept;
  virtual ~VEXKRYKey();

  bool isNull() const { return pkey_ == nullptr && external_ == nullptr; }
  bool isPrivate() const;
  bool isExternal() const { return external_ != nullptr; }
  VEXKRYKeyAlgorithm getAlgorithm() const;
  unsigned getKeySizeInBits() const;
  // Name of the key's algorithm for the trace ("RSA", "EC", ...).
  std::string dumpAlgorithm() const;

  // PKCS#8 PrivateKeyInfo DER (marked sensitive). Throws VEXErr::CRYPTO_KEY for
  // a public or external key.
  VEXBuffer getPrivateKeyInfo() const;
  // SubjectPublicKeyInfo DER.
  VEXBuffer getSubjectPublicKeyInfo() const;
  // The public half as its own key. It shares the key object, and nothing
  // that needs the private half works on it (signing, getPrivateKeyInfo).
  VEXKRYKey getPublicKey() const;

  // Decoders: PKCS#8 PrivateKeyInfo and SubjectPublicKeyInfo DER, in the
  // preferred software context of the factory. Malformed DER:
  // VEXErr::CRYPTO_KEY.
  static VEXKRYKey fromPrivateKeyInfo(const VEXBuffer& der,
                                      const VEXKRYCompositeAlgorithmFactory& factory);
  static VEXKRYKey fromSubjectPublicKeyInfo(const VEXBuffer& der,
                                            const VEXKRYCompositeAlgorithmFactory& factory);

  EVP_PKEY* evp() const { return pkey_; }
  const std::shared_ptr<const VEXKRYLibContext>& context() const { return ctx_; }
  const std::shared_ptr<const VEXKRYExternalKey>& external() const { return external_; }

 private:
  EVP_PKEY* pkey_ = nullptr;
  std::shared_ptr<const VEXKRYLibContext> ctx_;
  std::shared_ptr<const VEXKRYExternalKey> external_;
  bool private_ = false;
  // Read once from the key: asking OpenSSL costs a name look-up each time.
  VEXKRYKeyAlgorithm algorithm_ = VEXKRYKeyAlgorithm::Unknown;
};

struct VEXKRYKeyPair {
  VEXKRYKey privateKey;
  VEXKRYKey publicKey;
};
