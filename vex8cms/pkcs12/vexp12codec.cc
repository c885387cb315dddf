/*
 * Turns PKCS#12 bytes into bag records and records back into bytes. Decoding parses the PFX,
 * checks its version, verifies the MAC if there is one, then opens the safes in file order and
 * sorts their bags by kind. The MAC has to come first: it settles which form of the password opens
 * the safes, and how later damage is reported. Encoding puts the bags on two stacks, packs one
 * into an encrypted safe and the other into a plain one, and makes the MAC last. Failures go
 * through one helper that clears the OpenSSL error queue and throws.
 */
#include "vexp12codec.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexp12crypto.h"
#include "vexp12legacy.h"
#include "vexp12pbmac1.h"
#include "vexp12text.h"

namespace {
constexpr const char* kSrc = "./vex8cms/src/vexp12codec";
// Safe contents bags may nest; deeper than this is refused.
constexpr int kMaxNesting = 16;

using vexp12::clearErrors;
using vexp12::Password;

// The deleters below let unique_ptr own OpenSSL objects, so that a throw between two steps
// releases what was made so far.
struct P12Free {
  void operator()(PKCS12* p) const { PKCS12_free(p); }
};
struct P7StackFree {
  void operator()(STACK_OF(PKCS7) * s) const { sk_PKCS7_pop_free(s, PKCS7_free); }
};
struct BagStackFree {
  void operator()(STACK_OF(PKCS12_SAFEBAG) * s) const { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
};
struct BagFree {
  void operator()(PKCS12_SAFEBAG* b) const { PKCS12_SAFEBAG_free(b); }
};
struct SigFree {
  void operator()(X509_SIG* s) const { X509_SIG_free(s); }
};
struct IntegerFree {
  void operator()(ASN1_INTEGER* i) const { ASN1_INTEGER_free(i); }
};
using BagStack = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagStackFree>;

// The queue is emptied first, so that no stale entry is taken for the cause of a later failure.
// The code picks the class: the three listed here give VEXKRYException, every other one
// VEXDBException.
[[noreturn]] void fail(int line, long code, const char* text) {
  clearErrors();
  if (code == VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM || code == VEXErr::CRYPTO_ENCRYPT ||
      code == VEXErr::CRYPTO_ALGORITHM)
    throw VEXKRYException(kSrc, line, code, text);
  throw VEXDBException(kSrc, line, code, text);
}

// Drains the whole queue and tells whether any entry in it means an algorithm that is not
// available. It can be asked once per failure, and old entries must be cleared before the attempt
// or they would count too.
bool unsupportedFailure() {
  unsigned long e;
  bool unsupported = false;
  while ((e = ERR_get_error()) != 0) {
    int lib = ERR_GET_LIB(e), reason = ERR_GET_REASON(e);
    // EVP and PKCS12 reason numbers have their meaning only within their own library, hence the
    // tests of lib.
    if (reason == ERR_R_UNSUPPORTED ||
        (lib == ERR_LIB_EVP &&
         (reason == EVP_R_UNSUPPORTED_CIPHER || reason == EVP_R_UNSUPPORTED_ALGORITHM ||
          reason == EVP_R_UNKNOWN_CIPHER || reason == EVP_R_UNSUPPORTED_PRF ||
          reason == EVP_R_UNSUPPORTED_KEY_DERIVATION_FUNCTION ||
          reason == EVP_R_UNKNOWN_PBE_ALGORITHM)) ||
        (lib == ERR_LIB_PKCS12 && reason == PKCS12_R_UNKNOWN_DIGEST_ALGORITHM))
      unsupported = true;
  }
  return unsupported;
}

// Encodes in two passes: the first call, without output, returns the length, the second writes
// into a buffer of that size. The encoder advances the pointer it is given, so it gets the copy q.
template <class T, int (*I2D)(const T*, unsigned char**)>
VEXBuffer encodeTo(const T* obj, bool sensitive) {
  int n = I2D(obj, nullptr);
  if (n <= 0) fail(__LINE__, VEXErr::DB_CORRUPT, "bag content cannot be encoded");
  VEXBuffer out(static_cast<size_t>(n), sensitive);
  unsigned char* q = out.data();
  I2D(obj, &q);
  return out;
}

// An attribute of an unexpected ASN.1 type counts as absent and not as damage, so the bag is still
// listed. Attributes other than these two stay only with bags that keepOther stores whole.
VEXP12BagAttributes attributesOf(const PKCS12_SAFEBAG* bag) {
  VEXP12BagAttributes a;
  const ASN1_TYPE* name = PKCS12_SAFEBAG_get0_attr(bag, NID_friendlyName);
  if (name != nullptr && name->type == V_ASN1_BMPSTRING && name->value.bmpstring != nullptr)
    a.friendlyName = vexp12::bmpToUtf8(ASN1_STRING_get0_data(name->value.bmpstring),
                                       static_cast<size_t>(ASN1_STRING_length(name->value.bmpstring)));
  const ASN1_TYPE* id = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
  if (id != nullptr && id->type == V_ASN1_OCTET_STRING && id->value.octet_string != nullptr)
    a.localKeyId = VEXBuffer(ASN1_STRING_get0_data(id->value.octet_string),
                             static_cast<size_t>(ASN1_STRING_length(id->value.octet_string)));
  clearErrors();
  return a;
}

// The certificate's DER exactly as the bag holds it. Decoding it as an X509
// object would cost a public-key decode per certificate and could re-encode
// it; the bag is re-encoded instead (cheap) and its certValue octets taken:
// SafeBag { bagId, [0] CertBag { certId, [0] OCTET STRING }, attributes }.
VEXBuffer certificateOctets(const PKCS12_SAFEBAG* bag) {
  // With der null the encoder allocates the output itself. It has to go back through OPENSSL_free,
  // which hold does even when enter throws.
  unsigned char* der = nullptr;
  int n = i2d_PKCS12_SAFEBAG(bag, &der);
  if (n <= 0) fail(__LINE__, VEXErr::DB_CORRUPT, "certificate bag cannot be encoded");
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> hold(der, [](unsigned char* d) { OPENSSL_free(d); });
  const unsigned char* p = der;
  const unsigned char* end = der + n;
  // Reads one header at p and moves p to the first content octet, so successive calls descend
  // level by level. To step over an element, as with the two OIDs, the caller adds the returned
  // length to p.
  auto enter = [&](int wantTag, int wantClass, bool constructed) -> long {
    long len = 0;
    int tag = 0, cls = 0;
    int r = ASN1_get_object(&p, &len, &tag, &cls, end - p);
    // 0x80 marks an unreadable header. 0x21 is a constructed element of indefinite length, whose
    // len of 0 would be useless for skipping or copying.
    if ((r & 0x80) != 0 || r == 0x21 || tag != wantTag || cls != wantClass ||
        ((r & V_ASN1_CONSTRUCTED) != 0) != constructed || len > end - p)
      fail(__LINE__, VEXErr::DB_CORRUPT, "certificate bag is not shaped as one");
    return len;
  };
  enter(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, true);
  p += enter(V_ASN1_OBJECT, V_ASN1_UNIVERSAL, false);
  enter(0, V_ASN1_CONTEXT_SPECIFIC, true);
  enter(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, true);
  p += enter(V_ASN1_OBJECT, V_ASN1_UNIVERSAL, false);
  enter(0, V_ASN1_CONTEXT_SPECIFIC, true);
  // For a certificate of 900 bytes the header is 04 82 03 84: enter returns 900 and leaves p on
  // the certificate's first octet. The bag attributes that follow stay outside the copied range.
  long len = enter(V_ASN1_OCTET_STRING, V_ASN1_UNIVERSAL, false);
  if (len <= 0) fail(__LINE__, VEXErr::DB_CORRUPT, "empty certificate bag");
  return VEXBuffer(p, static_cast<size_t>(len));
}

// A certificate bag around DER bytes, without decoding them: the bytes travel
// as an ASN.1 ANY, which encodes to exactly themselves.
PKCS12_SAFEBAG* certificateBag(const VEXBuffer& der) {
  // The string receives the complete DER, header included, because an ANY of sequence type is
  // written out as it stands. Failure is returned as null; a bag belongs to the caller.
  ASN1_TYPE* any = ASN1_TYPE_new();
  ASN1_STRING* seq = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
  if (any == nullptr || seq == nullptr ||
      ASN1_STRING_set(seq, der.data(), static_cast<int>(der.length())) != 1) {
    ASN1_TYPE_free(any);
    ASN1_STRING_free(seq);
    return nullptr;
  }
  // From here any owns seq, so freeing any releases both.
  ASN1_TYPE_set(any, V_ASN1_SEQUENCE, seq);
  PKCS12_SAFEBAG* bag =
      PKCS12_item_pack_safebag(any, ASN1_ITEM_rptr(ASN1_ANY), NID_x509Certificate, NID_certBag);
  ASN1_TYPE_free(any);
  return bag;
}

void keepOther(const PKCS12_SAFEBAG* bag, VEXP12Contents& out) {
  out.others.push_back({encodeTo<PKCS12_SAFEBAG, i2d_PKCS12_SAFEBAG>(bag, false)});
}

// The undefined NID is tested first: with it no type matches, and all secret bags end up among the
// others.
bool isRequestType(const ASN1_OBJECT* type) {
  int nid = vexp12::requestSecretTypeNid();
  return type != nullptr && nid != NID_undef && OBJ_cmp(type, OBJ_nid2obj(nid)) == 0;
}

// Calls itself for nested safe contents and adds their bags to the same lists, so the nesting is
// not kept and a rewritten file is flat.
void collect(const STACK_OF(PKCS12_SAFEBAG) * bags, VEXP12Contents& out, int depth) {
  // The bags of a safe have depth 0, so 16 nested levels pass and the 17th is refused. This bounds
  // the recursion whatever the file holds.
  if (depth > kMaxNesting) fail(__LINE__, VEXErr::DB_CORRUPT, "safe contents nested too deep");
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_keyBag: {
        const PKCS8_PRIV_KEY_INFO* p8 = PKCS12_SAFEBAG_get0_p8inf(bag);
        if (p8 == nullptr) fail(__LINE__, VEXErr::DB_CORRUPT, "key bag without key");
        VEXP12KeyBag k;
        k.privateKeyInfo = encodeTo<PKCS8_PRIV_KEY_INFO, i2d_PKCS8_PRIV_KEY_INFO>(p8, true);
        k.attributes = attributesOf(bag);
        out.keys.push_back(std::move(k));
        break;
      }
      case NID_pkcs8ShroudedKeyBag: {
        const X509_SIG* sig = PKCS12_SAFEBAG_get0_pkcs8(bag);
        if (sig == nullptr) fail(__LINE__, VEXErr::DB_CORRUPT, "shrouded key bag without key");
        VEXP12ShroudedKeyBag k;
        // The key stays encrypted: decoding a file does not show whether the password opens its
        // shrouded keys.
        k.encryptedPrivateKeyInfo = encodeTo<X509_SIG, i2d_X509_SIG>(sig, false);
        k.attributes = attributesOf(bag);
        out.shroudedKeys.push_back(std::move(k));
        break;
      }
      case NID_certBag: {
        if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) {
          keepOther(bag, out);
          break;
        }
        VEXP12CertBag c;
        c.certificate = certificateOctets(bag);
        c.attributes = attributesOf(bag);
        out.certificates.push_back(std::move(c));
        break;
      }
      case NID_secretBag: {
        const ASN1_TYPE* value = PKCS12_SAFEBAG_get0_bag_obj(bag);
        // A request needs both this library's secret type and an octet string value. A bag that
        // lacks either is kept whole, not refused.
        if (!isRequestType(PKCS12_SAFEBAG_get0_bag_type(bag)) || value == nullptr ||
            value->type != V_ASN1_OCTET_STRING || value->value.octet_string == nullptr) {
          keepOther(bag, out);
          break;
        }
        VEXP12RequestBag r;
        r.certificationRequest = VEXBuffer(ASN1_STRING_get0_data(value->value.octet_string),
                                           static_cast<size_t>(ASN1_STRING_length(value->value.octet_string)));
        r.attributes = attributesOf(bag);
        out.requests.push_back(std::move(r));
        break;
      }
      case NID_safeContentsBag: {
        const STACK_OF(PKCS12_SAFEBAG)* inner = PKCS12_SAFEBAG_get0_safes(bag);
        if (inner != nullptr) collect(inner, out, depth + 1);
        break;
      }
      default:
        keepOther(bag, out);
        break;
    }
  }
}

