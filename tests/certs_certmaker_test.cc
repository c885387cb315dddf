// Certificates made and signed here: a self-signed certificate for every
// signature code as OpenSSL reads and verifies it (our own verifier for the
// codes OpenSSL cannot check), key identifiers, the caller's extensions,
// 2,000 random serials in certificates OpenSSL loads, the Diffie-Hellman
// placeholder, and the refusals that come before any key is made.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "crypto_test_util.h"
#include "vexasnutility.h"
#include "vexasnx509.h"
#include "vexkm.h"
#include "vexkmcms_certmaker.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_keypair.h"
#include "vexkmcms_name.h"
#include "vexkmcms_sigalg.h"
#include "vexkmguard.h"
#include "vexkryutility.h"

namespace {

using cryptotest::hex;
using cryptotest::run;
using cryptotest::TempDir;
using cryptotest::writeFile;

// The lambda initialises a function-local static, so the library's algorithm factory is set up
// once, on the first call, and later calls return the same object. Tests reach the factory only
// through here, which is why none of them initialises it itself.
const VEXKRYCompositeAlgorithmFactory& factory() {
  static auto f = [] {
    EXPECT_EQ(KMCMS_InitAlgorithmFactory(), 0);
    return KMCMS_GetAlgorithmFactory();
  }();
  return *f;
}

// Built once and shared as both subject and issuer. The object is allocated with new and never
// deleted, so no destructor runs for it at process exit. KMCMS_BuildName reports no status of its
// own, hence the guard, which turns a failure into a code that can be compared with 0. The
// const_casts are there because the item's fields are plain char pointers while the literals are
// const.
const VEXASNx500Name& subjectName() {
  static auto* name = [] {
    auto* n = new VEXASNx500Name;
    VEXKM_DNItem d{};
    d.commonName = const_cast<char*>("Test CA");
    d.orgName = const_cast<char*>("Acme");
    d.countryName = const_cast<char*>("US");
    EXPECT_EQ(vexkm::guard([&] {
                KMCMS_BuildName(&d, *n);
                return 0;
              }),
              0);
    return n;
  }();
  return *name;
}

// Lets unique_ptr release the certificate with OpenSSL's own function, so an ASSERT that leaves a
// test early does not leak it.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// d2i_X509 advances the pointer it is given, so it gets the local p and not the buffer's own
// pointer. A parse failure comes back as a null X509Ptr, which callers must test before using it.
X509Ptr loaded(const VEXBuffer& der) {
  const unsigned char* p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.length())));
}

// The code starts at -1 so that a result nobody filled in cannot pass for success. The DER is set
// only when the code is 0, while the key is whatever the maker left in it, which is what the
// refusal tests look at.
struct Made {
  int code = -1;
  VEXBuffer der;
  VEXKRYKey key;
};

// The version is the encoded X.509 number, one below the usual name: 0 is v1 and the default 2 is
// v3. A keySize of 0 leaves the size to the signature code, for example P-256 for code 22 and
// P-384 for code 23.
Made selfSigned(unsigned sigAlg, int version = 2, int days = 30,
                const VEXBuffer& extensions = VEXBuffer(), unsigned keySize = 0) {
  Made m;
  VEXASNx509Certificate cert;
  m.code = vexkm::guard([&] {
    KMCMS_MakeSelfSignedCertSigExt(factory(), sigAlg, keySize, nullptr, subjectName(), version,
                                   days, extensions, cert, m.key);
    return 0;
  });
  // The certificate is encoded only after success, since a refused call may have left it unfilled
  // and this encoding runs outside the guard.
  if (m.code == 0) m.der = VEXASNUtility::getDEREncoding(cert);
  return m;
}

