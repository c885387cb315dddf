// Key-pair generation on libcrypto: RSA (and RSASSA-PSS-restricted RSA),
// DSA, EC on the NIST prime curves and Diffie-Hellman, from a size or from
// DER domain parameters.
#include <openssl/core_names.h>
#include <openssl/dh.h>
#include <openssl/dsa.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string>

#include "vexkryerror.h"
#include "vexkryopensslimpl.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexkrykeygen";

using PkeyCtx = vexkry::Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Pkey = vexkry::Owned<EVP_PKEY, EVP_PKEY_free>;

// There is no 512-bit curve among these, so 512 is taken as a request for P-521. Zero means the
// default, P-256. Another size, such as 224, gives null, which generateKeyPair turns into
// CRYPTO_KEY_SIZE.
const char* curveForBits(unsigned bits) {
  switch (bits) {
    case 0:
    case 256: return "P-256";
    case 384: return "P-384";
    case 512:
    case 521: return "P-521";
    default: return nullptr;
  }
}

// Zero bits: the smallest named group.
const char* ffdheForBits(unsigned bits) { return vexkry::ffdheGroupForBits(bits == 0 ? 2048 : bits); }

// Last step of each generator: pctx must already be initialised for key generation and carry its
// settings. The caller receives the only reference to the new key, which generateKeyPair passes on
// to keyPairFrom.
EVP_PKEY* generateWith(EVP_PKEY_CTX* pctx) {
  EVP_PKEY* pkey = nullptr;
  if (EVP_PKEY_generate(pctx, &pkey) != 1 || pkey == nullptr)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEYGEN, "key generation failed");
  return pkey;
}
}  // namespace

// Takes over the reference to pkey. Both handles of the pair share that one EVP_PKEY; only the
// private flag differs.
VEXKRYKeyPair VEXKRYOpenSSLImpl::keyPairFrom(EVP_PKEY* pkey) const {
  VEXKRYKeyPair pair;
  pair.privateKey = VEXKRYKey(pkey, ctx_, true);
  pair.publicKey = pair.privateKey.getPublicKey();
  return pair;
}

// Expects a size with the zero default already replaced. With pss set the key type itself is
// "RSA-PSS", so algorithmOf later reports RSAPSS and keyFitsScheme accepts the key for PSS schemes
// only. No digest or salt limit is put on the key here.
EVP_PKEY* VEXKRYOpenSSLImpl::generateRSA(unsigned bits, bool pss) const {
  PkeyCtx pctx(EVP_PKEY_CTX_new_from_name(ctx_->get(), pss ? "RSA-PSS" : "RSA", ctx_->propq()));
  if (!pctx || EVP_PKEY_keygen_init(pctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(pctx.get(), static_cast<int>(bits)) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEYGEN, "RSA key generation cannot be set up");
  return generateWith(pctx.get());
}

// Works in two steps: decode the DER into an EVP_PKEY that holds only the domain parameters, then
// generate a key from it. The requested bit size plays no part, since the parameters fix it.
EVP_PKEY* VEXKRYOpenSSLImpl::generateFromParams(const char* keyType, const VEXBuffer& params) const {
  const bool dsa = std::string(keyType) == "DSA";
  // DSA: Dss-Parms. DH: PKCS#3 DHParameter, else X9.42 DomainParameters.
  EVP_PKEY* domain = nullptr;
  // EVP_PKEY_NONE fills the DSA list to the length of the DH list. The conditional in the loop
  // needs two arrays of the same type to yield an array that can be iterated.
  const int dsaTypes[] = {EVP_PKEY_DSA, EVP_PKEY_NONE};
  const int dhTypes[] = {EVP_PKEY_DH, EVP_PKEY_DHX};
  for (int type : dsa ? dsaTypes : dhTypes) {
    if (type == EVP_PKEY_NONE) break;
    // Decoding moves the pointer, so each attempt has to start again from the first byte.
    const unsigned char* p = params.data();
    domain = d2i_KeyParams(type, nullptr, &p, static_cast<long>(params.length()));
    // A result counts only if the whole input was used. Otherwise it is freed and the next type is
    // tried, so DH parameters that do not read as PKCS#3 get a second chance as X9.42.
    if (domain != nullptr && p == params.data() + params.length()) break;
    EVP_PKEY_free(domain);
    domain = nullptr;
  }
  if (domain == nullptr)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_ALGORITHM_PARAMS,
                     std::string("malformed ") + keyType + " domain parameters");
  // A failed PKCS#3 attempt leaves entries in the thread's error queue even when X9.42 then
  // succeeds. They are dropped so that they do not mix with a later, unrelated failure.
  ERR_clear_error();
  Pkey owned(domain);
  // The key itself is made by this context's provider.
  PkeyCtx pctx(EVP_PKEY_CTX_new_from_pkey(ctx_->get(), domain, ctx_->propq()));
  if (!pctx || EVP_PKEY_keygen_init(pctx.get()) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEYGEN, "key generation cannot be set up");
  return generateWith(pctx.get());
}