// Does the MAC verify with the password? OpenSSL's check first; a digest it
// cannot fetch (MD4 lives in the legacy provider, loaded only into the
// engine's library context) is checked in that context.
bool macVerifies(PKCS12* p12, const Password& pw) {
  // Cleared so that unsupportedFailure judges these attempts only.
  ERR_clear_error();
  if (PKCS12_verify_mac(p12, pw.data, pw.length) == 1) return true;
  // A file written with no password at all has its MAC keyed by an absent
  // password rather than an empty one.
  if (pw.length == 0 && PKCS12_verify_mac(p12, nullptr, 0) == 1) return true;
  // A plain mismatch ends here. Only when an algorithm was not available does the check in the
  // engine's context follow.
  if (!unsupportedFailure()) return false;
  return vexp12legacy::verifyMac(p12, pw);
}

// Returns normally when the MAC matches or when there is none. In the second case a wrong password
// can show only later, when an encrypted safe does not open.
void verifyMac(PKCS12* p12, const uint8_t* data, size_t length, const VEXBuffer& password,
               VEXP12Codec::Decoded& result) {
  result.hasMac = PKCS12_mac_present(p12) != 0;
  if (!result.hasMac) return;
  const X509_ALGOR* macAlg = nullptr;
  const ASN1_INTEGER* iter = nullptr;
  PKCS12_get0_mac(nullptr, &macAlg, nullptr, &iter, p12);
  // PBMAC1 is checked by its own routine on the raw file bytes, and the older password form below
  // is not tried for it.
  if (macAlg != nullptr && OBJ_obj2nid(macAlg->algorithm) == NID_pbmac1) {
    result.scheme = VEXP12Scheme::FIPS;
    if (!vexp12::verifyPbmac1(data, length, Password(password)))
      fail(__LINE__, VEXErr::DB_INVALID_PASSWORD, "PBMAC1 does not verify with the password");
    return;
  }
  // An absent count means 1, the default. The range is tested before any key is derived, so a huge
  // count fails at once instead of costing time; one too large for a long reads as -1 and fails
  // too.
  long n = iter != nullptr ? ASN1_INTEGER_get(iter) : 1;
  if (n < 1 || n > vexp12::kMaxIterations)
    fail(__LINE__, VEXErr::DB_INVALID_FILE_TYPE, "MAC iteration count out of range");
  if (macVerifies(p12, Password(password))) return;
  // OpenSSL 1.0.x turned each byte of a UTF-8 password into one BMPString
  // character; its files open with that form, as current OpenSSL tries it.
  VEXBuffer old = vexp12legacy::openssl10Password(password);
  if (!old.empty() && macVerifies(p12, Password(old))) {
    // Kept for the caller, because the safes of such a file are opened with this form as well.
    result.password = std::move(old);
    return;
  }
  fail(__LINE__, VEXErr::DB_INVALID_PASSWORD, "MAC does not verify with the password");
}

