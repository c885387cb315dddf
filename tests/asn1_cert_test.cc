// Certificates: decoded from openssl-made DER, members read back against
// OpenSSL's own parse, re-encoded byte for byte; built by the codec and
// accepted by OpenSSL.
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <glob.h>
#include <openssl/pem.h>

#include <memory>

#include "asn1_testutil.h"

using namespace asn1test;

namespace {

// Lets X509Ptr free the certificate on every way out of a test, including the early return of a
// failed ASSERT.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// d2i_X509 moves the pointer it is given past what it read, so it gets a local one. The result is
// null when OpenSSL cannot parse the bytes, which callers assert on before use.
X509Ptr parseOpenSSL(const std::vector<uint8_t>& d) {
  const unsigned char* p = d.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(d.size())));
}

// Makes a new self-signed certificate for each test and key type. The parameter is the part of the
// openssl command line that chooses the key.
class CertFromOpenSSL : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The tests below depend on these values: the 40 days, the OU+OU pair that forms one
    // multi-valued RDN, the order of the four alternative names and the two key usages. -utf8
    // makes openssl read the subject as UTF-8, without which the common name would not compare
    // equal.
    std::string cmd = std::string("openssl req -x509 -new ") + GetParam() +
                      " -utf8 -nodes -keyout key.pem -outform DER -out cert.der -days 40"
                      " -subj '/C=DE/O=Vex Test/OU=Unit+OU=Multi/CN=Ünïcode Test CA'"
                      " -addext 'subjectAltName=DNS:example.org,email:a@example.org,"
                      "IP:192.0.2.1,URI:http://example.org/x'"
                      " -addext 'keyUsage=critical,digitalSignature,keyCertSign'"
                      " -addext 'extendedKeyUsage=serverAuth,clientAuth'"
                      " -addext 'crlDistributionPoints=URI:http://example.org/crl'"
                      " -addext 'certificatePolicies=1.2.3.4'"
                      " -addext 'authorityInfoAccess=OCSP;URI:http://ocsp.example.org'";
    ASSERT_EQ(run(dir, cmd), 0);
    bytes = readFile(dir.file("cert.der"));
    ASSERT_FALSE(bytes.empty());
  }
  TempDir dir;
  std::vector<uint8_t> bytes;
};

TEST_P(CertFromOpenSSL, DecodesAndReencodesByteForByte) {
  VEXASNx509Certificate cert;
  ASSERT_EQ(decode(bytes, cert), 0);
  // A decoded object can answer with the bytes it received, so this comparison alone could pass
  // without any encoding. freshDer builds the encoding from the decoded values and so tests the
  // encoder too.
  EXPECT_EQ(der(cert), bytes);
  EXPECT_EQ(freshDer(cert), bytes) << "the decoder accepted a non-canonical encoding";
}

