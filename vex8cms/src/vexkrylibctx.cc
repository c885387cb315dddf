/*
 * Builds a separate OpenSSL library context and chooses its providers: the FIPS module plus the
 * base provider when FIPS is asked for and installed, the default provider otherwise. The legacy
 * provider joins the same context later, when ensureLegacy is first called. The destructor unloads
 * the providers before it frees the context they were loaded into.
 */
#include "vexkrylibctx.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <unistd.h>

#include <string>

#include "vexkryerror.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexkrylibctx";

// A FIPS module is only used when OpenSSL's module directory has one.
bool fipsModuleInstalled() {
  const char* dir = OPENSSL_info(OPENSSL_INFO_MODULES_DIR);
  if (dir == nullptr) return false;
  std::string path = std::string(dir) + "/fips.so";
  return access(path.c_str(), R_OK) == 0;
}
}  // namespace

std::shared_ptr<VEXKRYLibContext> VEXKRYLibContext::create(bool fips) {
  std::shared_ptr<VEXKRYLibContext> c(new VEXKRYLibContext());
  c->ctx_ = OSSL_LIB_CTX_new();
  if (c->ctx_ == nullptr) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_PROVIDER, "no OpenSSL library context");
  // A FIPS request without the module falls through to the default provider and does not set
  // validatedFIPS_, so that flag, not the request, tells which one is in use.
  if (fips && fipsModuleInstalled()) {
    // The module needs its installation data, which the system configuration
    // carries where the module was installed.
    const char* conf = getenv("OPENSSL_CONF");
    if (conf != nullptr) OSSL_LIB_CTX_load_config(c->ctx_, conf);
    c->main_ = OSSL_PROVIDER_load(c->ctx_, "fips");
    if (c->main_ == nullptr)
      VEXKRY_RAISE_SSL(VEXErr::CRYPTO_FIPS, "the installed FIPS module cannot be loaded");
    c->base_ = OSSL_PROVIDER_load(c->ctx_, "base");
    c->validatedFIPS_ = true;
    return c;
  }
  c->main_ = OSSL_PROVIDER_load(c->ctx_, "default");
  if (c->main_ == nullptr)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_PROVIDER, "OpenSSL default provider cannot be loaded");
  return c;
}

VEXKRYLibContext::~VEXKRYLibContext() {
  if (legacy_ != nullptr) OSSL_PROVIDER_unload(legacy_);
  if (base_ != nullptr) OSSL_PROVIDER_unload(base_);
  if (main_ != nullptr) OSSL_PROVIDER_unload(main_);
  if (ctx_ != nullptr) OSSL_LIB_CTX_free(ctx_);
}

void VEXKRYLibContext::ensureLegacy() const {
  // The lock makes concurrent first calls load the provider once; after a failed load legacy_
  // stays null and the next call tries again.
  std::lock_guard<std::mutex> lock(legacyMutex_);
  if (legacy_ != nullptr) return;
  legacy_ = OSSL_PROVIDER_load(ctx_, "legacy");
  if (legacy_ == nullptr)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_PROVIDER, "OpenSSL legacy provider cannot be loaded");
}

bool VEXKRYLibContext::legacyLoaded() const {
  std::lock_guard<std::mutex> lock(legacyMutex_);
  return legacy_ != nullptr;
}