// Returns the bags of one safe, owned by the caller and never null, since every failure throws.
// OpenSSL's routine is tried first, vexp12legacy::decrypt last.
STACK_OF(PKCS12_SAFEBAG) * openEncrypted(const PKCS7* p7, const VEXBuffer& password, bool hasMac) {
  if (p7->d.encrypted == nullptr || p7->d.encrypted->enc_data == nullptr ||
      p7->d.encrypted->enc_data->algorithm == nullptr ||
      p7->d.encrypted->enc_data->enc_data == nullptr)
    fail(__LINE__, hasMac ? VEXErr::DB_CORRUPT : VEXErr::DB_INVALID_FILE_TYPE,
         "encrypted safe without content");
  const X509_ALGOR* alg = p7->d.encrypted->enc_data->algorithm;
  long iter = vexp12::pbeIterations(alg);
  if (iter > vexp12::kMaxIterations)
    fail(__LINE__, VEXErr::DB_INVALID_FILE_TYPE, "PBE iteration count out of range");
  Password pw(password);
  ERR_clear_error();
  // The argument 1 after the ciphertext makes OpenSSL wipe the decrypted bytes once they are
  // decoded; a safe may hold plain keys.
  auto* bags = reinterpret_cast<STACK_OF(PKCS12_SAFEBAG)*>(PKCS12_item_decrypt_d2i_ex(
      alg, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), pw.data, pw.length, p7->d.encrypted->enc_data->enc_data,
      1, vexp12::libraryContext(), nullptr));
  // In the PKCS#12 key derivation an empty password is two zero octets and an absent one is none,
  // so they give different keys. Files written either way should open.
  if (bags == nullptr && pw.length == 0) {
    ERR_clear_error();
    bags = reinterpret_cast<STACK_OF(PKCS12_SAFEBAG)*>(PKCS12_item_decrypt_d2i_ex(
        alg, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), nullptr, 0, p7->d.encrypted->enc_data->enc_data, 1,
        vexp12::libraryContext(), nullptr));
  }
  if (bags == nullptr) {
    // Read before the next attempt, so that only errors of OpenSSL's own routine decide.
    bool unsupported = unsupportedFailure();
    // The PBEs OpenSSL's table lacks (PBES1 with MD2, PBES2 on SHA-3).
    VEXBuffer plain;
    const ASN1_OCTET_STRING* in = p7->d.encrypted->enc_data->enc_data;
    if (vexp12legacy::decrypt(alg, pw, in->data, static_cast<size_t>(in->length), plain)) {
      const unsigned char* q = plain.data();
      bags = reinterpret_cast<STACK_OF(PKCS12_SAFEBAG)*>(
          ASN1_item_d2i(nullptr, &q, static_cast<long>(plain.length()), ASN1_ITEM_rptr(PKCS12_SAFEBAGS)));
      // Leftover bytes count as failure. A wrong key could yield 48 bytes that begin with 30 00:
      // they parse as an empty list after 2 bytes, and the other 46 give it away.
      if (bags != nullptr && q != plain.data() + plain.length()) {
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
        bags = nullptr;
      }
      if (bags == nullptr) fail(__LINE__, VEXErr::DB_INVALID_PASSWORD, "encrypted safe does not open with the password");
      clearErrors();
      return bags;
    }
    // Reported apart from a wrong password, since trying another password would not help.
    if (unsupported)
      fail(__LINE__, VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "safe encryption algorithm not available");
    fail(__LINE__, VEXErr::DB_INVALID_PASSWORD, "encrypted safe does not open with the password");
  }
  return bags;
}