TEST_P(CertFromOpenSSL, MembersMatchOpenSSL) {
  VEXASNx509Certificate cert;
  ASSERT_EQ(decode(bytes, cert), 0);
  X509Ptr x = parseOpenSSL(bytes);
  ASSERT_TRUE(x);
  const VEXASNTBSCertificate& tbs = cert.tbsCertificate;

  VEXASNx509VersionType v;
  ASSERT_EQ(tbs.version.get_value(v), 0);
  // Both sides use the encoded number, which is one less than the version's name: a v3 certificate
  // gives 2.
  EXPECT_EQ(static_cast<long>(v), X509_get_version(x.get()));

  VEXBuffer serial;
  ASSERT_EQ(tbs.serialNumber.get_value_unsigned(serial), 0);
  // BN_bn2bin writes the magnitude without leading zeros. The codec's unsigned form must therefore
  // leave out the sign octet that DER puts before a serial whose top bit is set: 00 9a 01 compares
  // as 9a 01.
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr);
  std::vector<uint8_t> want(BN_num_bytes(bn));
  BN_bn2bin(bn, want.data());
  BN_free(bn);
  EXPECT_EQ(std::vector<uint8_t>(serial.data(), serial.data() + serial.length()), want);

  int64_t nb, na;
  ASSERT_EQ(tbs.validity.notBefore.get_value(nb), 0);
  ASSERT_EQ(tbs.validity.notAfter.get_value(na), 0);
  struct tm t;
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(x.get()), &t), 1);
  EXPECT_EQ(nb, VEXASNTimeUtil::seconds_from_tm(t));
  ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notAfter(x.get()), &t), 1);
  EXPECT_EQ(na, VEXASNTimeUtil::seconds_from_tm(t));
  // Ties both times to the command line as well as to OpenSSL's parse: 40 days are 3456000
  // seconds.
  EXPECT_EQ(na - nb, 40 * 86400);

  std::string cn;
  ASSERT_EQ(tbs.subject.get_attribute(VEXASNOID::VALUE_CommonName,
                                      std::size(VEXASNOID::VALUE_CommonName), cn),
            0);
  EXPECT_EQ(cn, "Ünïcode Test CA");
  // The certificate is self-signed, so subject and issuer are the same name.
  EXPECT_EQ(tbs.subject.compare(tbs.issuer), 0);
  // A multi-valued RDN (two OUs) decodes as one set of two.
  ASSERT_EQ(tbs.subject.get_child_count(), 4u);
  // The four RDNs are C, O, OU+OU and CN in the order of the command line, which puts the pair at
  // index 2.
  EXPECT_EQ(tbs.subject.get(2)->get_child_count(), 2u);

  // Name DER equals OpenSSL's.
  unsigned char* nd = nullptr;
  int nl = i2d_X509_NAME(X509_get_subject_name(x.get()), &nd);
  std::vector<uint8_t> nameDer(nd, nd + nl);
  OPENSSL_free(nd);
  EXPECT_EQ(der(tbs.subject), nameDer);

  // Extensions: count, order, criticality, values.
  const VEXASNx509Extensions& exts = tbs.extensions.inner;
  // The count is taken from OpenSSL's parse and not written as a number, because openssl req may
  // add extensions of its own to those requested.
  ASSERT_EQ(static_cast<int>(exts.get_child_count()), X509_get_ext_count(x.get()));
  for (unsigned i = 0; i < exts.get_child_count(); ++i) {
    X509_EXTENSION* e = X509_get_ext(x.get(), static_cast<int>(i));
    char oidText[80];
    // The last argument forces the dotted form. Without it OpenSSL would give a name for the OIDs
    // it knows, and the comparison with to_string would fail.
    OBJ_obj2txt(oidText, sizeof oidText, X509_EXTENSION_get_object(e), 1);
    EXPECT_EQ(exts.get(i)->extnID.to_string(), oidText);
    EXPECT_EQ(exts.get(i)->is_critical(), X509_EXTENSION_get_critical(e) == 1);
    const ASN1_OCTET_STRING* os = X509_EXTENSION_get_data(e);
    const uint8_t* vp;
    size_t vl;
    ASSERT_EQ(exts.get(i)->extnValue.get_value(vp, vl), 0);
    EXPECT_EQ(std::vector<uint8_t>(vp, vp + vl),
              std::vector<uint8_t>(os->data, os->data + os->length));
  }

  // The subject alternative names decode into their alternatives.
  VEXASNx509Extension* san = VEXASNUtility::getExtension(
      exts, VEXASNOID::VALUE_SubjectAlternativeName,
      std::size(VEXASNOID::VALUE_SubjectAlternativeName));
  ASSERT_NE(san, nullptr);
  // An extension's value is an OCTET STRING that itself holds DER, so the names need a second
  // decode from those inner bytes. Key usage below is read the same way.
  VEXASNGeneralNames names;
  const uint8_t* sp;
  size_t sl;
  ASSERT_EQ(san->extnValue.get_value(sp, sl), 0);
  ASSERT_EQ(VEXASNUtility::decode(VEXASNCBuffer(sp, sl), names), 0);
  ASSERT_EQ(names.get_child_count(), 4u);
  EXPECT_EQ(names.get(0)->selected(), VEXASNGeneralName::DNS_NAME);
  EXPECT_EQ(names.get(0)->dNSName.to_string(), "example.org");
  EXPECT_EQ(names.get(1)->selected(), VEXASNGeneralName::RFC822_NAME);
  EXPECT_EQ(names.get(2)->selected(), VEXASNGeneralName::IP_ADDRESS);
  EXPECT_EQ(names.get(3)->selected(), VEXASNGeneralName::URI);

  VEXASNx509Extension* ku = exts.find(VEXASNOID::VALUE_KeyUsage, 4);
  ASSERT_NE(ku, nullptr);
  VEXASNXKeyUsage bits;
  ASSERT_EQ(ku->extnValue.get_value(sp, sl), 0);
  ASSERT_EQ(VEXASNUtility::decode(VEXASNCBuffer(sp, sl), bits), 0);
  unsigned long mask;
  ASSERT_EQ(bits.get_value(mask), 0);
  // Bit n of the mask stands for named bit n of the extension. In X.509 digitalSignature is bit 0
  // and keyCertSign is bit 5, so the mask is 0x21.
  EXPECT_EQ(mask, (1UL << VEXASNXKeyUsage::DIGITAL_SIGNATURE) |
                      (1UL << VEXASNXKeyUsage::KEY_CERT_SIGN));

  // The public key reached through the TBS equals OpenSSL's.
  unsigned char* kd = nullptr;
  int kl = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(x.get()), &kd);
  std::vector<uint8_t> spki(kd, kd + kl);
  OPENSSL_free(kd);
  EXPECT_EQ(der(tbs.subjectPublicKeyInfo), spki);
}

