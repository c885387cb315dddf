/*
 * Runs a digest on OpenSSL or, for MD2, on a VEXKRYMD2 object; whether md2_ is set picks the path
 * in init, update and final. The constructor leaves the digest started, so update can follow at
 * once and final ends the message. One object holds one running message, so interleaved callers
 * would mix their data.
 */
#include "vexkrydigest.h"

#include <openssl/evp.h>

#include "vexkryerror.h"
#include "vexkrylibctx.h"
#include "vexkryscheme.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexkrydigest";
}

VEXKRYDigestAlgorithm::VEXKRYDigestAlgorithm(VEXKRYDigest digest,
                                             std::shared_ptr<const VEXKRYLibContext> ctx)
    : digest_(digest), ctx_(std::move(ctx)) {
  // MD2 returns before OpenSSL is touched. md_ and mdctx_ stay null, which the destructor's free
  // calls accept.
  if (digest_ == VEXKRYDigest::MD2) {
    md2_ = std::make_unique<VEXKRYMD2>();
    return;
  }
  md_ = EVP_MD_fetch(ctx_ ? ctx_->get() : nullptr, VEXKRY_DigestName(digest_),
                     ctx_ ? ctx_->propq() : nullptr);
  if (md_ == nullptr) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "digest unavailable");
  mdctx_ = EVP_MD_CTX_new();
  // The destructor does not run when a constructor throws, so each failure from here on must
  // release by hand what was already obtained.
  if (mdctx_ == nullptr) {
    EVP_MD_free(md_);
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_DIGEST_INIT, "digest context");
  }
  try {
    init();
  } catch (...) {
    EVP_MD_CTX_free(mdctx_);
    EVP_MD_free(md_);
    throw;
  }
}

VEXKRYDigestAlgorithm::~VEXKRYDigestAlgorithm() {
  EVP_MD_CTX_free(mdctx_);
  EVP_MD_free(md_);
}

size_t VEXKRYDigestAlgorithm::getDigestLength() const { return VEXKRY_DigestLength(digest_); }
const char* VEXKRYDigestAlgorithm::getName() const { return VEXKRY_DigestName(digest_); }

void VEXKRYDigestAlgorithm::init() {
  if (md2_) {
    md2_->reset();
  } else if (EVP_DigestInit_ex2(mdctx_, md_, nullptr) != 1) {
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_DIGEST_INIT, "digest init");
  }
}

void VEXKRYDigestAlgorithm::update(const void* data, size_t len) {
  // An empty update leaves the digest unchanged, and data is not looked at.
  if (len == 0) return;
  if (md2_) {
    md2_->update(data, len);
  } else if (EVP_DigestUpdate(mdctx_, data, len) != 1) {
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_DIGEST, "digest update");
  }
}

VEXBuffer VEXKRYDigestAlgorithm::final() {
  VEXBuffer out(getDigestLength());
  if (md2_) {
    md2_->final(out.data());
    return out;
  }
  unsigned len = 0;
  if (EVP_DigestFinal_ex(mdctx_, out.data(), &len) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_DIGEST, "digest final");
  out.resize(len);
  // OpenSSL takes no more data after a final until the context is initialized again.
  init();
  return out;
}

VEXBuffer VEXKRYDigestAlgorithm::digest(const VEXBuffer& data) {
  // Drops data from earlier update calls, so the result covers only the argument.
  init();
  update(data);
  return final();
}