// `openssl x509 -text` of the certificate and whether `openssl verify
// -check_ss_sig` accepts it as its own CA (weak digests allowed: this checks
// the signature, not the policy).
std::string x509Text(const VEXBuffer& der, bool* verified = nullptr) {
  // The certificate is rewritten as PEM because the verify command below reads PEM files. The two
  // commands are joined with &&, so one exit status covers both the conversion and the text dump.
  // The temporary directory belongs to this call, so callers get the text and not a path.
  TempDir dir;
  writeFile(dir.file("c.der"), der);
  std::string out;
  EXPECT_EQ(run("openssl x509 -inform DER -in " + dir.file("c.der") + " -out " + dir.file("c.pem") +
                    " && openssl x509 -in " + dir.file("c.pem") + " -noout -text",
                &out),
            0)
      << out;
  // The same file serves as trust anchor and as the certificate under test. OpenSSL does not
  // normally check the signature on a self-signed trust anchor, so without -check_ss_sig a
  // certificate with a wrong signature could still be accepted. Only the exit status counts, and
  // the command's output is dropped.
  if (verified != nullptr) {
    std::string v;
    *verified = run("openssl verify -auth_level 0 -check_ss_sig -CAfile " + dir.file("c.pem") + " " +
                        dir.file("c.pem"),
                    &v) == 0;
  }
  return out;
}

struct CodeCase {
  unsigned code;
  const char* algorithm;  // "Signature Algorithm: ..." as openssl names it
  const char* key;        // the public-key lines, joined by " | "
  const char* pss;        // RSASSA-PSS "digest/salt length" as shown, or null
  bool opensslVerifies;   // else our own verifier checks the signature
};

// Each row is made with key size 0, so the key column also pins the default size or curve of its
// code. Codes 7 to 9 sign with PSS but keep a plain rsaEncryption key, whereas 50 to 52 mark the
// key itself as rsassaPss. The numbering has gaps: 25 has a test of its own below, and 13 and 53
// to 57 appear among the refusals.
const CodeCase kCodes[] = {
    {0, "sha256WithRSAEncryption", "rsaEncryption | Public-Key: (2048 bit)", nullptr, true},
    {1, "md5WithRSAEncryption", "rsaEncryption | Public-Key: (2048 bit)", nullptr, true},
    {2, "sha1WithRSAEncryption", "rsaEncryption | Public-Key: (2048 bit)", nullptr, true},
    {3, "sha224WithRSAEncryption", "rsaEncryption | Public-Key: (2048 bit)", nullptr, true},
    {4, "sha256WithRSAEncryption", "rsaEncryption | Public-Key: (2048 bit)", nullptr, true},
    {5, "sha384WithRSAEncryption", "rsaEncryption | Public-Key: (2048 bit)", nullptr, true},
    {6, "sha512WithRSAEncryption", "rsaEncryption | Public-Key: (2048 bit)", nullptr, true},
    {7, "rsassaPss", "rsaEncryption | Public-Key: (2048 bit)", "sha256/0x20", true},
    {8, "rsassaPss", "rsaEncryption | Public-Key: (2048 bit)", "sha256/0x20", true},
    {9, "rsassaPss", "rsaEncryption | Public-Key: (2048 bit)", "sha384/0x30", true},
    {10, "dsaWithSHA1", "dsaEncryption | Public-Key: (2048 bit)", nullptr, true},
    {11, "dsa_with_SHA224", "dsaEncryption | Public-Key: (2048 bit)", nullptr, true},
    {12, "dsa_with_SHA256", "dsaEncryption | Public-Key: (2048 bit)", nullptr, true},
    {19, "rsassaPss", "rsaEncryption | Public-Key: (2048 bit)", "sha512/0x40", true},
    {20, "ecdsa-with-SHA1", "id-ecPublicKey | Public-Key: (256 bit) | NIST CURVE: P-256", nullptr, true},
    {21, "ecdsa-with-SHA224", "id-ecPublicKey | Public-Key: (256 bit) | NIST CURVE: P-256", nullptr, true},
    {22, "ecdsa-with-SHA256", "id-ecPublicKey | Public-Key: (256 bit) | NIST CURVE: P-256", nullptr, true},
    {23, "ecdsa-with-SHA384", "id-ecPublicKey | Public-Key: (384 bit) | NIST CURVE: P-384", nullptr, true},
    {24, "ecdsa-with-SHA512", "id-ecPublicKey | Public-Key: (521 bit) | NIST CURVE: P-521", nullptr, true},
    {26, "rsassaPss", "rsaEncryption | Public-Key: (2048 bit)", "sha224/0x1C", true},
    {31, "RSA-SHA3-256", "rsaEncryption | Public-Key: (2048 bit)", nullptr, true},
    {32, "RSA-SHA3-384", "rsaEncryption | Public-Key: (2048 bit)", nullptr, true},
    {33, "RSA-SHA3-512", "rsaEncryption | Public-Key: (2048 bit)", nullptr, true},
    {36, "rsassaPss", "rsaEncryption | Public-Key: (2048 bit)", "sha3-256/0x20", true},
    {37, "rsassaPss", "rsaEncryption | Public-Key: (2048 bit)", "sha3-384/0x30", true},
    {38, "rsassaPss", "rsaEncryption | Public-Key: (2048 bit)", "sha3-512/0x40", true},
    {41, "ecdsa_with_SHA3-256", "id-ecPublicKey | Public-Key: (256 bit) | NIST CURVE: P-256", nullptr, false},
    {42, "ecdsa_with_SHA3-384", "id-ecPublicKey | Public-Key: (384 bit) | NIST CURVE: P-384", nullptr, false},
    {43, "ecdsa_with_SHA3-512", "id-ecPublicKey | Public-Key: (521 bit) | NIST CURVE: P-521", nullptr, false},
    {50, "rsassaPss", "rsassaPss | Public-Key: (2048 bit)", "sha256/0x20", true},
    {51, "rsassaPss", "rsassaPss | Public-Key: (2048 bit)", "sha256/0x20", true},
    {52, "rsassaPss", "rsassaPss | Public-Key: (2048 bit)", "sha3-256/0x20", true},
};

