// PKCS#8 private keys under passwords: PBES2 (PBKDF2 + AES) for every new
// key, the PKCS#12 triple-DES scheme and PBES1 (PBKDF1 + DES) where a file
// format needs them, and reading of all of these.
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <climits>

#include "vexkryerror.h"
#include "vexkrylegacy.h"
#include "vexkryopensslimpl.h"
#include "vexmemory.h"

namespace {
// Encrypts and decrypts PKCS#8 private keys under a password. Encryption parses its input, draws a
// fresh salt, and wraps ciphertext and scheme parameters in an X509_SIG. Decryption reads that
// wrapper, has checkScheme vet the parameters before any key derivation, then uses pbes1Cipher for
// the schemes in kPBES1 or OpenSSL's PKCS8_decrypt_ex for the others, with one retry after loading
// the legacy provider. Decrypted output is parsed and re-encoded before it is returned.
constexpr const char* kSrc = "vex8cms/src/vexkrypkcs8";

// Iteration counts beyond this are refused when read: a stored file must not
// make a decryption run for minutes.
constexpr long kMaxIterations = 10'000'000;

using Sig = vexkry::Owned<X509_SIG, X509_SIG_free>;
using P8 = vexkry::Owned<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using Algor = vexkry::Owned<X509_ALGOR, X509_ALGOR_free>;
using Cipher = vexkry::Owned<EVP_CIPHER, EVP_CIPHER_free>;
using CipherCtx = vexkry::Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using PbeParam = vexkry::Owned<PBEPARAM, PBEPARAM_free>;
using Pbe2Param = vexkry::Owned<PBE2PARAM, PBE2PARAM_free>;
using Pbkdf2Param = vexkry::Owned<PBKDF2PARAM, PBKDF2PARAM_free>;

// d2i moves p past what it read, so comparing p with the end refuses trailing bytes after a valid
// structure. Only the outer structure is parsed; the key octets inside are not decoded.
P8 parsePrivateKeyInfo(const VEXBuffer& der) {
  const unsigned char* p = der.data();
  P8 p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.length())));
  if (!p8 || p != der.data() + der.length())
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEY, "malformed PrivateKeyInfo");
  return p8;
}

VEXBuffer encodePrivateKeyInfo(const PKCS8_PRIV_KEY_INFO* p8) {
  unsigned char* der = nullptr;
  int len = i2d_PKCS8_PRIV_KEY_INFO(p8, &der);
  if (len <= 0) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_KEY, "PrivateKeyInfo cannot be encoded");
  // The copy is flagged sensitive and OpenSSL's own buffer is wiped as it is freed, since both
  // hold the unencrypted key.
  VEXBuffer out(der, static_cast<size_t>(len), true);
  OPENSSL_clear_free(der, static_cast<size_t>(len));
  return out;
}

VEXBuffer encodeSig(const X509_SIG* sig) {
  unsigned char* der = nullptr;
  int len = i2d_X509_SIG(sig, &der);
  if (len <= 0) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_ENCRYPT, "EncryptedPrivateKeyInfo cannot be encoded");
  VEXBuffer out(der, static_cast<size_t>(len));
  OPENSSL_free(der);
  return out;
}

// OpenSSL takes passwords as char* with a length; an empty one still needs a
// valid pointer.
const char* passPtr(const VEXBuffer& pw) {
  return pw.empty() ? "" : reinterpret_cast<const char*>(pw.data());
}
int passLen(const VEXBuffer& pw) {
  // OpenSSL takes the length as an int; without this check the cast could turn a huge length
  // negative or too short.
  if (pw.length() > INT_MAX) VEXKRY_RAISE(VEXErr::INVALID_ARGUMENT, "password too long");
  return static_cast<int>(pw.length());
}

