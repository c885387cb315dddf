// Token keys as keys of the crypto layer, and the token's provider
// implementation: signatures on the token, verification in software with the
// key's public half.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexkryerror.h"
#include "vexpkcs11kry.h"
#include "vexpkcs11module.h"

namespace {
// Lets a private key on a token be used as a VEXKRYKey. getTokenKey fetches the public half and
// wraps it with the shared session, module path and slot in a VEXPKCS11TokenKey;
// VEXPKCS11AlgorithmImpl later accepts a key whose path and slot match its own. sign and verify
// both pass through tokenKeyOf and checkScheme first. After that, sign hands the data to the
// session, while verify works from the public key stored in the token key.
constexpr const char* kSrc = "vex8cms/src/vexslotdatastore_kry";

using PKey = vexkry::Owned<EVP_PKEY, EVP_PKEY_free>;
using MdCtx = vexkry::Owned<EVP_MD_CTX, EVP_MD_CTX_free>;

PKey publicKeyOf(const VEXBuffer& spki) {
  const unsigned char* p = spki.data();
  // Empty input gives a null key without a parse, so it ends in the same CRYPTO_KEY error as
  // malformed DER.
  PKey key(spki.empty() ? nullptr : d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.length())));
  if (!key) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEY, "token key: public key cannot be read");
  return key;
}

VEXTokenDigest tokenDigestOf(VEXKRYDigest d) {
  switch (d) {
    case VEXKRYDigest::SHA1: return VEXTokenDigest::SHA1;
    case VEXKRYDigest::SHA224: return VEXTokenDigest::SHA224;
    case VEXKRYDigest::SHA256: return VEXTokenDigest::SHA256;
    case VEXKRYDigest::SHA384: return VEXTokenDigest::SHA384;
    case VEXKRYDigest::SHA512: return VEXTokenDigest::SHA512;
    default: break;
  }
  VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM,
               std::string("token signatures do not use the digest ") + VEXKRY_DigestName(d));
}

// The schemes a token key signs with: PKCS#1 v1.5 for RSA, ECDSA for EC.
void checkScheme(const VEXPKCS11TokenKey& key, const VEXKRYSignatureScheme& scheme) {
  // PSS, an unknown key type and a scheme for another algorithm are refused, such as an EC scheme
  // with an RSA key. The last call is made for its exception alone: it rejects a digest that has
  // no token counterpart.
  VEXKRYKeyAlgorithm alg = key.algorithm();
  if (scheme.pss || alg == VEXKRYKeyAlgorithm::Unknown || scheme.keyAlgorithm != alg)
    VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM,
                 "the token key does not sign with this scheme");
  (void)tokenDigestOf(scheme.digest);
}
}  // namespace

VEXPKCS11TokenKey::VEXPKCS11TokenKey(std::shared_ptr<const VEXSlotSession> session,
                                     std::string modulePath, unsigned long slotId,
                                     VEXTokenPrivateKey key, VEXBuffer publicKeyInfo)
    : session_(std::move(session)), modulePath_(std::move(modulePath)), slotId_(slotId),
      key_(std::move(key)), publicKeyInfo_(std::move(publicKeyInfo)) {
  if (!session_) VEXKRY_RAISE(VEXErr::INVALID_ARGUMENT, "token key without a session");
  // Reads the member because the parameter has been moved from. Parsing here also means that a key
  // with an unreadable public half cannot be constructed. A P-256 key gives 256.
  bits_ = static_cast<unsigned>(EVP_PKEY_get_bits(publicKeyOf(publicKeyInfo_).get()));
}

VEXKRYKeyAlgorithm VEXPKCS11TokenKey::algorithm() const {
  if (key_.keyType == CKK_RSA) return VEXKRYKeyAlgorithm::RSA;
  if (key_.keyType == CKK_EC) return VEXKRYKeyAlgorithm::EC;
  return VEXKRYKeyAlgorithm::Unknown;
}

