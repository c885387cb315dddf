/*
 * Wraps a key as a counted handle that is empty, refers to an OpenSSL key with its library
 * context, or refers to an external key. Queries about size, algorithm and privacy go to the
 * external key when there is one, otherwise to values held here or read from OpenSSL. Decoders
 * turn DER into an OpenSSL key tagged private or public, and encoders turn it back. Copies share
 * one EVP_PKEY by reference count, so privacy is a flag of the handle and not of the shared
 * object.
 */
#include "vexkrykey.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "vexkryerror.h"
#include "vexkryfactory.h"
#include "vexkrylibctx.h"
#include "vexkryopensslimpl.h"
#include "vexmemory.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexkrykey";
}

namespace {
// The names are OpenSSL key types. "RSA" and "RSA-PSS" are distinct there, so a PSS-restricted key
// does not match the first test. "DHX" is the X9.42 form of DH and is reported as plain DH.
VEXKRYKeyAlgorithm algorithmOf(const EVP_PKEY* pkey) {
  if (pkey == nullptr) return VEXKRYKeyAlgorithm::Unknown;
  if (EVP_PKEY_is_a(pkey, "RSA")) return VEXKRYKeyAlgorithm::RSA;
  if (EVP_PKEY_is_a(pkey, "EC")) return VEXKRYKeyAlgorithm::EC;
  if (EVP_PKEY_is_a(pkey, "RSA-PSS")) return VEXKRYKeyAlgorithm::RSAPSS;
  if (EVP_PKEY_is_a(pkey, "DSA")) return VEXKRYKeyAlgorithm::DSA;
  if (EVP_PKEY_is_a(pkey, "DH") || EVP_PKEY_is_a(pkey, "DHX")) return VEXKRYKeyAlgorithm::DH;
  return VEXKRYKeyAlgorithm::Unknown;
}
}  // namespace

// The caller states whether the key is private; the flag is not derived from pkey. A null pkey
// forces it to false, so an empty handle never claims a private half.
VEXKRYKey::VEXKRYKey(EVP_PKEY* pkey, std::shared_ptr<const VEXKRYLibContext> ctx, bool isPrivate)
    : pkey_(pkey), ctx_(std::move(ctx)), private_(isPrivate && pkey != nullptr),
      algorithm_(algorithmOf(pkey)) {}

VEXKRYKey::VEXKRYKey(std::shared_ptr<const VEXKRYExternalKey> external)
    : external_(std::move(external)) {}

VEXKRYKey::VEXKRYKey(const VEXKRYKey& o)
    : pkey_(o.pkey_), ctx_(o.ctx_), external_(o.external_), private_(o.private_),
      algorithm_(o.algorithm_) {
  // Each handle frees one reference in its destructor, so a copy must add its own. Without this,
  // two handles would free the same reference.
  if (pkey_ != nullptr) EVP_PKEY_up_ref(pkey_);
}

VEXKRYKey::VEXKRYKey(VEXKRYKey&& o) noexcept
    : pkey_(o.pkey_), ctx_(std::move(o.ctx_)), external_(std::move(o.external_)),
      private_(o.private_), algorithm_(o.algorithm_) {
  // The source must forget the pointer, as its destructor would otherwise free the reference that
  // moved here.
  o.pkey_ = nullptr;
  o.private_ = false;
}

VEXKRYKey& VEXKRYKey::operator=(const VEXKRYKey& o) {
  if (this != &o) {
    // The copy takes its extra reference first, then the move assignment frees the old key and
    // takes over the copy's reference. The emptied copy then has nothing to free.
    VEXKRYKey copy(o);
    *this = std::move(copy);
  }
  return *this;
}

VEXKRYKey& VEXKRYKey::operator=(VEXKRYKey&& o) noexcept {
  if (this != &o) {
    // The key goes before its context.
    EVP_PKEY_free(pkey_);
    pkey_ = o.pkey_;
    o.pkey_ = nullptr;
    ctx_ = std::move(o.ctx_);
    external_ = std::move(o.external_);
    private_ = o.private_;
    algorithm_ = o.algorithm_;
    o.private_ = false;
  }
  return *this;
}

// The body runs before the members are destroyed, so the key is released while ctx_ still holds
// the library context it was made in.
VEXKRYKey::~VEXKRYKey() {
  // EVP_PKEY_free clears the private components itself.
  EVP_PKEY_free(pkey_);
  pkey_ = nullptr;
}

bool VEXKRYKey::isPrivate() const { return external_ ? external_->isPrivate() : private_; }

