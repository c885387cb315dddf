// Certificate and public-key fields as attribute elements, read with
// OpenSSL's own decoders (the same fields openssl x509 -text prints).
#include "vexkrycertdata.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>

#include "vexasnstatus.h"
#include "vexexception.h"
#include "vexkryerror.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexkrycertdata";

using X509Ptr = vexkry::Owned<X509, X509_free>;
using PubkeyPtr = vexkry::Owned<X509_PUBKEY, X509_PUBKEY_free>;
using BioPtr = vexkry::Owned<BIO, BIO_free_all>;
using BnPtr = vexkry::Owned<BIGNUM, BN_free>;

// Empties OpenSSL's error queue before throwing, so that a later raiseOpenSSL on this thread does
// not report this decode failure as its own.
[[noreturn]] void notDecoded(int line, const char* what) {
  ERR_clear_error();
  throw VEXASNException(kSrc, line, VEXASNStatus::DECODE_ERROR, what);
}

void addBytes(VEXCertData::Elements& out, int32_t id, const unsigned char* p, size_t n) {
  out.push_back({id, VEXBuffer(p, n), false});
}
void addText(VEXCertData::Elements& out, int32_t id, const std::string& s) {
  out.push_back({id, VEXBuffer(s.data(), s.size()), true});
}

// What a printer wrote into a memory BIO.
template <class Print>
std::string printed(Print print) {
  // BIO_get_mem_data hands out a pointer into the BIO's own memory, so the string must be built
  // while bio is still alive. A printer that writes nothing gives an empty string.
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) throw std::bad_alloc();
  print(bio.get());
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// The first call only measures, and its result leaves out the terminator. For
// "1.2.840.113549.1.1.11" n is 21, so 22 characters are reserved for the second call and the
// string is then cut back to 21. With dotted false, OpenSSL gives the name and falls back to the
// dotted form for an OID it does not know.
std::string oidText(const ASN1_OBJECT* oid, bool dotted) {
  int n = OBJ_obj2txt(nullptr, 0, oid, dotted ? 1 : 0);
  if (n <= 0) return {};
  std::string s(static_cast<size_t>(n) + 1, '\0');
  OBJ_obj2txt(s.data(), n + 1, oid, dotted ? 1 : 0);
  s.resize(static_cast<size_t>(n));
  return s;
}

// The RFC 2253 form lists the name's parts in reverse of their encoded order: C=US followed by
// CN=a prints as "CN=a,C=US".
std::string nameText(const X509_NAME* name) {
  return printed([&](BIO* b) { X509_NAME_print_ex(b, name, 0, XN_FLAG_RFC2253); });
}

// A name that cannot be encoded is left out without an exception. OPENSSL_free accepts the null
// pointer left in that case.
void addNameDer(VEXCertData::Elements& out, int32_t id, const X509_NAME* name) {
  unsigned char* der = nullptr;
  int n = i2d_X509_NAME(name, &der);
  if (n > 0 && der != nullptr) addBytes(out, id, der, static_cast<size_t>(n));
  OPENSSL_free(der);
}

// A number the key does not have is skipped, which lets callers ask for optional ones such as q.
// The value has the minimal length: 65537 becomes the three octets 01 00 01.
void addBn(VEXCertData::Elements& out, int32_t id, const EVP_PKEY* pkey, const char* param) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, param, &raw) != 1 || raw == nullptr) {
    ERR_clear_error();
    return;
  }
  BnPtr bn(raw);
  VEXBuffer bytes(static_cast<size_t>(BN_num_bytes(bn.get())));
  // Zero has a byte count of 0, so it gives an empty value and there is nothing to write.
  if (bytes.length() > 0) BN_bn2bin(bn.get(), bytes.data());
  out.push_back({id, std::move(bytes), false});
}

// Picks the numbers by key type. A type not named here, such as Ed25519, adds nothing, so its
// elements end with the key size.
void addKeyNumbers(VEXCertData::Elements& out, const EVP_PKEY* pkey) {

  if (EVP_PKEY_is_a(pkey, "RSA") || EVP_PKEY_is_a(pkey, "RSA-PSS")) {
    addBn(out, VEXCertData::RSA_MODULUS, pkey, OSSL_PKEY_PARAM_RSA_N);
    addBn(out, VEXCertData::RSA_EXPONENT, pkey, OSSL_PKEY_PARAM_RSA_E);
  } else if (EVP_PKEY_is_a(pkey, "EC")) {
    char curve[80] = {0};
    size_t len = 0;
    // On success len is the name's length without its terminator. If the key gives no group name,
    // the element is left out.
    if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, &len) == 1)
      addText(out, VEXCertData::EC_CURVE, std::string(curve, len));
    // Large enough for the usual curves: an uncompressed P-521 point takes 1 + 2 * 66 = 133
    // octets.
    unsigned char point[256];
    if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len) == 1)
      addBytes(out, VEXCertData::EC_POINT, point, len);
  } else if (EVP_PKEY_is_a(pkey, "DSA") || EVP_PKEY_is_a(pkey, "DH") || EVP_PKEY_is_a(pkey, "DHX")) {
    addBn(out, VEXCertData::FFC_P, pkey, OSSL_PKEY_PARAM_FFC_P);
    addBn(out, VEXCertData::FFC_Q, pkey, OSSL_PKEY_PARAM_FFC_Q);
    addBn(out, VEXCertData::FFC_G, pkey, OSSL_PKEY_PARAM_FFC_G);
    addBn(out, VEXCertData::FFC_PUBLIC, pkey, OSSL_PKEY_PARAM_PUB_KEY);
  }
  // Failed lookups of curve or point may have queued errors; they are not failures for the caller.
  ERR_clear_error();
}