// The public-key block of `openssl x509 -text`: the algorithm, size and
// curve lines joined by " | ".
std::string keyLines(const std::string& text) {
  std::string result;
  size_t at = text.find("Public Key Algorithm: ");
  if (at == std::string::npos) return result;
  // The label is 22 characters long, so the value starts at offset 22 and runs to the end of its
  // line.
  result = text.substr(at + 22, text.find('\n', at) - at - 22);
  // A label that is not found is skipped, which is how RSA and DSA keys end up without a curve
  // part. For a match the code steps back to the start of the line, takes the whole line and
  // strips its indentation. Code 22 thus gives "id-ecPublicKey | Public-Key: (256 bit) | NIST
  // CURVE: P-256".
  for (const char* label : {"Public-Key: ", "NIST CURVE: "}) {
    size_t l = text.find(label, at);
    if (l == std::string::npos) continue;
    size_t start = text.rfind('\n', l) + 1;
    std::string line = text.substr(start, text.find('\n', l) - start);
    line.erase(0, line.find_first_not_of(' '));
    result += " | " + line;
  }
  return result;
}

// OpenSSL returns null when the certificate lacks the identifier. The word "none" then fails the
// comparison with a readable message, where reading through the null pointer would crash.
std::string hexOf(const ASN1_OCTET_STRING* s) {
  return s == nullptr ? "none" : hex(VEXBuffer(ASN1_STRING_get0_data(s), ASN1_STRING_length(s)));
}

class SelfSigned : public ::testing::TestWithParam<CodeCase> {};

