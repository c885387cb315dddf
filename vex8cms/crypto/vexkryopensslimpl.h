// The provider implementation on libcrypto: SOFTWARE, OXA and BSAFE are all
// this class, with their own library context and, in FIPS mode, the FIPS
// policy (approved algorithms and key sizes only).
#pragma once
#include <memory>
#include <string>

#include "vexkryattachinfo.h"
#include "vexkryimpl.h"
#include "vexkrylibctx.h"

class VEXKRYOpenSSLImpl : public VEXKRYAlgorithmImpl {
 public:
  VEXKRYOpenSSLImpl(VEXKRYAttachInfo::Kind kind, bool fips);

  const char* getName() const override { return name_.c_str(); }
  bool isFIPS() const override { return fips_; }
  bool serves(Operation op, const VEXKRYKey* key) const override;

  VEXKRYKeyPair generateKeyPair(const VEXKRYKeyGenRequest& request) const override;
  VEXBuffer sign(const VEXKRYKey& key, const VEXKRYSignatureScheme& scheme,
                 const VEXBuffer& data) const override;
  bool verify(const VEXKRYKey& key, const VEXKRYSignatureScheme& scheme, const VEXBuffer& data,
              const VEXBuffer& signature) const override;
  std::unique_ptr<VEXKRYDigestAlgorithm> makeDigest(VEXKRYDigest digest) const override;
  VEXBuffer randomBytes(size_t len, const VEXBuffer* seed) const override;

  // PKCS#8: PrivateKeyInfo DER -> EncryptedPrivateKeyInfo DER under a scheme
  // of VEXKRYPBE, and back (the scheme is read from the identifier).
  VEXBuffer encryptPrivateKeyInfo(int scheme, const VEXBuffer& privateKeyInfo,
                                  const VEXBuffer& password) const;
  VEXBuffer decryptPrivateKeyInfo(const VEXBuffer& encrypted, const VEXBuffer& password) const;
  // PBES1 with DES-CBC over PBKDF1 with the given digest (key-ring files and
  // old PKCS#8 files). Not in FIPS mode.
  VEXBuffer encryptPrivateKeyInfoPBES1(VEXKRYDigest digest, const VEXBuffer& privateKeyInfo,
                                       const VEXBuffer& password, unsigned iterations) const;

  const std::shared_ptr<VEXKRYLibContext>& context() const { return ctx_; }

  // FIPS policy checks (no effect outside FIPS mode); each throws
  // VEXKRYException: VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM for an algorithm,
  // VEXErr::CRYPTO_KEY_SIZE for a key size.
  void checkSignatureAllowed(const VEXKRYSignatureScheme& scheme) const;
  void checkDigestAllowed(VEXKRYDigest digest) const;
  void checkKeyAllowed(VEXKRYKeyAlgorithm alg, unsigned bits) const;

 private:
  VEXKRYKeyPair keyPairFrom(EVP_PKEY* pkey) const;
  EVP_PKEY* generateRSA(unsigned bits, bool pss) const;
  EVP_PKEY* generateFromParams(const char* keyType, const VEXBuffer& params) const;
  EVP_PKEY* generateDSA(unsigned bits) const;
  EVP_PKEY* generateEC(const char* curve) const;
  EVP_PKEY* generateDH(unsigned bits) const;

  std::string name_;
  bool fips_;
  std::shared_ptr<VEXKRYLibContext> ctx_;
};

namespace vexkry {
// The RFC 7919 finite-field group ("ffdhe2048" ...) of a modulus size, or
// null for a size without one. Key generation and the fixed DH parameters
// handed out both name their groups here.
const char* ffdheGroupForBits(unsigned bits);
}  // namespace vexkry