// Shared by getSpkiData and getCertData. The algorithm elements go out before the key is read, so
// they are there even if the key cannot be used.
void spkiData(const X509_PUBKEY* pub, VEXCertData::Elements& out) {

  // Borrowed from pub, so it must not be freed here.
  const ASN1_OBJECT* alg = nullptr;
  if (X509_PUBKEY_get0_param(const_cast<ASN1_OBJECT**>(&alg), nullptr, nullptr, nullptr,
                             const_cast<X509_PUBKEY*>(pub)) != 1 || alg == nullptr)
    notDecoded(__LINE__, "subjectPublicKeyInfo");
  addText(out, VEXCertData::KEY_ALG_OID, oidText(alg, true));
  addText(out, VEXCertData::KEY_ALG_NAME, oidText(alg, false));
  // A key the provider cannot read (an unknown algorithm, bad parameters)
  // still shows its algorithm.
  const EVP_PKEY* pkey = X509_PUBKEY_get0(const_cast<X509_PUBKEY*>(pub));
  if (pkey == nullptr) {
    ERR_clear_error();
    return;
  }
  // For an EC key this is the size of the group, so a P-256 key shows "256" and not the length of
  // its point.
  addText(out, VEXCertData::KEY_SIZE, std::to_string(EVP_PKEY_get_bits(pkey)));
  addKeyNumbers(out, pkey);
}
}  // namespace

void VEXCertData::getSpkiData(const VEXBuffer& subjectPublicKeyInfoDer, Elements& out) {
  const unsigned char* p = subjectPublicKeyInfoDer.data();
  const long n = static_cast<long>(subjectPublicKeyInfoDer.length());
  PubkeyPtr pub(d2i_X509_PUBKEY(nullptr, &p, n));
  // The decoder moves p past what it read, so p must end exactly at the end of the input. A
  // 91-octet P-256 key followed by one stray octet leaves p at 91 while n is 92, and is refused.
  // Nothing has been added to out by then.
  if (!pub || p != subjectPublicKeyInfoDer.data() + n) notDecoded(__LINE__, "subjectPublicKeyInfo");
  spkiData(pub.get(), out);
}

// Appends to out without clearing it, so elements from earlier calls stay. The certificate is
// decoded once, and the accessors below return pointers into x that must not be freed.
void VEXCertData::getCertData(const VEXBuffer& certificateDer, Elements& out) {
  const unsigned char* p = certificateDer.data();
  const long n = static_cast<long>(certificateDer.length());
  X509Ptr x(d2i_X509(nullptr, &p, n));
  if (!x || p != certificateDer.data() + n) notDecoded(__LINE__, "certificate");

  addBytes(out, CERT_DER, certificateDer.data(), certificateDer.length());
  // The encoded version counts from zero: a v3 certificate holds 2 and shows "3".
  addText(out, VERSION, std::to_string(X509_get_version(x.get()) + 1));
  {
    BnPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr));
    if (!serial) notDecoded(__LINE__, "serialNumber");
    // BN_bn2hex writes whole octets, so serial number 10 shows as "0A". The text is OpenSSL's
    // allocation and is freed once copied into the string.
    char* hex = BN_bn2hex(serial.get());
    if (hex == nullptr) throw std::bad_alloc();
    std::string text(hex);
    OPENSSL_free(hex);
    addText(out, SERIAL_NUMBER, text);
  }
  const ASN1_BIT_STRING* signature = nullptr;
  const X509_ALGOR* sigAlg = nullptr;
  X509_get0_signature(&signature, &sigAlg, x.get());
  const ASN1_OBJECT* sigOid = nullptr;
  X509_ALGOR_get0(&sigOid, nullptr, nullptr, sigAlg);
  addText(out, SIGNATURE_ALG_OID, oidText(sigOid, true));
  addText(out, SIGNATURE_ALG_NAME, oidText(sigOid, false));
  addText(out, ISSUER, nameText(X509_get_issuer_name(x.get())));
  addText(out, SUBJECT, nameText(X509_get_subject_name(x.get())));
  addText(out, NOT_BEFORE, printed([&](BIO* b) { ASN1_TIME_print(b, X509_get0_notBefore(x.get())); }));
  addText(out, NOT_AFTER, printed([&](BIO* b) { ASN1_TIME_print(b, X509_get0_notAfter(x.get())); }));
  {
    unsigned char* der = nullptr;
    int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x.get()), &der);
    if (len > 0 && der != nullptr) addBytes(out, PUBLIC_KEY_INFO, der, static_cast<size_t>(len));
    OPENSSL_free(der);
  }
  if (signature != nullptr)
    addBytes(out, SIGNATURE, signature->data, static_cast<size_t>(signature->length));
  // The same id is used for each extension, so callers must expect repeats and tell them apart by
  // the OID inside the DER. der is null again on each pass, which makes OpenSSL allocate a new
  // buffer.
  for (int i = 0; i < X509_get_ext_count(x.get()); ++i) {
    unsigned char* der = nullptr;
    int len = i2d_X509_EXTENSION(X509_get_ext(x.get(), i), &der);
    if (len > 0 && der != nullptr) addBytes(out, EXTENSION, der, static_cast<size_t>(len));
    OPENSSL_free(der);
  }
  addNameDer(out, ISSUER_DER, X509_get_issuer_name(x.get()));
  addNameDer(out, SUBJECT_DER, X509_get_subject_name(x.get()));
  // The key parsed with the certificate is used directly, with no second decode of the
  // PUBLIC_KEY_INFO octets.
  spkiData(X509_get_X509_PUBKEY(x.get()), out);
  // Elements left out above may have queued errors, which must not show up in a later exception's
  // text.
  ERR_clear_error();
}