// Adds friendly name and local key identifier to a new bag.
void addAttributes(PKCS12_SAFEBAG* bag, const VEXP12BagAttributes& a) {
  if (a.friendlyName) {
    std::optional<std::string> bmp = vexp12::utf8ToBmp(*a.friendlyName);
    if (!bmp) fail(__LINE__, VEXErr::INVALID_ARGUMENT, "friendly name is not UTF-8");
    // The size is in octets, not characters: "Ab" is 00 41 00 62, so 4 is passed.
    if (PKCS12_add_friendlyname_uni(bag, reinterpret_cast<const unsigned char*>(bmp->data()),
                                    static_cast<int>(bmp->size())) != 1)
      fail(__LINE__, VEXErr::DB_WRITE, "friendly name not added");
  }
  if (a.localKeyId &&
      PKCS12_add_localkeyid(bag, const_cast<unsigned char*>(a.localKeyId->data()),
                            static_cast<int>(a.localKeyId->length())) != 1)
    fail(__LINE__, VEXErr::DB_WRITE, "local key identifier not added");
}

// Takes ownership in every case: the bag goes onto the stack or is freed before the throw, which
// is why callers pass bag.release(). A null bag is refused here, so a caller may pass on a failed
// decode untested.
void push(STACK_OF(PKCS12_SAFEBAG) * stack, PKCS12_SAFEBAG* bag) {
  if (bag == nullptr) fail(__LINE__, VEXErr::DB_WRITE, "bag not made");
  if (sk_PKCS12_SAFEBAG_push(stack, bag) <= 0) {
    PKCS12_SAFEBAG_free(bag);
    fail(__LINE__, VEXErr::APPEND_FAILED, "bag not appended");
  }
}

