// The index values of a certificate (public-key hash, subject, issuer and
// serial, to-be-signed hash) are cut from its bytes when it is canonical DER,
// and must be exactly what OpenSSL's decoding and encoding give: stored
// indexes made either way have to meet. Certificates that are not canonical
// take OpenSSL's way.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include "vexp12items.h"

namespace {

struct Free {
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

VEXBuffer sha1(const unsigned char* p, size_t n) {
  VEXBuffer out(SHA_DIGEST_LENGTH);
  SHA1(p, n, out.data());
  return out;
}

template <class T, class F>
VEXBuffer der(const T* object, F i2d) {
  unsigned char* p = nullptr;
  int n = i2d(object, &p);
  VEXBuffer out(p, n > 0 ? static_cast<size_t>(n) : 0);
  OPENSSL_free(p);
  return out;
}

// What the index is when OpenSSL decodes the certificate and encodes the
// parts again.
VEXStoreItemIndex byOpenSsl(const VEXBuffer& cert) {
  VEXStoreItemIndex ix;
  const unsigned char* p = cert.data();
  std::unique_ptr<X509, Free> x(d2i_X509(nullptr, &p, static_cast<long>(cert.length())));
  if (!x) return ix;
  VEXBuffer spki = der(X509_get_X509_PUBKEY(x.get()), i2d_X509_PUBKEY);
  ix.publicKey = sha1(spki.data(), spki.length());
  ix.subject = der(X509_get_subject_name(x.get()), i2d_X509_NAME);
  VEXBuffer body = der(X509_get_issuer_name(x.get()), i2d_X509_NAME);
  VEXBuffer serial = der(X509_get0_serialNumber(x.get()), i2d_ASN1_INTEGER);
  body.append(serial.data(), serial.length());
  // A SEQUENCE of the two, as its DER header says it (names here stay under
  // 64 KiB).
  ix.issuerSerial.append(uint8_t{0x30});
  if (body.length() >= 0x100) {
    const uint8_t len[] = {0x82, static_cast<uint8_t>(body.length() >> 8), static_cast<uint8_t>(body.length())};
    ix.issuerSerial.append(len, sizeof len);
  } else if (body.length() >= 0x80) {
    const uint8_t len[] = {0x81, static_cast<uint8_t>(body.length())};
    ix.issuerSerial.append(len, sizeof len);
  } else {
    ix.issuerSerial.append(static_cast<uint8_t>(body.length()));
  }
  ix.issuerSerial.append(body.data(), body.length());
  unsigned char* tbs = nullptr;
  int n = i2d_re_X509_tbs(x.get(), &tbs);
  ix.tbs = sha1(tbs, static_cast<size_t>(n));
  OPENSSL_free(tbs);
  return ix;
}

VEXBuffer makeCert(const char* keyType, bool withExtensions) {
  std::unique_ptr<EVP_PKEY, Free> key(std::string(keyType) == "RSA" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t{2048})
                                      : std::string(keyType) == "EC"
                                          ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                                          : EVP_PKEY_Q_keygen(nullptr, nullptr, keyType));
  std::unique_ptr<X509, Free> x(X509_new());
  if (!key || !x) return VEXBuffer();
  X509_set_version(x.get(), withExtensions ? X509_VERSION_3 : X509_VERSION_1);
  ASN1_INTEGER_set_int64(X509_get_serialNumber(x.get()), 0x1234567890LL);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("DE"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Certificate index test organisation"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("A name long enough for a two-byte length"), -1,
                             -1, 0);
  X509_set_issuer_name(x.get(), name);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
  X509_set_pubkey(x.get(), key.get());
  if (withExtensions) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
    for (auto [n, v] : {std::pair{"basicConstraints", "critical,CA:TRUE"}, {"keyUsage", "critical,keyCertSign,cRLSign"},
                        {"subjectKeyIdentifier", "hash"}, {"subjectAltName", "DNS:example.test"}}) {
      X509_EXTENSION* e = X509V3_EXT_conf(nullptr, &ctx, n, v);
      X509_add_ext(x.get(), e, -1);
      X509_EXTENSION_free(e);
    }
  }
  const bool noDigest = std::string(keyType) == "ED25519";
  if (X509_sign(x.get(), key.get(), noDigest ? nullptr : EVP_sha256()) <= 0) return VEXBuffer();
  return der(x.get(), i2d_X509);
}

void expectSame(const VEXStoreItemIndex& got, const VEXStoreItemIndex& want, const std::string& what) {
  EXPECT_EQ(got.publicKey, want.publicKey) << what;
  EXPECT_EQ(got.subject, want.subject) << what;
  EXPECT_EQ(got.issuerSerial, want.issuerSerial) << what;
  EXPECT_EQ(got.tbs, want.tbs) << what;
}

TEST(CertificateIndex, CutFromTheBytesAsOpenSslWouldEncodeThem) {
  for (const char* type : {"RSA", "EC", "ED25519"})
    for (bool ext : {false, true}) {
      const std::string what = std::string(type) + (ext ? " v3" : " v1");
      VEXBuffer cert = makeCert(type, ext);
      ASSERT_FALSE(cert.empty()) << what;
      VEXStoreItemIndex got = vexp12items::certificateIndex(cert);
      EXPECT_FALSE(got.tbs.empty()) << what;
      expectSame(got, byOpenSsl(cert), what);
    }
}

// Not canonical: OpenSSL keeps what it read, so its encodings are the
// reference whatever the bytes say; the index must follow it.
TEST(CertificateIndex, CertificatesNotInCanonicalFormTakeOpenSslsWay) {
  VEXBuffer cert = makeCert("EC", true);
  ASSERT_FALSE(cert.empty());
  // A critical flag TRUE written as 0x01 (DER asks for 0xFF).
  VEXBuffer looseBoolean = cert;
  bool changed = false;
  for (size_t i = 0; i + 2 < looseBoolean.length(); ++i)
    if (looseBoolean[i] == 0x01 && looseBoolean[i + 1] == 0x01 && looseBoolean[i + 2] == 0xff) {
      looseBoolean.data()[i + 2] = 0x01;
      changed = true;
      break;
    }
  ASSERT_TRUE(changed);
  // Bytes after the certificate, which OpenSSL's decoding leaves unread.
  VEXBuffer trailing = cert;
  trailing.append(uint8_t{0});
  for (const auto& [what, bytes] : {std::pair{"loose boolean", looseBoolean}, {"trailing byte", trailing}}) {
    VEXStoreItemIndex want = byOpenSsl(bytes);
    ASSERT_FALSE(want.tbs.empty()) << what << ": OpenSSL reads it";
    expectSame(vexp12items::certificateIndex(bytes), want, what);
  }
  // Not a certificate at all: no index, as OpenSSL reads none.
  for (VEXBuffer junk : {VEXBuffer(), VEXBuffer(cert.data(), cert.length() / 2), VEXBuffer("\x30\x03\x02\x01\x01", 5)}) {
    VEXStoreItemIndex got = vexp12items::certificateIndex(junk);
    EXPECT_TRUE(got.publicKey.empty() && got.subject.empty() && got.issuerSerial.empty() && got.tbs.empty());
  }
}

}  // namespace
