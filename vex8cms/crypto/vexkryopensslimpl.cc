// The libcrypto provider implementation: FIPS policy, signatures, digests
// and random data. Key generation and PKCS#8 live in their own units.
#include "vexkryopensslimpl.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "vexkrydigest.h"
#include "vexkryerror.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexkryopensslimpl";

using MdCtx = vexkry::Owned<EVP_MD_CTX, EVP_MD_CTX_free>;

// A list of what is accepted, so a digest added to the enumeration stays refused in FIPS mode
// until it is named here.
bool approvedForSignature(VEXKRYDigest d) {
  switch (d) {
    case VEXKRYDigest::SHA224:
    case VEXKRYDigest::SHA256:
    case VEXKRYDigest::SHA384:
    case VEXKRYDigest::SHA512:
    case VEXKRYDigest::SHA3_224:
    case VEXKRYDigest::SHA3_256:
    case VEXKRYDigest::SHA3_384:
    case VEXKRYDigest::SHA3_512:
      return true;
    default:
      return false;
  }
}

// A plain RSA key may sign with either padding, but an RSA-PSS key is bound to PSS. So an RSA key
// fits a PSS scheme, while an RSAPSS key does not fit a scheme with pss unset. For other
// algorithms the key type must match exactly.
bool keyFitsScheme(VEXKRYKeyAlgorithm key, const VEXKRYSignatureScheme& s) {
  switch (s.keyAlgorithm) {
    case VEXKRYKeyAlgorithm::RSA:
      return key == VEXKRYKeyAlgorithm::RSA || (s.pss && key == VEXKRYKeyAlgorithm::RSAPSS);
    case VEXKRYKeyAlgorithm::RSAPSS:
      return (key == VEXKRYKeyAlgorithm::RSA || key == VEXKRYKeyAlgorithm::RSAPSS) && s.pss;
    default:
      return key == s.keyAlgorithm;
  }
}

// Sets the RSASSA-PSS parameters on a signing or verifying context.
void setPss(EVP_PKEY_CTX* pctx, const VEXKRYSignatureScheme& s) {
  // The padding mode goes first, because OpenSSL takes the MGF1 digest and salt length only on a
  // context whose padding uses them.
  if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md_name(pctx, VEXKRY_DigestName(s.mgf1Digest), nullptr) != 1 ||
      EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, s.saltLength) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_ALGORITHM_PARAMS, "RSASSA-PSS parameters not accepted");
}

std::string providerName(VEXKRYAttachInfo::Kind kind) {
  switch (kind) {
    case VEXKRYAttachInfo::Kind::OXA: return "OXA";
    case VEXKRYAttachInfo::Kind::BSAFE: return "BSAFE";
    case VEXKRYAttachInfo::Kind::PKCS11: return "PKCS11";
    default: return "SOFTWARE";
  }
}
}  // namespace

// Each instance asks for its own library context and shares it with the keys and digests it makes.
// fips_ records the requested policy and not whether a FIPS module was found: the context falls
// back to the default provider when none is installed, and the checks in this class still apply.
VEXKRYOpenSSLImpl::VEXKRYOpenSSLImpl(VEXKRYAttachInfo::Kind kind, bool fips)
    : name_(providerName(kind) + (fips ? " (FIPS)" : "")), fips_(fips),
      ctx_(VEXKRYLibContext::create(fips)) {}

bool VEXKRYOpenSSLImpl::serves(Operation, const VEXKRYKey* key) const {
  // Keys held by a token are the token implementation's.
  return key == nullptr || !key->isExternal();
}

// Looser than the signature check: only MD2 and MD5 are refused in FIPS mode, since a digest
// outside approvedForSignature may still be used for plain hashing.
void VEXKRYOpenSSLImpl::checkDigestAllowed(VEXKRYDigest d) const {
  if (fips_ && (d == VEXKRYDigest::MD2 || d == VEXKRYDigest::MD5))
    VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM,
                 std::string("digest not approved in FIPS mode: ") + VEXKRY_DigestName(d));
}

// In a PSS scheme both digests count, so SHA-256 for the message does not make up for an MGF1
// digest that is not on the list.
void VEXKRYOpenSSLImpl::checkSignatureAllowed(const VEXKRYSignatureScheme& s) const {
  if (!fips_) return;
  if (!approvedForSignature(s.digest) || (s.pss && !approvedForSignature(s.mgf1Digest)))
    VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM,
                 std::string("signature digest not approved in FIPS mode: ") +
                     VEXKRY_DigestName(s.digest));
}

// Does nothing outside FIPS mode. RSA, DSA and DH have a lower limit, so 2047 is refused and 3072
// passes. EC sizes must match exactly: the field of P-521 has 521 bits, and 512 is refused.
void VEXKRYOpenSSLImpl::checkKeyAllowed(VEXKRYKeyAlgorithm alg, unsigned bits) const {
  if (!fips_) return;
  bool ok = false;
  switch (alg) {
    case VEXKRYKeyAlgorithm::RSA:
    case VEXKRYKeyAlgorithm::RSAPSS:
    case VEXKRYKeyAlgorithm::DSA:
    case VEXKRYKeyAlgorithm::DH:
      ok = bits >= 2048;
      break;
    case VEXKRYKeyAlgorithm::EC:
      ok = bits == 256 || bits == 384 || bits == 521;
      break;
    default:
      VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "key algorithm not approved in FIPS mode");
  }
  if (!ok)
    VEXKRY_RAISE(VEXErr::CRYPTO_KEY_SIZE,
                 "key size " + std::to_string(bits) + " not approved in FIPS mode");
}