// Ties a PBES1 identifier to the PBKDF1 digest and the cipher that it names. Both directions look
// their scheme up here, so they cannot disagree.
struct PBES1Kind {
  int nid;
  VEXKRYPBKDF1Digest digest;
  const char* cipher;
};
constexpr PBES1Kind kPBES1[] = {
    {NID_pbeWithMD2AndDES_CBC, VEXKRYPBKDF1Digest::MD2, "DES-CBC"},
    {NID_pbeWithMD5AndDES_CBC, VEXKRYPBKDF1Digest::MD5, "DES-CBC"},
    {NID_pbeWithSHA1AndDES_CBC, VEXKRYPBKDF1Digest::SHA1, "DES-CBC"},
    {NID_pbeWithMD2AndRC2_CBC, VEXKRYPBKDF1Digest::MD2, "RC2-64-CBC"},
    {NID_pbeWithMD5AndRC2_CBC, VEXKRYPBKDF1Digest::MD5, "RC2-64-CBC"},
    {NID_pbeWithSHA1AndRC2_CBC, VEXKRYPBKDF1Digest::SHA1, "RC2-64-CBC"},
};
const PBES1Kind* pbes1Kind(int nid) {
  for (const auto& k : kPBES1)
    if (k.nid == nid) return &k;
  return nullptr;
}

// DES/RC2-CBC with PKCS#5 padding over the PBKDF1 key and IV (RFC 8018 6.1).
// On decryption a padding failure is returned as false.
bool pbes1Cipher(const VEXKRYLibContext& ctx, const PBES1Kind& kind, bool encrypt,
                 const VEXBuffer& password, const unsigned char* salt, size_t saltLen,
                 unsigned iterations, const unsigned char* in, size_t inLen, VEXBuffer& out) {
  // Of the 16 derived bytes, 0 to 7 are the key and 8 to 15 the IV. Sixteen is also the most that
  // PBKDF1 can give with MD2 or MD5.
  VEXBuffer dk = VEXKRY_PBKDF1(kind.digest, password.data(), password.length(), salt, saltLen,
                               iterations, 16);
  // OpenSSL 3 keeps single DES and RC2 in its legacy provider, so that must be loaded before the
  // fetch.
  ctx.ensureLegacy();
  Cipher cipher(EVP_CIPHER_fetch(ctx.get(), kind.cipher, ctx.propq()));
  CipherCtx cctx(EVP_CIPHER_CTX_new());
  if (!cipher || !cctx ||
      EVP_CipherInit_ex2(cctx.get(), cipher.get(), dk.data(), dk.data() + 8, encrypt ? 1 : 0,
                         nullptr) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "PBES1 cipher unavailable");
  // Set before the first byte is written, because on decryption the buffer receives the plain key.
  out.setSensitive(true);
  // Padding adds at most one 8-byte block, so 16 spare bytes suffice. Encrypting 20 bytes gives n1
  // = 16 and n2 = 8; the buffer goes from 36 to 24 bytes.
  out.resize(inLen + 16);
  int n1 = 0, n2 = 0;
  if (EVP_CipherUpdate(cctx.get(), out.data(), &n1, in, static_cast<int>(inLen)) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_ENCRYPT, "PBES1 cipher failed");
  if (EVP_CipherFinal_ex(cctx.get(), out.data() + n1, &n2) != 1) {
    // Bad padding is an expected outcome of a wrong password, so OpenSSL's error entries are
    // dropped and the caller gets false, with out emptied. Encryption has no such case and raises.
    ERR_clear_error();
    if (encrypt) VEXKRY_RAISE(VEXErr::CRYPTO_ENCRYPT, "PBES1 cipher failed");
    out.clear();
    return false;
  }
  out.resize(static_cast<size_t>(n1 + n2));
  return true;
}