TEST_P(SelfSigned, OpenSSLReadsAndVerifiesIt) {
  const CodeCase& c = GetParam();
  Made m = selfSigned(c.code);
  ASSERT_EQ(m.code, 0);
  bool verified = false;
  const std::string text = x509Text(m.der, &verified);
  EXPECT_NE(text.find(std::string("Signature Algorithm: ") + c.algorithm), std::string::npos) << text;
  EXPECT_EQ(keyLines(text), c.key) << text;
  // The expectation splits at the slash: "sha384/0x30" requires the hash sha384, MGF1 with sha384
  // and a salt of 0x30, which is 48 bytes. The mask digest therefore has to equal the message
  // digest, and in every row the salt is as long as the digest.
  if (c.pss != nullptr) {
    const std::string pss = c.pss;
    const std::string digest = pss.substr(0, pss.find('/'));
    for (const std::string& line : {"Hash Algorithm: " + digest, "Mask Algorithm: mgf1 with " + digest,
                                    "Salt Length: " + pss.substr(pss.find('/') + 1)})
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  // Only required where this OpenSSL can check the scheme; newer ones may
  // check more.
  if (c.opensslVerifies) {
    EXPECT_TRUE(verified) << text;
  }

  // Our verifier accepts every one of them (and is the check for the codes
  // OpenSSL cannot verify).
  VEXASNx509Certificate cert;
  // The certificate is decoded again from its DER, so the check covers what was written out and
  // not the object the maker filled. The signed part is then encoded once more, and the signature
  // matches only if that yields exactly the bytes that were signed.
  VEXASNUtility::setDEREncoding(m.der, cert);
  VEXBuffer sig;
  size_t bits = 0;
  ASSERT_EQ(cert.signature.get_value(sig, bits), 0);
  EXPECT_TRUE(VEXKRYUtility::verifyData(m.key.getPublicKey(),
                                        VEXASNUtility::getDEREncoding(cert.signatureAlgorithm),
                                        VEXASNUtility::getDEREncoding(cert.tbsCertificate), sig,
                                        factory()));

  // v3, issuer = subject, positive serial, and AKI key id = SKID = SHA-1 of
  // the subject public key as OpenSSL computes it.
  X509Ptr x = loaded(m.der);
  ASSERT_NE(x, nullptr);
  // OpenSSL also returns the encoded number, so 2 means v3.
  EXPECT_EQ(X509_get_version(x.get()), 2);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(x.get()), X509_get_issuer_name(x.get())), 0);
  // With a null second argument OpenSSL allocates the BIGNUM, and the test has to free it.
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x.get()), nullptr);
  ASSERT_NE(serial, nullptr);
  EXPECT_FALSE(BN_is_negative(serial));
  EXPECT_FALSE(BN_is_zero(serial));
  BN_free(serial);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned mdLen = 0;
  // This digest covers only the contents of the public-key bit string, not the whole
  // SubjectPublicKeyInfo. A key identifier hashed over the full structure would not match.
  ASSERT_EQ(X509_pubkey_digest(x.get(), EVP_sha1(), md, &mdLen), 1);
  const std::string expected = hex(VEXBuffer(md, mdLen));
  EXPECT_EQ(hexOf(X509_get0_subject_key_id(x.get())), expected);
  // In a self-signed certificate the issuer's key is the subject's key, so both identifiers must
  // be the same value.
  EXPECT_EQ(hexOf(X509_get0_authority_key_id(x.get())), expected);
}

// GoogleTest needs unique names made of letters, digits and underscores. The code number gives
// that as long as no code is listed twice.
INSTANTIATE_TEST_SUITE_P(Codes, SelfSigned, ::testing::ValuesIn(kCodes),
                         [](const ::testing::TestParamInfo<CodeCase>& p) {
                           return "Code" + std::to_string(p.param.code);
                         });

// Refusals come before any key is made: the key output stays null.
struct RefusalCase {
  const char* label;
  unsigned sigAlg;
  int version;
  int days;
  const char* extensionsHex;
  int code;
};

