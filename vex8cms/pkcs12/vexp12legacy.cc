// Old PKCS#12 MACs, passwords and PBEs.
#include "vexp12legacy.h"

#include <openssl/asn1.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>
#include <string>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexkrylegacy.h"

namespace {
constexpr const char* kSrc = "./vex8cms/src/vexp12legacy";

struct MdFree {
  void operator()(EVP_MD* m) const { EVP_MD_free(m); }
};
struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MacFree {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct PbeFree {
  void operator()(PBEPARAM* p) const { PBEPARAM_free(p); }
};
struct Pbe2Free {
  void operator()(PBE2PARAM* p) const { PBE2PARAM_free(p); }
};
struct Pbkdf2Free {
  void operator()(PBKDF2PARAM* p) const { PBKDF2PARAM_free(p); }
};

[[noreturn]] void unsupported(int line, const char* text) {
  vexp12::clearErrors();
  throw VEXKRYException(kSrc, line, VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, text);
}
[[noreturn]] void wrongPassword(int line, const char* text) {
  vexp12::clearErrors();
  throw VEXDBException(kSrc, line, VEXErr::DB_INVALID_PASSWORD, text);
}

// Steps into the next element of a DER walk: its content at p, its length
// in len. False when it is not there or not of the tag.
bool enter(const unsigned char*& p, const unsigned char* end, int wantTag, int wantClass, long& len) {
  int tag = 0, cls = 0;
  const unsigned char* q = p;
  int r = ASN1_get_object(&q, &len, &tag, &cls, end - p);
  if ((r & 0x80) != 0 || tag != wantTag || cls != wantClass || len > end - q) return false;
  p = q;
  return true;
}

// The bytes the PFX's MAC covers: the content of its authSafe, found in
// OpenSSL's DER re-encoding of the parsed PFX.
bool macedContent(const PKCS12* p12, std::string& out) {
  unsigned char* der = nullptr;
  int n = i2d_PKCS12(p12, &der);
  if (n <= 0) return false;
  struct Free {
    void operator()(unsigned char* d) const { OPENSSL_free(d); }
  };
  std::unique_ptr<unsigned char, Free> hold(der);
  const unsigned char* p = der;
  const unsigned char* end = der + n;
  long len = 0;
  if (!enter(p, end, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, len)) return false;
  if (!enter(p, end, V_ASN1_INTEGER, V_ASN1_UNIVERSAL, len)) return false;
  p += len;
  if (!enter(p, end, V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, len)) return false;
  if (!enter(p, end, V_ASN1_OBJECT, V_ASN1_UNIVERSAL, len)) return false;
  p += len;
  if (!enter(p, end, 0, V_ASN1_CONTEXT_SPECIFIC, len)) return false;
  if (!enter(p, end, V_ASN1_OCTET_STRING, V_ASN1_UNIVERSAL, len)) return false;
  out.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
  return true;
}

EVP_MD* fetchDigest(int nid) {
  const char* name = OBJ_nid2sn(nid);
  return name == nullptr ? nullptr : EVP_MD_fetch(vexp12::libraryContext(), name, nullptr);
}

// PBES1 with MD2: PBKDF1-MD2 gives 16 bytes, the DES or RC2 key (8 bytes)
// and the IV (8 bytes).
bool pbes1Md2(const X509_ALGOR* alg, int nid, const vexp12::Password& pw, VEXBuffer& key, VEXBuffer& iv,
              std::unique_ptr<EVP_CIPHER, CipherFree>& cipher, bool& rc2) {
  std::unique_ptr<PBEPARAM, PbeFree> pbe(
      static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), alg->parameter)));
  if (!pbe || pbe->salt == nullptr) wrongPassword(__LINE__, "PBES1 parameters do not decode");
  long iter = pbe->iter != nullptr ? ASN1_INTEGER_get(pbe->iter) : 1;
  if (iter < 1 || iter > vexp12::kMaxIterations) wrongPassword(__LINE__, "PBES1 iteration count out of range");
  VEXBuffer dk = VEXKRY_PBKDF1(VEXKRYPBKDF1Digest::MD2, pw.data, static_cast<size_t>(pw.length),
                               pbe->salt->data, static_cast<size_t>(pbe->salt->length),
                               static_cast<unsigned>(iter), 16);
  key = VEXBuffer(dk.data(), 8, true);
  iv = VEXBuffer(dk.data() + 8, 8, true);
  rc2 = nid == NID_pbeWithMD2AndRC2_CBC;
  cipher.reset(EVP_CIPHER_fetch(vexp12::libraryContext(), rc2 ? "RC2-CBC" : "DES-CBC", nullptr));
  return true;
}