VEXKRYKeyAlgorithm VEXKRYKey::getAlgorithm() const {
  return external_ ? external_->algorithm() : algorithm_;
}

unsigned VEXKRYKey::getKeySizeInBits() const {
  if (external_) return external_->keySizeInBits();
  if (pkey_ == nullptr) return 0;
  int bits = EVP_PKEY_get_bits(pkey_);
  // OpenSSL reports an unknown size as zero or less; both become 0, so a negative value cannot
  // turn into a huge unsigned one.
  return bits > 0 ? static_cast<unsigned>(bits) : 0;
}

std::string VEXKRYKey::dumpAlgorithm() const {
  switch (getAlgorithm()) {
    case VEXKRYKeyAlgorithm::RSA: return "RSA";
    case VEXKRYKeyAlgorithm::RSAPSS: return "RSASSA-PSS";
    case VEXKRYKeyAlgorithm::DSA: return "DSA";
    case VEXKRYKeyAlgorithm::DH: return "DH";
    case VEXKRYKeyAlgorithm::EC: return "EC";
    case VEXKRYKeyAlgorithm::Kyber: return "Kyber";
    case VEXKRYKeyAlgorithm::Dilithium: return "Dilithium";
    default: return "unknown";
  }
}

VEXBuffer VEXKRYKey::getPrivateKeyInfo() const {
  if (pkey_ == nullptr || !private_) VEXKRY_RAISE(VEXErr::CRYPTO_KEY, "not a private key");
  PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(pkey_);
  if (p8 == nullptr) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEY, "private key cannot be encoded");
  unsigned char* der = nullptr;
  // With der null, OpenSSL allocates the output itself, which is why it is freed with OpenSSL's
  // own function below.
  int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (len <= 0) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEY, "private key cannot be encoded");
  VEXBuffer out(der, static_cast<size_t>(len), true);
  // The bytes are the unencrypted private key, so the temporary is wiped as well as freed once the
  // buffer has been built from it.
  OPENSSL_clear_free(der, static_cast<size_t>(len));
  return out;
}

VEXBuffer VEXKRYKey::getSubjectPublicKeyInfo() const {
  if (external_) return external_->subjectPublicKeyInfo();
  if (pkey_ == nullptr) VEXKRY_RAISE(VEXErr::CRYPTO_KEY, "empty key");
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(pkey_, &der);
  if (len <= 0) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEY, "public key cannot be encoded");
  VEXBuffer out(der, static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

// For an OpenSSL key the result is a second reference to the same EVP_PKEY with the flag cleared.
// evp() therefore still gives an object holding both halves, and code that needs the private half
// must test isPrivate() first, as sign() does.
VEXKRYKey VEXKRYKey::getPublicKey() const {
  VEXKRYKey pub(*this);
  pub.private_ = false;
  return pub;
}

VEXKRYKey VEXKRYKey::fromPrivateKeyInfo(const VEXBuffer& der,
                                        const VEXKRYCompositeAlgorithmFactory& factory) {
  const auto& ctx = factory.softwareImpl().context();
  const unsigned char* p = der.data();
  PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.length()));
  // The decoder moves p past what it read. Requiring p to reach the end rejects input with extra
  // bytes after a valid structure.
  if (p8 == nullptr || p != der.data() + der.length()) {
    PKCS8_PRIV_KEY_INFO_free(p8);
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEY, "malformed PrivateKeyInfo");
  }
  EVP_PKEY* pkey = EVP_PKCS82PKEY_ex(p8, ctx->get(), ctx->propq());
  PKCS8_PRIV_KEY_INFO_free(p8);
  if (pkey == nullptr) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEY, "PrivateKeyInfo holds no usable key");
  return VEXKRYKey(pkey, ctx, true);
}

VEXKRYKey VEXKRYKey::fromSubjectPublicKeyInfo(const VEXBuffer& der,
                                              const VEXKRYCompositeAlgorithmFactory& factory) {
  const auto& ctx = factory.softwareImpl().context();
  const unsigned char* p = der.data();
  EVP_PKEY* pkey = d2i_PUBKEY_ex(nullptr, &p, static_cast<long>(der.length()), ctx->get(),
                                 ctx->propq());
  if (pkey == nullptr || p != der.data() + der.length()) {
    // Reached with a null pkey after a decoding failure, or with a real one when bytes are left
    // over; EVP_PKEY_free accepts both.
    EVP_PKEY_free(pkey);
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEY, "malformed SubjectPublicKeyInfo");
  }
  return VEXKRYKey(pkey, ctx, false);
}