// The encoded version runs from 0 to 2, so 3 and -1 are the nearest values outside it. Codes 53,
// 55 and 56 are known but unsupported, whereas 13 and 57 are no signature code at all, and the two
// groups must return different errors. In the extension rows, 3000 is an empty DER SEQUENCE and
// 3003 announces three content bytes that do not follow.
const RefusalCase kRefusals[] = {
    {"VersionThree", 4, 3, 30, "", VEXKM_ERR_VALIDATION_KEY_WRONG_VERSION},
    {"VersionNegative", 22, -1, 30, "", VEXKM_ERR_VALIDATION_KEY_WRONG_VERSION},
    {"NegativeDays", 4, 2, -1, "", VEXKM_ERR_PARAMETER},
    {"Dilithium", 53, 2, 30, "", VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM},
    {"DilithiumLast", 55, 2, 30, "", VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM},
    {"Kyber", 56, 2, 30, "", VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM},
    {"CodeWithoutEntry", 13, 2, 30, "", VEXKM_ERR_SIGNATURE_ALGORITHM},
    {"CodeAboveTable", 57, 2, 30, "", VEXKM_ERR_SIGNATURE_ALGORITHM},
    {"EmptyExtensionList", 22, 2, 30, "3000", VEXKM_ERR_ASN},
    {"ExtensionsThatDoNotDecode", 22, 2, 30, "3003", VEXKM_ERR_ASN},
};

class SelfSignedRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SelfSignedRefused, NoKeyIsMade) {
  const RefusalCase& c = GetParam();
  Made m = selfSigned(c.sigAlg, c.version, c.days, cryptotest::unhex(c.extensionsHex));
  EXPECT_EQ(m.code, c.code);
  // The error code alone would not show the order of the steps. A maker that generated the key
  // first and checked its arguments afterwards would return the same code but leave a key here.
  EXPECT_TRUE(m.key.isNull());
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfSignedRefused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& p) { return p.param.label; });

// The caller's extensions are kept beside the key identifiers, and a
// certificate with extensions is v3 even when v1 was asked for.
TEST(SelfSignedExtensions, CallerExtensionsKeptAndVersionRaised) {
  // Extensions { basicConstraints critical CA:TRUE }
  const VEXBuffer ext = cryptotest::unhex("3011300f0603551d130101ff040530030101ff");
  // Version 0 asks for v1, which has no field for extensions, so the maker has to raise it to 2.
  // The text below then shows "Version: 3 (0x2)".
  Made m = selfSigned(22, 0, 10, ext);
  ASSERT_EQ(m.code, 0);
  bool verified = false;
  const std::string text = x509Text(m.der, &verified);
  EXPECT_TRUE(verified) << text;
  EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
  EXPECT_NE(text.find("X509v3 Basic Constraints: critical"), std::string::npos) << text;
  EXPECT_NE(text.find("CA:TRUE"), std::string::npos) << text;
  // The caller's list names neither identifier, so finding both shows that the maker adds its own
  // extensions to the list it was given.
  EXPECT_NE(text.find("X509v3 Subject Key Identifier"), std::string::npos) << text;
  EXPECT_NE(text.find("X509v3 Authority Key Identifier"), std::string::npos) << text;
}

// A Diffie-Hellman key cannot sign: its certificate carries a placeholder
// signature that OpenSSL loads and nothing verifies.
TEST(SelfSignedDiffieHellman, PlaceholderSignatureNeverVerifies) {
  Made m = selfSigned(25);
  ASSERT_EQ(m.code, 0);
  // Starts as true so that the check below passes only if x509Text has really stored a failed
  // verification.
  bool verified = true;
  const std::string text = x509Text(m.der, &verified);
  EXPECT_FALSE(verified);
  EXPECT_NE(text.find("dhKeyAgreement"), std::string::npos) << text;
  VEXASNx509Certificate cert;
  VEXASNUtility::setDEREncoding(m.der, cert);
  VEXBuffer sig;
  size_t bits = 0;
  ASSERT_EQ(cert.signature.get_value(sig, bits), 0);
  // The placeholder is a single zero octet. The field is still a well-formed bit string, which is
  // why the certificate loads.
  EXPECT_EQ(hex(sig), "00");
}