bool isSha3Prf(int nid) {
  return nid == NID_hmac_sha3_224 || nid == NID_hmac_sha3_256 || nid == NID_hmac_sha3_384 ||
         nid == NID_hmac_sha3_512;
}

const char* sha3Of(int prf) {
  switch (prf) {
    case NID_hmac_sha3_224:
      return "SHA3-224";
    case NID_hmac_sha3_256:
      return "SHA3-256";
    case NID_hmac_sha3_384:
      return "SHA3-384";
    default:
      return "SHA3-512";
  }
}

// PBES2 with PBKDF2 on an HMAC-SHA-3 PRF; false for any other PBES2.
bool pbes2Sha3(const X509_ALGOR* alg, const vexp12::Password& pw, VEXBuffer& key, VEXBuffer& iv,
               std::unique_ptr<EVP_CIPHER, CipherFree>& cipher) {
  std::unique_ptr<PBE2PARAM, Pbe2Free> pbe2(
      static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter)));
  if (!pbe2 || pbe2->keyfunc == nullptr || pbe2->encryption == nullptr ||
      OBJ_obj2nid(pbe2->keyfunc->algorithm) != NID_id_pbkdf2)
    return false;
  std::unique_ptr<PBKDF2PARAM, Pbkdf2Free> kdf(static_cast<PBKDF2PARAM*>(
      ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)));
  if (!kdf || kdf->prf == nullptr || !isSha3Prf(OBJ_obj2nid(kdf->prf->algorithm))) return false;
  if (kdf->salt == nullptr || kdf->salt->type != V_ASN1_OCTET_STRING)
    wrongPassword(__LINE__, "PBKDF2 salt is not an octet string");
  long iter = ASN1_INTEGER_get(kdf->iter);
  if (iter < 1 || iter > vexp12::kMaxIterations) wrongPassword(__LINE__, "PBKDF2 iteration count out of range");
  const char* cipherName = OBJ_nid2sn(OBJ_obj2nid(pbe2->encryption->algorithm));
  cipher.reset(cipherName != nullptr ? EVP_CIPHER_fetch(vexp12::libraryContext(), cipherName, nullptr) : nullptr);
  if (!cipher) unsupported(__LINE__, "PBES2 cipher not available");
  int keyLength = EVP_CIPHER_get_key_length(cipher.get());
  if (kdf->keylength != nullptr && ASN1_INTEGER_get(kdf->keylength) != keyLength)
    unsupported(__LINE__, "PBES2 key length of another cipher");
  int ivLength = EVP_CIPHER_get_iv_length(cipher.get());
  iv = VEXBuffer(static_cast<size_t>(ivLength), true);
  if (ivLength > 0 && (pbe2->encryption->parameter == nullptr ||
                       ASN1_TYPE_get_octetstring(pbe2->encryption->parameter, iv.data(), ivLength) != ivLength))
    wrongPassword(__LINE__, "PBES2 IV does not decode");
  std::unique_ptr<EVP_MD, MdFree> md(
      EVP_MD_fetch(vexp12::libraryContext(), sha3Of(OBJ_obj2nid(kdf->prf->algorithm)), nullptr));
  if (!md) unsupported(__LINE__, "SHA-3 not available");
  key = VEXBuffer(static_cast<size_t>(keyLength), true);
  const ASN1_OCTET_STRING* salt = kdf->salt->value.octet_string;
  if (PKCS5_PBKDF2_HMAC(pw.data, pw.length, salt->data, salt->length, static_cast<int>(iter), md.get(), keyLength,
                        key.data()) != 1)
    unsupported(__LINE__, "PBKDF2 with SHA-3 failed");
  return true;
}
}  // namespace

