// One OpenSSL library context with the providers a crypto provider of ours
// runs on. Shared by the provider implementation and by every key made in it,
// so the context outlives all objects that refer to it.
#pragma once
#include <openssl/types.h>

#include <memory>
#include <mutex>

class VEXKRYLibContext {
 public:
  // A context with OpenSSL's default provider. With fips set, and where an
  // OpenSSL FIPS module is installed, the context holds that module instead and
  // fetches with "fips=yes". Throws VEXKRYException (VEXErr::CRYPTO_PROVIDER)
  // when a provider cannot be loaded.
  static std::shared_ptr<VEXKRYLibContext> create(bool fips);

  ~VEXKRYLibContext();
  VEXKRYLibContext(const VEXKRYLibContext&) = delete;
  VEXKRYLibContext& operator=(const VEXKRYLibContext&) = delete;

  OSSL_LIB_CTX* get() const { return ctx_; }
  // Property query for fetches (null: any implementation).
  const char* propq() const { return validatedFIPS_ ? "fips=yes" : nullptr; }
  // True only when a real FIPS module backs this context.
  bool hasValidatedFIPSModule() const { return validatedFIPS_; }

  // Loads OpenSSL's legacy provider (DES, RC2, RC4, PBKDF1 ...) into the
  // context the first time an old algorithm must be read. Thread-safe; throws
  // VEXKRYException (VEXErr::CRYPTO_PROVIDER) when the provider is missing.
  void ensureLegacy() const;
  bool legacyLoaded() const;

 private:
  VEXKRYLibContext() = default;

  OSSL_LIB_CTX* ctx_ = nullptr;
  OSSL_PROVIDER* main_ = nullptr;
  OSSL_PROVIDER* base_ = nullptr;
  mutable OSSL_PROVIDER* legacy_ = nullptr;
  mutable std::mutex legacyMutex_;
  bool validatedFIPS_ = false;
};