// The version of a PFX that d2i_PKCS12 accepted: the INTEGER that opens its
// outer SEQUENCE (OpenSSL's parser takes any value there). -1 when it cannot
// be read or does not fit.
long pfxVersion(const uint8_t* data, size_t length) {
  const unsigned char* p = data;
  long len = 0;
  int tag = 0, cls = 0;
  int r = ASN1_get_object(&p, &len, &tag, &cls, static_cast<long>(length));
  if ((r & 0x80) != 0 || tag != V_ASN1_SEQUENCE || cls != V_ASN1_UNIVERSAL) return -1;
  // The header gives no length here, so the rest of the data is the bound: after 30 80 in a file
  // of 1000 bytes, 998 remain.
  if (r == 0x21) len = static_cast<long>(length) - (p - data);  // indefinite length
  std::unique_ptr<ASN1_INTEGER, IntegerFree> version(d2i_ASN1_INTEGER(nullptr, &p, len));
  long n = version ? ASN1_INTEGER_get(version.get()) : -1;
  clearErrors();
  return n;
}
}  // namespace

bool VEXP12Codec::isPfx(const uint8_t* data, size_t length) {
  // The limit keeps the cast valid where long has 32 bits.
  if (data == nullptr || length == 0 || length > 0x7FFFFFFF) return false;
  const unsigned char* p = data;
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(length));
  // The PFX must end where the data ends. The version is not looked at, so decode can still refuse
  // a file that passes here.
  bool ok = p12 != nullptr && p == data + length;
  PKCS12_free(p12);
  clearErrors();
  return ok;
}

