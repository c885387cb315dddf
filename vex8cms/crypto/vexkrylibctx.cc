#include "vexkrylibctx.h"

#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "vexkryerror.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexkrylibctx";

// OpenSSL 3.0 keeps per-thread state (random generators) for every library
// context a thread used and releases it when the thread ends; a context
// freed before that makes the thread's exit crash. So a context that its
// owner gives up is not freed but kept for the next owner: at any time each
// context still belongs to one provider only, and their number stays that of
// the most ever alive at once. They are freed at process exit.
struct Spare {
  OSSL_LIB_CTX* ctx;
  OSSL_PROVIDER* main;
  OSSL_PROVIDER* base;
  bool validatedFIPS;
};

std::atomic<bool> g_poolGone{false};

void freeSpare(const Spare& s) {
  if (s.base != nullptr) OSSL_PROVIDER_unload(s.base);
  if (s.main != nullptr) OSSL_PROVIDER_unload(s.main);
  OSSL_LIB_CTX_free(s.ctx);
}

struct Pool {
  Pool() {
    // Registers OpenSSL's own exit clean-up first, so this pool empties
    // before libcrypto is torn down.
    OPENSSL_init_crypto(0, nullptr);
  }
  ~Pool() {
    std::lock_guard<std::mutex> lock(m);
    for (const Spare& s : spares) freeSpare(s);
    spares.clear();
    g_poolGone = true;
  }
  std::mutex m;
  std::vector<Spare> spares;
};

Pool& pool() {
  static Pool p;
  return p;
}

bool takeSpare(bool validatedFIPS, Spare* out) {
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.m);
  for (auto it = p.spares.begin(); it != p.spares.end(); ++it) {
    if (it->validatedFIPS == validatedFIPS) {
      *out = *it;
      p.spares.erase(it);
      return true;
    }
  }
  return false;
}

// A FIPS module is only used when OpenSSL's module directory has one.
bool fipsModuleInstalled() {
  const char* dir = OPENSSL_info(OPENSSL_INFO_MODULES_DIR);
  if (dir == nullptr) return false;
  std::string path = std::string(dir) + "/fips.so";
  return access(path.c_str(), R_OK) == 0;
}
}  // namespace

std::shared_ptr<VEXKRYLibContext> VEXKRYLibContext::create(bool fips) {
  pool();  // exists before any context does
  std::shared_ptr<VEXKRYLibContext> c(new VEXKRYLibContext());
  const bool wantValidated = fips && fipsModuleInstalled();
  Spare spare;
  if (takeSpare(wantValidated, &spare)) {
    c->ctx_ = spare.ctx;
    c->main_ = spare.main;
    c->base_ = spare.base;
    c->validatedFIPS_ = spare.validatedFIPS;
    return c;
  }
  c->ctx_ = OSSL_LIB_CTX_new();
  if (c->ctx_ == nullptr) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_PROVIDER, "no OpenSSL library context");
  if (wantValidated) {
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
  if (ctx_ == nullptr) return;
  Spare s{ctx_, main_, base_, validatedFIPS_};
  if (main_ == nullptr || g_poolGone.load()) {
    // Never fully set up, or the process is ending.
    freeSpare(s);
    return;
  }
  Pool& p = pool();
  std::lock_guard<std::mutex> lock(p.m);
  p.spares.push_back(s);
}

void VEXKRYLibContext::ensureLegacy() const {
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