// True when OpenSSL's error queue says an algorithm was missing, rather
// than that a decryption went wrong. The queue is emptied.
bool queueSaysUnsupported() {
  bool unsupported = false;
  unsigned long e;
  while ((e = ERR_get_error()) != 0) {
    int reason = ERR_GET_REASON(e);
    // The first two reasons are shared by all OpenSSL libraries. The others are EVP's own numbers,
    // which another library may use for something else, hence the library test.
    if (reason == ERR_GET_REASON(ERR_R_UNSUPPORTED) ||
        reason == ERR_GET_REASON(ERR_R_FETCH_FAILED) ||
        (ERR_GET_LIB(e) == ERR_LIB_EVP &&
         (reason == EVP_R_UNSUPPORTED_CIPHER || reason == EVP_R_UNKNOWN_CIPHER ||
          reason == EVP_R_UNSUPPORTED_PRF || reason == EVP_R_UNSUPPORTED_KEY_DERIVATION_FUNCTION ||
          reason == EVP_R_UNKNOWN_PBE_ALGORITHM || reason == EVP_R_UNSUPPORTED_ALGORITHM ||
          reason == EVP_R_CIPHER_NOT_GCM_MODE || reason == EVP_R_UNSUPPORTED_KEYLENGTH)))
      unsupported = true;
  }
  return unsupported;
}

long iterationsOf(const ASN1_INTEGER* i) {
  // An absent count is read as 1. ASN1_INTEGER_get gives -1 for a number that does not fit a long,
  // so the lower bound refuses oversized values too: 10,000,000 passes, 10,000,001 does not.
  long v = i == nullptr ? 1 : ASN1_INTEGER_get(i);
  if (v < 1 || v > kMaxIterations)
    VEXKRY_RAISE(VEXErr::CRYPTO_ALGORITHM_PARAMS, "iteration count out of range");
  return v;
}

// Reads the scheme's parameters before any work: bounded iteration counts,
// and in FIPS mode PBES2 with PBKDF2 and AES only.
void checkScheme(const X509_ALGOR* alg, bool fips) {
  int nid = OBJ_obj2nid(alg->algorithm);
  if (nid == NID_pbes2) {
    // Unpacking gives null when the parameters are absent or not a sequence, so both cases are
    // reported as malformed.
    Pbe2Param p2(static_cast<PBE2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)));
    if (!p2 || p2->keyfunc == nullptr || p2->encryption == nullptr)
      VEXKRY_RAISE_SSL(VEXErr::CRYPTO_ALGORITHM_PARAMS, "malformed PBES2 parameters");
    if (OBJ_obj2nid(p2->keyfunc->algorithm) == NID_id_pbkdf2) {
      Pbkdf2Param kdf(static_cast<PBKDF2PARAM*>(
          ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), p2->keyfunc->parameter)));
      if (!kdf) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_ALGORITHM_PARAMS, "malformed PBKDF2 parameters");
      iterationsOf(kdf->iter);
    } else if (fips) {
      VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "key derivation not approved in FIPS mode");
    }
    int enc = OBJ_obj2nid(p2->encryption->algorithm);
    if (fips && enc != NID_aes_128_cbc && enc != NID_aes_192_cbc && enc != NID_aes_256_cbc)
      VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "cipher not approved in FIPS mode");
    return;
  }
  if (fips)
    VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM,
                 "password-based scheme not approved in FIPS mode");
  PbeParam pbe(static_cast<PBEPARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter)));
  if (!pbe || pbe->salt == nullptr)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_ALGORITHM_PARAMS, "malformed password-based parameters");
  iterationsOf(pbe->iter);
}
}  // namespace