TEST_P(CertFromOpenSSL, ChangedMemberReencodesAndOpenSSLReadsIt) {
  VEXASNx509Certificate cert;
  ASSERT_EQ(decode(bytes, cert), 0);
  // Setting a member deep inside must also discard the received bytes of the TBS and of the
  // certificate around it; otherwise der would return the old encoding. The signature no longer
  // fits after this, so the test only parses the result.
  ASSERT_EQ(cert.tbsCertificate.serialNumber.set_value(0x1234567L), 0);
  std::vector<uint8_t> changed = der(cert);
  EXPECT_NE(changed, bytes);
  EXPECT_EQ(freshDer(cert), changed);
  X509Ptr x = parseOpenSSL(changed);
  ASSERT_TRUE(x);
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(x.get())), 0x1234567L);
  // The unchanged members kept their received bytes: the issuer name
  // encodes as before.
  VEXASNx509Certificate orig;
  ASSERT_EQ(decode(bytes, orig), 0);
  EXPECT_EQ(der(cert.tbsCertificate.issuer), der(orig.tbsCertificate.issuer));
}

TEST_P(CertFromOpenSSL, SignatureOverReceivedBytesStillVerifies) {
  VEXASNx509Certificate cert;
  ASSERT_EQ(decode(bytes, cert), 0);
  std::vector<uint8_t> again = der(cert);
  X509Ptr x = parseOpenSSL(again);
  ASSERT_TRUE(x);
  // The key is borrowed from x and must not be freed here. As the certificate is self-signed, its
  // own key checks it, and a single changed byte in the TBS would make this fail.
  EVP_PKEY* pub = X509_get0_pubkey(x.get());
  EXPECT_EQ(X509_verify(x.get(), pub), 1);
}

TEST_P(CertFromOpenSSL, CopyByDERIsIndependent) {
  VEXASNx509Certificate cert, copy;
  ASSERT_EQ(decode(bytes, cert), 0);
  VEXASNUtility::copy(cert, copy);
  EXPECT_EQ(cert.compare(copy), 0);
  // The copy must share no state with its source: after this change the two differ, and the source
  // still encodes to the bytes it was decoded from.
  copy.tbsCertificate.serialNumber.set_value(7L);
  EXPECT_NE(cert.compare(copy), 0);
  EXPECT_EQ(der(cert), bytes);
}

// The key types differ in their algorithm parameters: NULL for RSA, a curve OID for EC and none at
// all for Ed25519. Together they cover the forms that the optional parameters member takes here.
INSTANTIATE_TEST_SUITE_P(KeyTypes, CertFromOpenSSL,
                         ::testing::Values("-newkey rsa:2048", "-newkey ec -pkeyopt ec_paramgen_curve:P-256",
                                           "-newkey ed25519"));