VEXP12Codec::Decoded VEXP12Codec::decode(const uint8_t* data, size_t length,
                                         const VEXBuffer& password) {
  if (data == nullptr || length == 0 || length > 0x7FFFFFFF)
    fail(__LINE__, VEXErr::DB_INVALID_FILE_TYPE, "no PKCS#12 data");
  vexp12::libraryContext();  // the request secret type must be known before parsing
  const unsigned char* p = data;
  std::unique_ptr<PKCS12, P12Free> p12(d2i_PKCS12(nullptr, &p, static_cast<long>(length)));
  if (!p12 || p != data + length)
    fail(__LINE__, VEXErr::DB_INVALID_FILE_TYPE, "not a PKCS#12 PFX");
  // Version 3 is the only PFX there is; any other number is a file of
  // another kind or a damaged one, whatever its MAC says.
  if (pfxVersion(data, length) != 3) fail(__LINE__, VEXErr::DB_INVALID_FILE_TYPE, "PFX version is not 3");
  Decoded result;
  verifyMac(p12.get(), data, length, password, result);
  const VEXBuffer& effective = result.password.empty() ? password : result.password;
  // After a MAC that verified, unreadable content is damage. Without a MAC nothing vouches for the
  // bytes, and they are reported as a wrong file type.
  const long damaged = result.hasMac ? VEXErr::DB_CORRUPT : VEXErr::DB_INVALID_FILE_TYPE;

  std::unique_ptr<STACK_OF(PKCS7), P7StackFree> safes(PKCS12_unpack_authsafes(p12.get()));
  if (!safes) fail(__LINE__, damaged, "authenticated safe cannot be read");
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    const PKCS7* p7 = sk_PKCS7_value(safes.get(), i);
    BagStack bags;
    switch (OBJ_obj2nid(p7->type)) {
      case NID_pkcs7_data:
        if (p7->d.data == nullptr) fail(__LINE__, damaged, "data safe without content");
        bags.reset(PKCS12_unpack_p7data(const_cast<PKCS7*>(p7)));
        if (!bags) fail(__LINE__, damaged, "data safe cannot be read");
        break;
      case NID_pkcs7_encrypted:
        bags.reset(openEncrypted(p7, effective, result.hasMac));
        break;
      default:
        // Public-key privacy mode (enveloped safes) needs a private key this
        // store does not have.
        fail(__LINE__, VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM, "safe of an unsupported kind");
    }
    // Depth starts again at 0 for each safe, while all safes share one set of records.
    collect(bags.get(), result.contents, 0);
  }
  clearErrors();
  return result;
}