// Encrypts through pbes1Cipher and assembles the EncryptedPrivateKeyInfo itself. The iteration
// count must be from 1 to kMaxIterations: VEXKRY_PBKDF1 refuses 0, and decryptPrivateKeyInfo
// refuses a count above the limit.
VEXBuffer VEXKRYOpenSSLImpl::encryptPrivateKeyInfoPBES1(VEXKRYDigest digest,
                                                        const VEXBuffer& privateKeyInfo,
                                                        const VEXBuffer& password,
                                                        unsigned iterations) const {
  if (fips_)
    VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "DES encryption not approved in FIPS mode");
  int nid = digest == VEXKRYDigest::MD2   ? NID_pbeWithMD2AndDES_CBC
            : digest == VEXKRYDigest::MD5 ? NID_pbeWithMD5AndDES_CBC
            : digest == VEXKRYDigest::SHA1
                ? NID_pbeWithSHA1AndDES_CBC
                : NID_undef;
  if (nid == NID_undef) VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "no such PBES1 scheme");
  parsePrivateKeyInfo(privateKeyInfo);  // refuse what is not a key
  unsigned char salt[8];
  if (RAND_bytes_ex(ctx_->get(), salt, sizeof salt, 0) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_RANDOM, "no salt");
  // The identifier must record the same salt and count that pbes1Cipher uses below, or a reader
  // would derive a different key.
  Algor pbe(PKCS5_pbe_set_ex(nid, static_cast<int>(iterations), salt, sizeof salt, ctx_->get()));
  if (!pbe) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_ENCRYPT, "PBES1 parameters");
  VEXBuffer ct;
  // pbes1Kind cannot return null here, as each of the three identifiers chosen above has a row in
  // kPBES1.
  pbes1Cipher(*ctx_, *pbes1Kind(nid), true, password, salt, sizeof salt, iterations,
              privateKeyInfo.data(), privateKeyInfo.length(), ct);
  ct.setSensitive(false);
  Sig sig(X509_SIG_new());
  X509_ALGOR* alg = nullptr;
  ASN1_OCTET_STRING* os = nullptr;
  if (!sig) VEXKRY_RAISE_SSL(VEXErr::APPEND_FAILED, "EncryptedPrivateKeyInfo");
  // alg and os point into sig, which keeps ownership; both setters below copy their input.
  X509_SIG_getm(sig.get(), &alg, &os);
  if (X509_ALGOR_copy(alg, pbe.get()) != 1 ||
      ASN1_OCTET_STRING_set(os, ct.data(), static_cast<int>(ct.length())) != 1)
    VEXKRY_RAISE_SSL(VEXErr::APPEND_FAILED, "EncryptedPrivateKeyInfo");
  return encodeSig(sig.get());
}

VEXBuffer VEXKRYOpenSSLImpl::encryptPrivateKeyInfo(int scheme, const VEXBuffer& privateKeyInfo,
                                                   const VEXBuffer& password) const {
  if (scheme == VEXKRYPBE::MD2_DES)
    return encryptPrivateKeyInfoPBES1(VEXKRYDigest::MD2, privateKeyInfo, password,
                                      VEXKRYPBE::kPBES1Iterations);
  if (scheme != VEXKRYPBE::CURRENT && scheme != VEXKRYPBE::OLDER)
    VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM,
                 "unknown password-based scheme " + std::to_string(scheme));
  if (fips_ && scheme != VEXKRYPBE::CURRENT)
    VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "triple-DES scheme not approved in FIPS mode");
  P8 p8 = parsePrivateKeyInfo(privateKeyInfo);
  unsigned char salt[VEXKRYPBE::kSaltLength];
  if (RAND_bytes_ex(ctx_->get(), salt, sizeof salt, 0) != 1)
    VEXKRY_RAISE_SSL(VEXErr::CRYPTO_RANDOM, "no salt");
  X509_SIG* sig = nullptr;
  if (scheme == VEXKRYPBE::CURRENT) {
    Cipher aes(EVP_CIPHER_fetch(ctx_->get(), "AES-256-CBC", ctx_->propq()));
    if (!aes) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "AES-256-CBC unavailable");
    // The null IV makes OpenSSL generate a random one and store it in the parameters. The PRF is
    // named explicitly so that it does not depend on a default.
    X509_ALGOR* pbe = PKCS5_pbe2_set_iv_ex(aes.get(), static_cast<int>(VEXKRYPBE::kCurrentIterations),
                                           salt, sizeof salt, nullptr, NID_hmacWithSHA256,
                                           ctx_->get());
    if (pbe == nullptr) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_ENCRYPT, "PBES2 parameters");
    sig = PKCS8_set0_pbe_ex(passPtr(password), passLen(password), p8.get(), pbe, ctx_->get(),
                            ctx_->propq());
    // On success the set0 call makes pbe part of sig; on failure it still belongs to this method
    // and must be freed.
    if (sig == nullptr) X509_ALGOR_free(pbe);
  } else {
    // This scheme takes just the first 8 bytes of the salt buffer.
    sig = PKCS8_encrypt_ex(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, nullptr, passPtr(password),
                           passLen(password), salt, 8,
                           static_cast<int>(VEXKRYPBE::kOlderIterations), p8.get(), ctx_->get(),
                           ctx_->propq());
  }
  if (sig == nullptr) VEXKRY_RAISE_SSL(VEXErr::CRYPTO_ENCRYPT, "private key encryption failed");
  // Takes ownership before encoding, so that sig is freed even if encodeSig raises.
  Sig owned(sig);
  return encodeSig(sig);
}