bool vexp12legacy::verifyMac(const PKCS12* p12, const vexp12::Password& password) {
  const ASN1_OCTET_STRING* mac = nullptr;
  const X509_ALGOR* macAlg = nullptr;
  const ASN1_OCTET_STRING* salt = nullptr;
  const ASN1_INTEGER* iterations = nullptr;
  PKCS12_get0_mac(&mac, &macAlg, &salt, &iterations, p12);
  if (mac == nullptr || macAlg == nullptr || salt == nullptr) return false;
  const ASN1_OBJECT* obj = nullptr;
  X509_ALGOR_get0(&obj, nullptr, nullptr, macAlg);
  std::unique_ptr<EVP_MD, MdFree> md(fetchDigest(OBJ_obj2nid(obj)));
  if (!md) unsupported(__LINE__, "MAC digest not available");
  long iter = iterations != nullptr ? ASN1_INTEGER_get(iterations) : 1;
  std::string content;
  if (iter < 1 || iter > vexp12::kMaxIterations || !macedContent(p12, content)) return false;
  int mdLength = EVP_MD_get_size(md.get());
  if (mdLength <= 0) return false;
  VEXBuffer key(static_cast<size_t>(mdLength), true);
  if (PKCS12_key_gen_utf8_ex(password.data, password.length, salt->data, salt->length, PKCS12_MAC_ID,
                             static_cast<int>(iter), mdLength, key.data(), md.get(), vexp12::libraryContext(),
                             nullptr) != 1)
    return false;
  std::unique_ptr<EVP_MAC, MacFree> hmac(EVP_MAC_fetch(vexp12::libraryContext(), "HMAC", nullptr));
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(hmac ? EVP_MAC_CTX_new(hmac.get()) : nullptr);
  if (!ctx) unsupported(__LINE__, "HMAC not available");
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST,
                                                         const_cast<char*>(EVP_MD_get0_name(md.get())), 0),
                         OSSL_PARAM_construct_end()};
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t outLength = 0;
  if (EVP_MAC_init(ctx.get(), key.data(), key.length(), params) != 1 ||
      EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(content.data()), content.size()) != 1 ||
      EVP_MAC_final(ctx.get(), out, &outLength, sizeof out) != 1)
    unsupported(__LINE__, "HMAC failed");
  bool ok = static_cast<int>(outLength) == mac->length && CRYPTO_memcmp(out, mac->data, outLength) == 0;
  vexp12::clearErrors();
  return ok;
}

VEXBuffer vexp12legacy::openssl10Password(const VEXBuffer& utf8Password) {
  bool ascii = true;
  for (size_t i = 0; i < utf8Password.length(); ++i) ascii = ascii && utf8Password[i] < 0x80;
  if (ascii) return VEXBuffer(size_t{0}, true);
  VEXBuffer out(size_t{0}, true);
  out.reserve(utf8Password.length() * 2);
  for (size_t i = 0; i < utf8Password.length(); ++i) {
    uint8_t b = utf8Password[i];
    if (b < 0x80) {
      out.append(b);
    } else {
      out.append(static_cast<uint8_t>(0xC0 | (b >> 6)));
      out.append(static_cast<uint8_t>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

bool vexp12legacy::decrypt(const X509_ALGOR* algorithm, const vexp12::Password& password, const unsigned char* in,
                           size_t inLength, VEXBuffer& out) {
  if (algorithm == nullptr || inLength > static_cast<size_t>(INT_MAX)) return false;
  int nid = OBJ_obj2nid(algorithm->algorithm);
  VEXBuffer key(size_t{0}, true), iv(size_t{0}, true);
  std::unique_ptr<EVP_CIPHER, CipherFree> cipher;
  bool rc2 = false;
  if (nid == NID_pbeWithMD2AndDES_CBC || nid == NID_pbeWithMD2AndRC2_CBC) {
    pbes1Md2(algorithm, nid, password, key, iv, cipher, rc2);
  } else if (nid != NID_pbes2 || !pbes2Sha3(algorithm, password, key, iv, cipher)) {
    return false;
  }
  if (!cipher) unsupported(__LINE__, "PBE cipher not available (legacy provider)");
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, nullptr) != 1)
    unsupported(__LINE__, "PBE cipher does not start");
  if (rc2) {
    // pbeWithMD2AndRC2-CBC: a 64-bit key with 64 effective bits.
    if (EVP_CIPHER_CTX_set_key_length(ctx.get(), 8) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_SET_RC2_KEY_BITS, 64, nullptr) != 1)
      unsupported(__LINE__, "RC2 key size");
  }
  if (EVP_DecryptInit_ex2(ctx.get(), nullptr, key.data(), iv.data(), nullptr) != 1)
    unsupported(__LINE__, "PBE cipher does not take its key");
  VEXBuffer plain(inLength + static_cast<size_t>(EVP_CIPHER_get_block_size(cipher.get())), true);
  int n = 0, tail = 0;
  if (EVP_DecryptUpdate(ctx.get(), plain.data(), &n, in, static_cast<int>(inLength)) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), plain.data() + n, &tail) != 1)
    wrongPassword(__LINE__, "does not decrypt with the password");
  plain.resize(static_cast<size_t>(n + tail));
  out = std::move(plain);
  out.setSensitive(true);
  vexp12::clearErrors();
  return true;
}
