/*
 * Computes the lookup values of certificates, requests and keys, and builds store items that carry
 * them. A certificate is first read with the VEXASN codec, and OpenSSL takes over when that
 * reading fails or does not reproduce the same bytes. Both ways must give equal values, or an item
 * indexed one way would not be found by the other. Public keys and to-be-signed parts are indexed
 * by hash, subjects and issuer with serial as DER. Input that neither can decode yields empty
 * values or false.
 */
#include "vexp12items.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>
#include <new>

#include "vexasnutility.h"
#include "vexasnx509.h"
#include "vexp12crypto.h"

namespace vexp12items {
namespace {
// The deleters pair each OpenSSL type with its own free function, so early returns release the
// object too.
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct ReqFree {
  void operator()(X509_REQ* p) const { X509_REQ_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct P8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};

std::unique_ptr<X509, X509Free> decodeCert(const VEXBuffer& der) {
  // d2i_X509 takes the length as a long, so a larger one is refused before the cast. It also moves
  // the pointer it is given, hence the local p.
  if (der.empty() || der.length() > static_cast<size_t>(LONG_MAX)) return nullptr;
  const unsigned char* p = der.data();
  std::unique_ptr<X509, X509Free> x(d2i_X509(nullptr, &p, static_cast<long>(der.length())));
  vexp12::clearErrors();
  return x;
}

std::unique_ptr<EVP_PKEY, PkeyFree> decodePrivateKey(const VEXBuffer& pki) {
  if (pki.empty() || pki.length() > static_cast<size_t>(LONG_MAX)) return nullptr;
  const unsigned char* p = pki.data();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, P8Free> p8(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pki.length())));
  std::unique_ptr<EVP_PKEY, PkeyFree> k;
  // A structure that parses may still hold a key this library context cannot load; k is then null,
  // just as for bytes that do not parse.
  if (p8) k.reset(EVP_PKCS82PKEY_ex(p8.get(), vexp12::libraryContext(), nullptr));
  vexp12::clearErrors();
  return k;
}

// With der null the i2d function allocates the output, which is why OPENSSL_free releases it. A
// null object or a failed encoding gives an empty buffer, so callers can pass a getter's result
// unchecked.
template <class T, class Encode>
VEXBuffer encode(const T* object, Encode i2d) {
  if (object == nullptr) return VEXBuffer();
  unsigned char* der = nullptr;
  int n = i2d(object, &der);
  if (n <= 0) {
    vexp12::clearErrors();
    return VEXBuffer();
  }
  VEXBuffer out(der, static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

// Empty stays empty: a hash of nothing would give all failed encodings the same index value.
VEXBuffer sha1(const VEXBuffer& b) { return b.empty() ? VEXBuffer() : vexp12::localKeyIdFor(b); }

// Hashes the whole SubjectPublicKeyInfo, the structure certificateIndex() hashes too, so a key, a
// request and a certificate can be matched by this value.
VEXBuffer publicKeyIndexOf(const EVP_PKEY* k) { return sha1(encode(k, i2d_PUBKEY)); }

// Writes a SEQUENCE tag and the DER length of n content bytes. Lengths from 128 up need a count
// byte with the top bit set. For n = 300 (0x012C) the loop stores 2C, 01 and k is 2; read back
// from the end, this gives 30 82 01 2C.
void appendHeader(VEXBuffer& out, size_t n) {
  out.append(uint8_t{0x30});
  if (n < 0x80) {
    out.append(static_cast<uint8_t>(n));
    return;
  }
  uint8_t len[sizeof(size_t)];
  size_t k = 0;
  for (size_t v = n; v != 0; v >>= 8) len[k++] = static_cast<uint8_t>(v & 0xFF);
  out.append(static_cast<uint8_t>(0x80 | k));
  while (k > 0) out.append(len[--k]);
}

// The index values taken from the companion codec's reading of the
// certificate: when it writes the certificate back unchanged (canonical
// DER), each part it writes is the part's own bytes, which OpenSSL too would
// encode again. A certificate decoded with OpenSSL has its public key
// decoded too, which is most of the cost of reading a large PKCS#12 file.
bool indexFromBytes(const VEXBuffer& der, VEXStoreItemIndex& ix) {
  VEXASNx509Certificate parsed;
  try {
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(der), parsed);
    if (!(VEXASNUtility::getDEREncoding(parsed) == der)) return false;
    const VEXASNTBSCertificate& tbs = parsed.tbsCertificate;
    ix.publicKey = sha1(VEXASNUtility::getDEREncoding(tbs.subjectPublicKeyInfo));
    ix.subject = VEXASNUtility::getDEREncoding(tbs.subject);
    VEXBuffer issuer = VEXASNUtility::getDEREncoding(tbs.issuer);
    VEXBuffer serial = VEXASNUtility::getDEREncoding(tbs.serialNumber);
    appendHeader(ix.issuerSerial, issuer.length() + serial.length());
    ix.issuerSerial.append(issuer.data(), issuer.length());
    ix.issuerSerial.append(serial.data(), serial.length());
    ix.tbs = sha1(VEXASNUtility::getDEREncoding(tbs));
  } catch (const std::bad_alloc&) {
    // Running out of memory says nothing about the certificate, so it is passed on; other
    // exceptions send the caller to OpenSSL.
    throw;
  } catch (...) {
    return false;
  }
  return true;
}
}  // namespace

VEXStoreItemIndex certificateIndex(const VEXBuffer& certificateDer) {
  VEXStoreItemIndex ix;
  if (indexFromBytes(certificateDer, ix)) return ix;
  // A reading that failed midway may have filled some fields, so start again from an empty index.
  ix = VEXStoreItemIndex();
  auto x = decodeCert(certificateDer);
  if (!x) return ix;
  ix.publicKey = sha1(encode(X509_get_X509_PUBKEY(x.get()), i2d_X509_PUBKEY));
  ix.subject = encode(X509_get_subject_name(x.get()), i2d_X509_NAME);
  VEXBuffer issuer = encode(X509_get_issuer_name(x.get()), i2d_X509_NAME);
  VEXBuffer serial = encode(X509_get0_serialNumber(x.get()), i2d_ASN1_INTEGER);
  // Unless both parts were encoded the field stays empty, as half a pair would not identify a
  // certificate.
  if (!issuer.empty() && !serial.empty()) {
    appendHeader(ix.issuerSerial, issuer.length() + serial.length());
    ix.issuerSerial.append(issuer.data(), issuer.length());
    ix.issuerSerial.append(serial.data(), serial.length());
  }
  unsigned char* tbs = nullptr;
  int n = i2d_re_X509_tbs(x.get(), &tbs);
  if (n > 0) {
    ix.tbs = sha1(VEXBuffer(tbs, static_cast<size_t>(n)));
    OPENSSL_free(tbs);
  }
  vexp12::clearErrors();
  return ix;
}

VEXStoreItemIndex requestIndex(const VEXBuffer& requestDer) {
  VEXStoreItemIndex ix;
  if (requestDer.empty() || requestDer.length() > static_cast<size_t>(LONG_MAX)) return ix;
  const unsigned char* p = requestDer.data();
  std::unique_ptr<X509_REQ, ReqFree> r(d2i_X509_REQ(nullptr, &p, static_cast<long>(requestDer.length())));
  if (!r) {
    vexp12::clearErrors();
    return ix;
  }
  // The key is borrowed from r and must not be freed. If it cannot be decoded it is null, which
  // encode() and sha1() turn into an empty value.
  ix.publicKey = publicKeyIndexOf(X509_REQ_get0_pubkey(r.get()));
  ix.subject = encode(X509_REQ_get_subject_name(r.get()), i2d_X509_NAME);
  unsigned char* tbs = nullptr;
  int n = i2d_re_X509_REQ_tbs(r.get(), &tbs);
  if (n > 0) {
    ix.tbs = sha1(VEXBuffer(tbs, static_cast<size_t>(n)));
    OPENSSL_free(tbs);
  }
  vexp12::clearErrors();
  return ix;
}

VEXBuffer publicKeyIndexOfPrivateKeyInfo(const VEXBuffer& privateKeyInfo) {
  auto k = decodePrivateKey(privateKeyInfo);
  return k ? publicKeyIndexOf(k.get()) : VEXBuffer();
}

VEXBuffer publicKeyIndexOfCertificate(const VEXBuffer& certificateDer) {
  return certificateIndex(certificateDer).publicKey;
}

std::string subjectText(const VEXBuffer& certificateDer) {
  auto x = decodeCert(certificateDer);
  if (!x) return {};
  std::unique_ptr<BIO, BioFree> b(BIO_new(BIO_s_mem()));
  if (!b) return {};
  // Without ESC_MSB, bytes above 127 are not escaped, so non-ASCII names come out as UTF-8.
  X509_NAME_print_ex(b.get(), X509_get_subject_name(x.get()), 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  // data points into memory owned by b, so the text is copied before b goes.
  long n = BIO_get_mem_data(b.get(), &data);
  std::string s = n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
  vexp12::clearErrors();
  return s;
}

bool keyMatchesCertificate(const VEXBuffer& privateKeyInfo, const VEXBuffer& certificateDer) {
  auto k = decodePrivateKey(privateKeyInfo);
  auto x = decodeCert(certificateDer);
  if (!k || !x) return false;
  EVP_PKEY* pub = X509_get0_pubkey(x.get());
  // EVP_PKEY_eq returns negative values for differing or unsupported key types, so only 1 counts
  // as a match.
  bool same = pub != nullptr && EVP_PKEY_eq(pub, k.get()) == 1;
  vexp12::clearErrors();
  return same;
}

bool isUtf8(const VEXBuffer& bytes) {
  const uint8_t* s = bytes.data();
  size_t n = bytes.length(), i = 0;
  while (i < n) {
    uint8_t c = s[i];
    size_t extra;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // Keeps the loop below inside the buffer: a two-byte lead in last place has n - i = 1 and is
    // refused before s[i + 1] is read.
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Smallest code point for each number of extra bytes. C3 A9 gives (3 << 6) | 0x29 = 0xE9 and
    // passes; C0 80 gives 0, below 0x80, and is refused as overlong.
    static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

VEXCertItem makeCertItem(const VEXBuffer& certificateDer, const VEXString& label, uint32_t flags) {
  VEXCertItem item(certificateDer, label, flags);
  item.getIndex() = certificateIndex(certificateDer);
  return item;
}

// The key is encrypted here, so the caller supplies the index, for example from
// publicKeyIndexOfPrivateKeyInfo().
VEXKeyItem makeKeyItem(const VEXBuffer& encryptedPrivateKeyInfo, const VEXBuffer& publicKeyIndex,
                       const VEXString& label, uint32_t flags) {
  VEXKeyItem item(encryptedPrivateKeyInfo, label, flags);
  item.getIndex().publicKey = publicKeyIndex;
  return item;
}

VEXKeyCertReqItem makeRequestItem(const VEXBuffer& requestDer, const VEXKeyItem& key,
                                  const VEXString& label) {
  VEXKeyCertReqItem item(requestDer, key, label);
  // Taken from the request alone, not from the index that key carries.
  item.getIndex() = requestIndex(requestDer);
  return item;
}

}  // namespace vexp12items