VEXBuffer VEXKRYOpenSSLImpl::sign(const VEXKRYKey& key, const VEXKRYSignatureScheme& scheme,
                                  const VEXBuffer& data) const {
  // An empty or external key has no EVP_PKEY and stops here. So does a handle from getPublicKey:
  // its object may still hold the private half, but its flag is cleared.
  if (key.evp() == nullptr || !key.isPrivate())
    VEXKRY_RAISE(VEXErr::CRYPTO_KEY, "signing needs a private key");
  if (!keyFitsScheme(key.getAlgorithm(), scheme))
    VEXKRY_RAISE(VEXErr::CRYPTO_ALGORITHM, "key does not fit the signature algorithm");
  // Applies with or without FIPS mode, and verify() refuses MD2 in the same way.
  if (scheme.digest == VEXKRYDigest::MD2)
    VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "MD2 signatures are not made");
  if (fips_) {
    checkSignatureAllowed(scheme);
    checkKeyAllowed(key.getAlgorithm(), key.getKeySizeInBits());
  }

  MdCtx mctx(EVP_MD_CTX_new());
  // Set by the init call to a context that belongs to mctx. It must not be freed separately, and
  // the PSS settings can be applied only after init has succeeded.
  EVP_PKEY_CTX* pctx = nullptr;  // owned by mctx
  if (!mctx || EVP_DigestSignInit_ex(mctx.get(), &pctx, VEXKRY_DigestName(scheme.digest),
                                     ctx_->get(), ctx_->propq(), key.evp(), nullptr) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_SIGN, "signature cannot be started");
  if (scheme.pss) setPss(pctx, scheme);
  // This is an upper bound, not the final length. A DER-encoded ECDSA signature on P-256 takes at
  // most 72 bytes and is often shorter.
  const int maxLen = EVP_PKEY_get_size(key.evp());
  if (maxLen <= 0) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_SIGN, "signature size");
  size_t len = static_cast<size_t>(maxLen);
  VEXBuffer sig(len);
  // len goes in as the room available and comes back as the bytes written, and the buffer is then
  // cut to it. Keeping the full size would leave stray bytes after a short ECDSA signature.
  if (EVP_DigestSign(mctx.get(), sig.data(), &len, data.data(), data.length()) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_SIGN, "signature failed");
  sig.resize(len);
  return sig;
}

// Works with a public or a private key, as only the public half is used. Unsuitable keys, digests
// or parameters throw, whereas a signature that does not match returns false, so callers must
// handle both outcomes.
bool VEXKRYOpenSSLImpl::verify(const VEXKRYKey& key, const VEXKRYSignatureScheme& scheme,
                               const VEXBuffer& data, const VEXBuffer& signature) const {
  if (key.evp() == nullptr) VEXKRY_RAISE(VEXErr::CRYPTO_KEY, "verification needs a key");
  if (!keyFitsScheme(key.getAlgorithm(), scheme))
    VEXKRY_RAISE(VEXErr::CRYPTO_ALGORITHM, "key does not fit the signature algorithm");
  if (scheme.digest == VEXKRYDigest::MD2)
    VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "MD2 signatures are not checked");
  checkSignatureAllowed(scheme);
  MdCtx mctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!mctx || EVP_DigestVerifyInit_ex(mctx.get(), &pctx, VEXKRY_DigestName(scheme.digest),
                                       ctx_->get(), ctx_->propq(), key.evp(), nullptr) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_VERIFY, "verification cannot be started");
  if (scheme.pss) setPss(pctx, scheme);
  // OpenSSL returns 1 for a match, 0 for a mismatch and possibly a negative value for other
  // errors, such as a badly formed signature. Only 1 counts as valid, and testing for non-zero
  // would accept the negative results.
  int rc = EVP_DigestVerify(mctx.get(), signature.data(), signature.length(), data.data(),
                            data.length());
  ERR_clear_error();
  return rc == 1;
}

// The policy is checked before the object exists, so in FIPS mode no MD2 or MD5 digest is handed
// out.
std::unique_ptr<VEXKRYDigestAlgorithm> VEXKRYOpenSSLImpl::makeDigest(VEXKRYDigest d) const {
  checkDigestAllowed(d);
  return std::make_unique<VEXKRYDigestAlgorithm>(d, ctx_);
}

VEXBuffer VEXKRYOpenSSLImpl::randomBytes(size_t len, const VEXBuffer* seed) const {
  if (seed != nullptr && !seed->empty()) {
    // This is the context's public generator, the same one RAND_bytes_ex draws from below, so the
    // seed affects the bytes returned. It is passed as additional input with no entropy argument:
    // it is mixed into the state and does not replace the generator's own entropy, so equal seeds
    // do not give equal output.
    EVP_RAND_CTX* drbg = RAND_get0_public(ctx_->get());
    if (drbg == nullptr ||
        EVP_RAND_reseed(drbg, 0, nullptr, 0, seed->data(), seed->length()) != 1)
      VEXKRY_RAISE_SSL(VEXErr::CRYPTO_RANDOM, "seed not accepted");
  }
  // Marked sensitive, like the private key encoding, because the bytes may become key material. A
  // length of zero returns an empty buffer without drawing from the generator.
  VEXBuffer out(len, true);
  if (len > 0 && RAND_bytes_ex(ctx_->get(), out.data(), len, 0) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_RANDOM, "random generator failed");
  return out;
}