VEXPKCS11AlgorithmImpl::VEXPKCS11AlgorithmImpl(const VEXKRYAttachInfo::PKCS11& info)
    : info_(info), name_("PKCS11 " + info.tokenLabel()), fips_(info.fipsMode()) {
  // The descriptor kept here must not hold this implementation itself.
  info_.setTokenImpl(nullptr);
}

bool VEXPKCS11AlgorithmImpl::serves(Operation op, const VEXKRYKey* key) const {
  if ((op != Operation::Sign && op != Operation::Verify) || key == nullptr || !key->isExternal())
    return false;
  // The cast yields null for an external key of another kind. Path and slot are compared together
  // because slot numbers are local to a module: two modules can each have a slot 0.
  const auto* token = dynamic_cast<const VEXPKCS11TokenKey*>(key->external().get());
  return token != nullptr && token->modulePath() == info_.modulePath() &&
         token->slotId() == info_.slotId();
}

const VEXPKCS11TokenKey& VEXPKCS11AlgorithmImpl::tokenKeyOf(const VEXKRYKey& key) const {
  // serves treats Sign and Verify alike, so Sign stands for both here. Its dynamic_cast is what
  // makes the static_cast below valid.
  if (!serves(Operation::Sign, &key))
    VEXKRY_RAISE(VEXErr::CRYPTO_KEY, "not a key of this token");
  return static_cast<const VEXPKCS11TokenKey&>(*key.external());
}

VEXBuffer VEXPKCS11AlgorithmImpl::sign(const VEXKRYKey& key, const VEXKRYSignatureScheme& scheme,
                                       const VEXBuffer& data) const {
  const VEXPKCS11TokenKey& token = tokenKeyOf(key);
  checkScheme(token, scheme);
  return token.session().sign(token.tokenKey(), tokenDigestOf(scheme.digest), data.data(),
                              data.length());
}

bool VEXPKCS11AlgorithmImpl::verify(const VEXKRYKey& key, const VEXKRYSignatureScheme& scheme,
                                    const VEXBuffer& data, const VEXBuffer& signature) const {
  const VEXPKCS11TokenKey& token = tokenKeyOf(key);
  checkScheme(token, scheme);
  PKey pub = publicKeyOf(token.subjectPublicKeyInfo());
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx ||
      EVP_DigestVerifyInit_ex(ctx.get(), nullptr, VEXKRY_DigestName(scheme.digest), nullptr,
                              nullptr, pub.get(), nullptr) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_VERIFY, "token key: verification cannot start");
  // Only 1 means a match. Zero and negative results, such as for an ECDSA signature that is not
  // valid DER, return false instead of raising.
  int rc = EVP_DigestVerify(ctx.get(), signature.data(), signature.length(), data.data(),
                            data.length());
  ERR_clear_error();  // a bad signature leaves its reason on the queue
  return rc == 1;
}

std::shared_ptr<VEXKRYAlgorithmImpl> VEXSlotDataStore::createAlgorithmImpl(
    const VEXKRYAttachInfo::PKCS11& info) const {
  return std::make_shared<VEXPKCS11AlgorithmImpl>(info);
}

VEXKRYKey VEXSlotDataStore::getTokenKey(const VEXTokenPrivateKey& key) const {
  // Raises when no public key is found, before a token key is built. The new key shares ownership
  // of the session through shared_, so it can outlive this store.
  VEXBuffer spki = getPublicKeyInfo(key);
  return VEXKRYKey(std::make_shared<VEXPKCS11TokenKey>(shared_, getModuleName().str(),
                                                       getSlotId(), key, std::move(spki)));
}

VEXKRYKey VEXSlotDataStore::getTokenKey(const VEXKeyItem& item) const {
  if (!item.isTokenKey())
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "the item names no token key");
  return getTokenKey(getPrivateKey(item.getTokenKeyHandle()));
}