// ---- a certificate built by the codec ------------------------------------------

std::vector<uint8_t> signWith(EVP_PKEY* key, const std::vector<uint8_t>& tbs) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = 0;
  // The digest has to agree with the SHA-256 with RSA identifier that the caller writes into the
  // certificate.
  EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key), 1);
  // The first call, with no buffer, gives only the largest possible size. The second sets len to
  // the length really written, and the vector is cut to that.
  EXPECT_EQ(EVP_DigestSign(ctx, nullptr, &len, tbs.data(), tbs.size()), 1);
  std::vector<uint8_t> sig(len);
  EXPECT_EQ(EVP_DigestSign(ctx, sig.data(), &len, tbs.data(), tbs.size()), 1);
  sig.resize(len);
  EVP_MD_CTX_free(ctx);
  return sig;
}

TEST(CertBuild, BuiltCertificateIsAcceptedByOpenSSL) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  ASSERT_NE(key, nullptr);
  unsigned char* pd = nullptr;
  int pl = i2d_PUBKEY(key, &pd);
  std::vector<uint8_t> spki(pd, pd + pl);
  OPENSSL_free(pd);

  VEXASNx509Certificate cert;
  VEXASNTBSCertificate& tbs = cert.tbsCertificate;
  ASSERT_EQ(tbs.version.set_value(VEXASN_X509_V3), 0);
  // 0x9a has its top bit set, so the encoded INTEGER needs a leading zero octet to stay positive.
  const uint8_t serial[] = {0x00, 0x9a, 0x01, 0x02};
  ASSERT_EQ(tbs.serialNumber.set_value_unsigned(serial, sizeof serial), 0);
  ASSERT_EQ(tbs.signature.algorithm.set_value(VEXASNOID::VALUE_SHA256WithRSASignature), 0);
  // RSA signature algorithms carry an explicit NULL as parameters, which is not the same encoding
  // as leaving the member out.
  VEXASNNull null;
  null.set_value();
  ASSERT_EQ(tbs.signature.parameters.set_value(null), 0);
  ASSERT_EQ(tbs.issuer.add_attribute(VEXASNOID::VALUE_CountryName, "US",
                                     VEXASNStringKind::PRINTABLE), 0);
  ASSERT_EQ(tbs.issuer.add_attribute(VEXASNOID::VALUE_CommonName, "Built CA"), 0);
  VEXASNUtility::copy(tbs.issuer, tbs.subject);
  // The codec picks the time form from the value. 1700000000 falls in 2023 and becomes UTCTime,
  // alternative 0; UTCTime in certificates ends with 2049, so the later date takes alternative 1.
  ASSERT_EQ(tbs.validity.notBefore.set_value(int64_t{1700000000}), 0);
  ASSERT_EQ(tbs.validity.notAfter.set_value(int64_t{2600000000}), 0);  // 2052: GeneralizedTime
  EXPECT_EQ(tbs.validity.notAfter.selected(), 1);
  EXPECT_EQ(tbs.validity.notBefore.selected(), 0);
  ASSERT_EQ(decode(spki, tbs.subjectPublicKeyInfo), 0);

  VEXASNXBasicConstraints bc;
  ASSERT_EQ(bc.cA.set_value(true), 0);
  ASSERT_EQ(bc.pathLenConstraint.set_value(1L), 0);
  VEXASNUtility::setExtension(tbs.extensions.inner, VEXASNOID::VALUE_BasicConstraints, 4, bc,
                              true);
  VEXASNXKeyUsage ku;
  ASSERT_EQ(ku.set_value((1UL << VEXASNXKeyUsage::KEY_CERT_SIGN) |
                         (1UL << VEXASNXKeyUsage::CRL_SIGN)), 0);
  VEXASNUtility::setExtension(tbs.extensions.inner, VEXASNOID::VALUE_KeyUsage, 4, ku, false);

  // The algorithm stands both inside the signed part and outside it, and X509_verify refuses a
  // certificate in which the two differ.
  VEXASNUtility::copy(tbs.signature, cert.signatureAlgorithm);
  // Every TBS member must be set by now. The signature covers exactly these bytes, so a later
  // change to tbs would invalidate it.
  std::vector<uint8_t> sig = signWith(key, der(tbs));
  // A BIT STRING is measured in bits: the 256 bytes of a 2048-bit RSA signature are passed as
  // 2048.
  ASSERT_EQ(cert.signature.set_value(sig.data(), sig.size() * 8), 0);
  std::vector<uint8_t> d = der(cert);

  X509Ptr x = parseOpenSSL(d);
  ASSERT_TRUE(x);
  EXPECT_EQ(X509_verify(x.get(), key), 1);
  EXPECT_EQ(X509_get_version(x.get()), 2);
  // The result 1 means a v3 CA by its basic constraints; the key usage must also allow certificate
  // signing, which the KEY_CERT_SIGN bit does.
  EXPECT_EQ(X509_check_ca(x.get()), 1);
  unsigned char* rd = nullptr;
  int rl = i2d_X509(x.get(), &rd);
  EXPECT_EQ(std::vector<uint8_t>(rd, rd + rl), d) << "OpenSSL re-encodes differently";
  OPENSSL_free(rd);

  TempDir dir;
  writeFile(dir.file("built.der"), d.data(), d.size());
  EXPECT_EQ(run(dir, "openssl x509 -inform DER -in built.der -noout -text"), 0);
  EXPECT_EQ(run(dir, "openssl asn1parse -inform DER -in built.der"), 0);
  std::string subj = capture(dir, "openssl x509 -inform DER -in built.der -noout -subject -nameopt RFC2253");
  // RFC 2253 writes the last RDN first, so the country, although added first, ends the string.
  EXPECT_EQ(subj, "subject=CN=Built CA,C=US\n");
  EXPECT_EQ(tbs.subject.getRFC2253String(), "CN=Built CA,C=US");
  EVP_PKEY_free(key);
}