// 2,000 certificates, each with a new random serial, all load in OpenSSL
// with the serial we wrote; a v1 certificate without extensions verifies.
TEST(MakeCertificate, TwoThousandSerialsLoadInOpenSSL) {
  // One key pair, one encoded public key and one algorithm identifier serve all 2,000
  // certificates, so the loop spends no time on key generation and only the serial is new on each
  // pass.
  VEXKRYKey priv;
  VEXKRYKey pub;
  ASSERT_EQ(KMCMS_MakeKeyPair(factory(), 22, 0, nullptr, priv, pub, false), 0);
  VEXASNSubjectPublicKeyInfo spki;
  VEXASNUtility::setDEREncoding(pub.getSubjectPublicKeyInfo(), spki);
  VEXASNAlgorithmID algId;
  ASSERT_EQ(setAlgId(22, &priv, algId), 0);
  VEXBuffer last;
  for (int i = 0; i < 2000; ++i) {
    VEXASNInteger serial;
    VEXASNx509Certificate cert;
    ASSERT_EQ(vexkm::guard([&] {
                KMCMS_MakeRandSerial(serial);
                // Version 0 with an empty extension buffer has to stay v1, the opposite of the
                // raised version tested above.
                KMCMS_MakeCertificate(factory(), 0, serial, algId, subjectName(), 1, subjectName(),
                                      spki, VEXBuffer(), priv, cert);
                return 0;
              }),
              0);
    last = VEXASNUtility::getDEREncoding(cert);
    X509Ptr x = loaded(last);
    ASSERT_NE(x, nullptr) << i;
    VEXBuffer magnitude;
    // DER puts a zero octet before a positive number whose top bit is set, and OpenSSL drops it
    // when it loads the integer. A serial encoded as 00 9F ... is held there as 9F ..., so the
    // comparison needs the unsigned magnitude and not the signed octets.
    ASSERT_EQ(serial.get_value_unsigned(magnitude), 0);
    const ASN1_INTEGER* s = X509_get0_serialNumber(x.get());
    ASSERT_EQ(hex(VEXBuffer(ASN1_STRING_get0_data(s), ASN1_STRING_length(s))), hex(magnitude)) << i;
  }
  // The loop loads certificates in-process, while x509Text starts several openssl processes, so
  // only the last certificate is verified that way.
  bool verified = false;
  const std::string text = x509Text(last, &verified);
  EXPECT_TRUE(verified) << text;
  EXPECT_NE(text.find("Version: 1 (0x0)"), std::string::npos) << text;
  // OpenSSL heads its extension block with "X509v3 extensions:", so the missing text shows that no
  // key identifiers were added either.
  EXPECT_EQ(text.find("X509v3"), std::string::npos) << text;
}

// The key size of a key record's certificate.
TEST(KeySizeOfRecord, FromTheCertificateKey) {
  for (unsigned code : {22u, 23u}) {
    Made m = selfSigned(code);
    ASSERT_EQ(m.code, 0);
    VEXASNx509Certificate cert;
    VEXASNUtility::setDEREncoding(m.der, cert);
    VEXASNKeyRecord record;
    // The record's content is a choice, so the certificate alternative is selected before the copy
    // is written into it.
    ASSERT_EQ(record.content.select(VEXASNKeyRecordContent::CERTIFICATE), 0);
    VEXASNUtility::copy(cert, record.content.certificate.get_value());
    EXPECT_EQ(KMCMS_GetKeySizeInBits(record), code == 22 ? 256u : 384u);
  }
  // A default-constructed record holds no certificate. The answer must be 0 and not an exception,
  // since this call runs without the guard.
  VEXASNKeyPairRecord pending;
  EXPECT_EQ(KMCMS_GetKeySizeInBits(pending), 0u);
}

}  // namespace