// DSA has no named groups here, so fresh domain parameters are generated first and the key is then
// made from them. A size of 1024 gets a 160-bit q; 2048 and 3072 get 256 bits.
EVP_PKEY* VEXKRYOpenSSLImpl::generateDSA(unsigned bits) const {
  // FIPS 186-4 sizes: N = 160 for L = 1024, 256 above.
  PkeyCtx pctx(EVP_PKEY_CTX_new_from_name(ctx_->get(), "DSA", ctx_->propq()));
  if (!pctx || EVP_PKEY_paramgen_init(pctx.get()) != 1 ||
      EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx.get(), static_cast<int>(bits)) != 1 ||
      EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx.get(), bits <= 1024 ? 160 : 256) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEYGEN, "DSA parameter generation cannot be set up");
  EVP_PKEY* domain = nullptr;
  if (EVP_PKEY_paramgen(pctx.get(), &domain) != 1 || domain == nullptr)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEYGEN, "DSA parameter generation failed");
  Pkey owned(domain);
  // A second context is needed because this one is bound to the parameters just made; the first
  // knows only the algorithm name.
  PkeyCtx kctx(EVP_PKEY_CTX_new_from_pkey(ctx_->get(), domain, ctx_->propq()));
  if (!kctx || EVP_PKEY_keygen_init(kctx.get()) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEYGEN, "DSA key generation cannot be set up");
  return generateWith(kctx.get());
}

// The curve name comes from curveForBits or is the short name of an object identifier, so both
// "P-256" and "prime256v1" can arrive here.
EVP_PKEY* VEXKRYOpenSSLImpl::generateEC(const char* curve) const {
  PkeyCtx pctx(EVP_PKEY_CTX_new_from_name(ctx_->get(), "EC", ctx_->propq()));
  if (!pctx || EVP_PKEY_keygen_init(pctx.get()) != 1 ||
      EVP_PKEY_CTX_set_group_name(pctx.get(), curve) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEYGEN, "EC key generation cannot be set up");
  return generateWith(pctx.get());
}

// Only exact sizes match: 2048 gives ffdhe2048, while 1024 or 2050 gives null. Null is no error
// here; generateDH answers it by generating parameters of its own.
const char* vexkry::ffdheGroupForBits(unsigned bits) {
  switch (bits) {
    case 2048: return "ffdhe2048";
    case 3072: return "ffdhe3072";
    case 4096: return "ffdhe4096";
    case 6144: return "ffdhe6144";
    case 8192: return "ffdhe8192";
    default: return nullptr;
  }
}

EVP_PKEY* VEXKRYOpenSSLImpl::generateDH(unsigned bits) const {
  PkeyCtx pctx(EVP_PKEY_CTX_new_from_name(ctx_->get(), "DH", ctx_->propq()));
  if (!pctx) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEYGEN, "DH key generation cannot be set up");
  // A named group already fixes the prime and generator, so only the key has to be generated. For
  // 3072 this picks ffdhe3072 and returns from inside the block; 1024 falls through to parameter
  // generation.
  if (const char* group = ffdheForBits(bits)) {
    if (EVP_PKEY_keygen_init(pctx.get()) != 1 ||
        EVP_PKEY_CTX_set_group_name(pctx.get(), group) != 1)
      VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEYGEN, "DH group not accepted");
    return generateWith(pctx.get());
  }
  // Any other size needs new (slow) safe-prime parameters.
  if (EVP_PKEY_paramgen_init(pctx.get()) != 1 ||
      EVP_PKEY_CTX_set_dh_paramgen_prime_len(pctx.get(), static_cast<int>(bits)) != 1 ||
      EVP_PKEY_CTX_set_dh_paramgen_generator(pctx.get(), 2) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEYGEN, "DH parameter generation cannot be set up");
  EVP_PKEY* domain = nullptr;
  if (EVP_PKEY_paramgen(pctx.get(), &domain) != 1 || domain == nullptr)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEYGEN, "DH parameter generation failed");
  Pkey owned(domain);
  PkeyCtx kctx(EVP_PKEY_CTX_new_from_pkey(ctx_->get(), domain, ctx_->propq()));
  if (!kctx || EVP_PKEY_keygen_init(kctx.get()) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEYGEN, "DH key generation cannot be set up");
  return generateWith(kctx.get());
}