// Real-world certificates (the system's CA bundle, when installed): every
// one decodes and re-encodes from its values to the same bytes.
TEST(SystemCertificates, DecodeAndReencode) {
  glob_t g;
  if (glob("/etc/ssl/certs/*.pem", 0, nullptr, &g) != 0) GTEST_SKIP() << "no CA bundle";
  size_t seen = 0;
  for (size_t i = 0; i < g.gl_pathc; ++i) {
    FILE* f = fopen(g.gl_pathv[i], "r");
    if (f == nullptr) continue;
    // Reads only the first certificate of each file, so a bundle of many counts as one. Files that
    // cannot be opened or hold no certificate are passed over.
    X509Ptr x(PEM_read_X509(f, nullptr, nullptr, nullptr));
    fclose(f);
    if (!x) continue;
    unsigned char* d = nullptr;
    int n = i2d_X509(x.get(), &d);
    std::vector<uint8_t> bytes(d, d + n);
    OPENSSL_free(d);
    VEXASNx509Certificate cert;
    ASSERT_EQ(decode(bytes, cert), 0) << g.gl_pathv[i];
    // freshDer is what matters here: it shows that the decoded values lose nothing, which
    // comparing kept bytes would not.
    EXPECT_EQ(freshDer(cert), bytes) << g.gl_pathv[i];
    ++seen;
  }
  globfree(&g);
  // Without this, a directory in which no file could be read would count as a pass with nothing
  // tested.
  if (seen == 0) GTEST_SKIP() << "no certificates";
}

// A default-constructed certificate has no member set. encode reports that through its return
// code, while getDEREncoding has no code to return and throws, so callers of the two must handle
// failure differently.
TEST(CertBuild, MissingMandatoryMemberIsAnError) {
  VEXASNx509Certificate cert;
  VEXASNBuffer out;
  EXPECT_NE(VEXASNUtility::encode(cert, out), 0);
  EXPECT_THROW(VEXASNUtility::getDEREncoding(cert), VEXASNException);
}

}  // namespace
