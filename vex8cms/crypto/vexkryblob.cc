// The crypto steps of the blobs a key database keeps beside its keys: the
// RSA PKCS#1 v1.5 wrapping of a stored secret key and the fixed
// Diffie-Hellman groups handed out when a caller gives no parameters.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "vexkryerror.h"
#include "vexkrylibctx.h"
#include "vexkryopensslimpl.h"
#include "vexkryutility.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexkryblob";

using PkeyCtx = vexkry::Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using Pkey = vexkry::Owned<EVP_PKEY, EVP_PKEY_free>;

// A context on the key's own provider, set up for RSA PKCS#1 v1.5.
PkeyCtx rsaContext(const VEXKRYKey& key, bool encrypt) {
  // Both encryption and decryption pass through this check, which must come first because the
  // lines below dereference key.context().
  if (key.evp() == nullptr || key.context() == nullptr ||
      (key.getAlgorithm() != VEXKRYKeyAlgorithm::RSA))
    VEXKRY_RAISE(VEXErr::CRYPTO_KEY, "RSA key expected");
  // Building the context from the key keeps the operation in the key's own library context and
  // under its property query.
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(key.context()->get(), key.evp(), key.context()->propq()));
  const long err = encrypt ? VEXErr::CRYPTO_ENCRYPT : VEXErr::CRYPTO_DECRYPT;
  if (!ctx) VEXKRY_RAISE_SSL(err, "RSA context");
  int rc = encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
  // The padding can only be set on a context already initialized for an operation, so the init
  // call has to come first.
  if (rc != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
    VEXKRY_RAISE_SSL(err, "RSA PKCS#1 v1.5 set-up");
  return ctx;
}
}  // namespace

// The work runs in the key's context, so the factory argument is unused. PKCS#1 v1.5 padding takes
// at least 11 octets of the block: a 2048-bit key gives 256 octets of output and takes at most 245
// of data. Longer data raises CRYPTO_ENCRYPT.
VEXBuffer VEXKRYUtility::encryptData_RSAPKCS(const VEXKRYKey& publicKey, const VEXBuffer& data,
                                             const VEXKRYCompositeAlgorithmFactory&) {
  PkeyCtx ctx = rsaContext(publicKey, true);
  size_t outLen = 0;
  // With a null output pointer, OpenSSL only reports the buffer size needed.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &outLen, data.data(), data.length()) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_ENCRYPT, "RSA PKCS#1 v1.5 encryption");
  VEXBuffer out(outLen);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, data.data(), data.length()) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_ENCRYPT, "RSA PKCS#1 v1.5 encryption");
  out.resize(outLen);
  return out;
}

VEXBuffer VEXKRYUtility::decryptData_RSAPKCS(const VEXKRYKey& privateKey, const VEXBuffer& data,
                                             const VEXKRYCompositeAlgorithmFactory&) {
  // A public key also passes rsaContext, so the private half is checked for here.
  if (!privateKey.isPrivate()) VEXKRY_RAISE(VEXErr::CRYPTO_KEY, "RSA private key expected");
  PkeyCtx ctx = rsaContext(privateKey, false);
  size_t outLen = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &outLen, data.data(), data.length()) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_DECRYPT, "RSA PKCS#1 v1.5 decryption");
  VEXBuffer out(outLen, true);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &outLen, data.data(), data.length()) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_DECRYPT, "RSA PKCS#1 v1.5 decryption");
  // The size query gives an upper bound, such as 256 for a 2048-bit key. The second call sets
  // outLen to the real plaintext length, and the buffer is cut to that.
  out.resize(outLen);
  return out;
}

// Returns the DER of the group's domain parameters alone, with no key pair made. It needs a
// software provider in the factory, as softwareImpl raises CRYPTO_PROVIDER without one.
VEXBuffer VEXKRYUtility::getNamedDHParameters(unsigned bits,
                                              const VEXKRYCompositeAlgorithmFactory& factory) {
  const char* group = vexkry::ffdheGroupForBits(bits);
  if (group == nullptr) VEXKRY_RAISE(VEXErr::CRYPTO_KEY_SIZE, "no RFC 7919 group of that size");
  const VEXKRYLibContext& lib = *factory.softwareImpl().context();
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(lib.get(), "DH", lib.propq()));
  // The group name is enough for the provider to fill in the numbers. Length 0 makes OpenSSL
  // measure the string itself.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(group), 0),
      OSSL_PARAM_construct_end()};
  EVP_PKEY* raw = nullptr;
  if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_KEY_PARAMETERS, params) != 1 || raw == nullptr)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_ALGORITHM_PARAMS, std::string("DH group ") + group);
  Pkey pkey(raw);
  // Must start null so that i2d_KeyParams allocates the buffer, which then has to be released with
  // OPENSSL_free.
  unsigned char* der = nullptr;
  int n = i2d_KeyParams(pkey.get(), &der);
  if (n <= 0 || der == nullptr)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_ALGORITHM_PARAMS, std::string("DH group ") + group);
  VEXBuffer out(der, static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}