VEXBuffer VEXKRYOpenSSLImpl::decryptPrivateKeyInfo(const VEXBuffer& encrypted,
                                                   const VEXBuffer& password) const {
  const unsigned char* p = encrypted.data();
  Sig sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(encrypted.length())));
  if (!sig || p != encrypted.data() + encrypted.length()) {
    ERR_clear_error();
    VEXKRY_RAISE(VEXErr::KRY_DER_DECODE, "malformed EncryptedPrivateKeyInfo");
  }
  const X509_ALGOR* alg = nullptr;
  const ASN1_OCTET_STRING* os = nullptr;
  X509_SIG_get0(sig.get(), &alg, &os);
  // Must precede both paths: the PBES1 branch relies on it for non-null parameters and salt, and
  // OpenSSL would otherwise start on an iteration count nobody had bounded.
  checkScheme(alg, fips_);

  const int nid = OBJ_obj2nid(alg->algorithm);
  if (const PBES1Kind* kind = pbes1Kind(nid)) {
    PbeParam pbe(static_cast<PBEPARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter)));
    VEXBuffer plain;
    bool ok = pbes1Cipher(*ctx_, *kind, false, password, pbe->salt->data,
                          static_cast<size_t>(pbe->salt->length),
                          static_cast<unsigned>(iterationsOf(pbe->iter)), os->data,
                          static_cast<size_t>(os->length), plain);
    if (!ok) VEXKRY_RAISE(VEXErr::KRY_BAD_PASSWORD, "wrong password");
    const unsigned char* q = plain.data();
    P8 p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &q, static_cast<long>(plain.length())));
    // A wrong key yields valid padding about once in 256 tries, so the plaintext must also parse
    // as a complete PrivateKeyInfo before the password is accepted.
    if (!p8 || q != plain.data() + plain.length())
      VEXKRY_RAISE(VEXErr::KRY_BAD_PASSWORD, "wrong password");
    return encodePrivateKeyInfo(p8.get());
  }

  // Entries left from earlier calls could make queueSaysUnsupported mistake a wrong password for a
  // missing algorithm.
  ERR_clear_error();
  PKCS8_PRIV_KEY_INFO* p8 =
      PKCS8_decrypt_ex(sig.get(), passPtr(password), passLen(password), ctx_->get(), ctx_->propq());
  if (p8 == nullptr && queueSaysUnsupported()) {
    // An old cipher (DES, RC2, RC4 ...): read it through the legacy provider.
    if (fips_ || ctx_->legacyLoaded())
      VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "password-based scheme unavailable");
    // Tried at most once: had the legacy provider been loaded already, the first attempt would
    // have had it available, and the check above raises instead.
    ctx_->ensureLegacy();
    p8 = PKCS8_decrypt_ex(sig.get(), passPtr(password), passLen(password), ctx_->get(),
                          ctx_->propq());
    if (p8 == nullptr && queueSaysUnsupported())
      VEXKRY_RAISE(VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "password-based scheme unavailable");
  }
  if (p8 == nullptr) {
    ERR_clear_error();
    VEXKRY_RAISE(VEXErr::KRY_BAD_PASSWORD, "wrong password");
  }
  P8 owned(p8);
  return encodePrivateKeyInfo(p8);
}