VEXBuffer VEXP12Codec::encode(const VEXP12Contents& contents, const VEXBuffer& password,
                              int scheme) {
  OSSL_LIB_CTX* ctx = vexp12::libraryContext();
  Password pw(password);
  BagStack certBags(sk_PKCS12_SAFEBAG_new_null());
  BagStack keyBags(sk_PKCS12_SAFEBAG_new_null());
  std::unique_ptr<STACK_OF(PKCS7), P7StackFree> safes(sk_PKCS7_new_null());
  if (!certBags || !keyBags || !safes) fail(__LINE__, VEXErr::APPEND_FAILED, "no memory");

  for (const VEXP12CertBag& c : contents.certificates) {
    // 0x30 is the DER tag of a SEQUENCE. This catches an empty or plainly wrong buffer, because
    // certificateBag wraps the bytes without decoding them.
    if (c.certificate.empty() || c.certificate[0] != 0x30)
      fail(__LINE__, VEXErr::INVALID_ARGUMENT, "certificate bag without a certificate");
    std::unique_ptr<PKCS12_SAFEBAG, BagFree> bag(certificateBag(c.certificate));
    if (!bag) fail(__LINE__, VEXErr::DB_WRITE, "certificate bag not made");
    addAttributes(bag.get(), c.attributes);
    push(certBags.get(), bag.release());
  }
  for (const VEXP12RequestBag& r : contents.requests) {
    std::unique_ptr<PKCS12_SAFEBAG, BagFree> bag(PKCS12_SAFEBAG_create_secret(
        vexp12::requestSecretTypeNid(), V_ASN1_OCTET_STRING, r.certificationRequest.data(),
        static_cast<int>(r.certificationRequest.length())));
    if (!bag) fail(__LINE__, VEXErr::DB_WRITE, "request bag not made");
    addAttributes(bag.get(), r.attributes);
    push(certBags.get(), bag.release());
  }
  for (const VEXP12OtherBag& o : contents.others) {
    // No attributes are added, as the stored SafeBag contains its own.
    const unsigned char* p = o.safeBag.data();
    PKCS12_SAFEBAG* bag = d2i_PKCS12_SAFEBAG(nullptr, &p, static_cast<long>(o.safeBag.length()));
    push(certBags.get(), bag);
  }
  auto addShrouded = [&](const VEXBuffer& epki, const VEXP12BagAttributes& a) {
    const unsigned char* p = epki.data();
    std::unique_ptr<X509_SIG, SigFree> sig(d2i_X509_SIG(nullptr, &p, static_cast<long>(epki.length())));
    if (!sig) fail(__LINE__, VEXErr::INVALID_ARGUMENT, "not an EncryptedPrivateKeyInfo");
    std::unique_ptr<PKCS12_SAFEBAG, BagFree> bag(PKCS12_SAFEBAG_create0_pkcs8(sig.get()));
    if (!bag) fail(__LINE__, VEXErr::DB_WRITE, "shrouded key bag not made");
    // The bag has adopted sig, so the pointer must let go before anything can throw, or both would
    // free it. If the bag was not made, sig still owns the structure.
    sig.release();
    addAttributes(bag.get(), a);
    push(keyBags.get(), bag.release());
  };
  for (const VEXP12ShroudedKeyBag& k : contents.shroudedKeys)
    addShrouded(k.encryptedPrivateKeyInfo, k.attributes);
  // Once the new file is read back, these keys are found among the shrouded ones, after those that
  // were shrouded before.
  for (const VEXP12KeyBag& k : contents.keys)
    addShrouded(vexp12::encryptPrivateKeyInfo(k.privateKeyInfo, pw), k.attributes);

  // An empty stack gives no safe at all rather than an empty one.
  if (sk_PKCS12_SAFEBAG_num(certBags.get()) > 0) {
    // Naming a cipher instead of a PBE algorithm selects PBES2, and the null salt makes OpenSSL
    // draw a random one.
    PKCS7* p7 = PKCS12_pack_p7encdata_ex(NID_aes_256_cbc, pw.data, pw.length, nullptr,
                                         vexp12::kSaltLength, vexp12::kIterations, certBags.get(),
                                         ctx, nullptr);
    if (p7 == nullptr) fail(__LINE__, VEXErr::CRYPTO_ENCRYPT, "certificate safe not encrypted");
    if (sk_PKCS7_push(safes.get(), p7) <= 0) {
      // A failed push leaves p7 with this function, so it is freed before the throw.
      PKCS7_free(p7);
      fail(__LINE__, VEXErr::APPEND_FAILED, "safe not appended");
    }
  }
  if (sk_PKCS12_SAFEBAG_num(keyBags.get()) > 0) {
    // The safe itself needs no encryption because each key bag in it is already encrypted.
    PKCS7* p7 = PKCS12_pack_p7data(keyBags.get());
    if (p7 == nullptr) fail(__LINE__, VEXErr::DB_WRITE, "key safe not made");
    if (sk_PKCS7_push(safes.get(), p7) <= 0) {
      PKCS7_free(p7);
      fail(__LINE__, VEXErr::APPEND_FAILED, "safe not appended");
    }
  }
  std::unique_ptr<PKCS12, P12Free> p12(PKCS12_add_safes_ex(safes.get(), NID_pkcs7_data, ctx, nullptr));
  if (!p12) fail(__LINE__, VEXErr::DB_WRITE, "PFX not made");

  // Every scheme value but FIPS takes the classic MAC. For FIPS the PFX must stay without one, as
  // appendPbmac1 expects; that step works on finished DER and so comes after the encoding.
  if (scheme != VEXP12Scheme::FIPS) {
    std::unique_ptr<EVP_MD, void (*)(EVP_MD*)> md(EVP_MD_fetch(ctx, "SHA256", nullptr), EVP_MD_free);
    if (!md || PKCS12_set_mac(p12.get(), pw.data, pw.length, nullptr, vexp12::kSaltLength,
                              vexp12::kIterations, md.get()) != 1)
      fail(__LINE__, VEXErr::CRYPTO_ALGORITHM, "MAC not made");
  }
  VEXBuffer der = encodeTo<PKCS12, i2d_PKCS12>(p12.get(), false);
  if (scheme == VEXP12Scheme::FIPS) der = vexp12::appendPbmac1(der, pw);
  clearErrors();
  return der;
}