// Picks a generator by algorithm, with domain parameters taking precedence over the bit size where
// both are given. RSA does not look at the parameters. The policy check runs before generation
// when the size is known in advance, and once more on the finished key.
VEXKRYKeyPair VEXKRYOpenSSLImpl::generateKeyPair(const VEXKRYKeyGenRequest& request) const {
  const bool withParams = !request.params.empty();
  EVP_PKEY* pkey = nullptr;
  switch (request.algorithm) {
    case VEXKRYKeyAlgorithm::RSA:
    case VEXKRYKeyAlgorithm::RSAPSS: {
      unsigned bits = request.bits == 0 ? 2048 : request.bits;
      // Checked before generating, so a refused size costs no prime search.
      checkKeyAllowed(request.algorithm, bits);
      pkey = generateRSA(bits, request.algorithm == VEXKRYKeyAlgorithm::RSAPSS);
      break;
    }
    case VEXKRYKeyAlgorithm::DSA: {
      unsigned bits = request.bits == 0 ? 2048 : request.bits;
      // With caller parameters the bits value says nothing about the real size, so this early
      // check is left to the one on the finished key.
      if (!withParams) checkKeyAllowed(request.algorithm, bits);
      pkey = withParams ? generateFromParams("DSA", request.params) : generateDSA(bits);
      break;
    }
    case VEXKRYKeyAlgorithm::EC: {
      if (withParams) {
        const unsigned char* p = request.params.data();
        vexkry::Owned<ASN1_OBJECT, ASN1_OBJECT_free> oid(
            d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(request.params.length())));
        // Input that does not decode as an object identifier and an identifier OpenSSL does not
        // know both end as NID_undef. Explicit curve parameters, being a SEQUENCE and not an
        // identifier, are therefore refused.
        int nid = oid ? OBJ_obj2nid(oid.get()) : NID_undef;
        if (nid == NID_undef)
          VEXKRY_RAISE_SSL(VEXErr::CRYPTO_ALGORITHM_PARAMS,
                           "EC parameters must name a curve");
        // For example, the identifier 1.2.840.10045.3.1.7 becomes "prime256v1", which OpenSSL
        // takes as another name for P-256.
        pkey = generateEC(OBJ_nid2sn(nid));
      } else {
        const char* curve = curveForBits(request.bits);
        if (curve == nullptr)
          VEXKRY_RAISE(VEXErr::CRYPTO_KEY_SIZE, "no curve of " + std::to_string(request.bits) + " bits");
        pkey = generateEC(curve);
      }
      break;
    }
    case VEXKRYKeyAlgorithm::DH: {
      unsigned bits = request.bits == 0 ? 2048 : request.bits;
      if (!withParams) checkKeyAllowed(request.algorithm, bits);
      pkey = withParams ? generateFromParams("DH", request.params) : generateDH(bits);
      break;
    }
    default:
      VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM,
                   "no implementation of this key algorithm here");
  }
  // The raw pointer is wrapped before the check below, so the key is released if that check
  // throws. In FIPS mode, DSA parameters with a 1024-bit prime get this far and are then refused
  // with CRYPTO_KEY_SIZE.
  VEXKRYKeyPair pair = keyPairFrom(pkey);
  // Parameters given by the caller decide the size: check what came out.
  checkKeyAllowed(pair.privateKey.getAlgorithm(), pair.privateKey.getKeySizeInBits());
  return pair;
}
