// New and re-created certificate requests and self-signed certificates
// through the exported functions, on native, PKCS#12 and in-memory
// databases: every request as `openssl req -verify -text` reads it (subject,
// requested extensions, signature algorithm, key), every self-signed
// certificate as `openssl verify -check_ss_sig` accepts it with AKI = SKID =
// SHA-1 of its public key, the refusals that must change nothing, and
// failures injected at each step (store refusal, output file that cannot be
// opened) that must leave the database and the directory as they were.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "keylabels.h"
#include "testdir.h"
#include "vexkm.h"

namespace {

using Bytes = std::vector<unsigned char>;
using vexkmtest::TempDir;

constexpr const char* kPassword = "Req-test-pass-1";

void writeFile(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Output and exit status of a shell command (stderr joined).
int run(const std::string& cmd, std::string* out = nullptr) {
  std::string text;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  int rc = pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Der {
  unsigned char* data = nullptr;
  uint32_t length = 0;
  ~Der() { VEXKM_Free(data); }
  Bytes bytes() const { return data == nullptr ? Bytes() : Bytes(data, data + length); }
};

struct CertDer {
  unsigned char* data = nullptr;
  int32_t length = 0;
  ~CertDer() { VEXKM_Free(data); }
  Bytes bytes() const { return data == nullptr ? Bytes() : Bytes(data, data + length); }
};

VEXKM_DNItem dn(const char* cn) {
  VEXKM_DNItem d{};
  d.commonName = const_cast<char*>(cn);
  d.orgName = const_cast<char*>("Acme Widgets");
  d.countryName = const_cast<char*>("DE");
  return d;
}

// A record asking for a DNS name, an e-mail name and two key usages.
VEXKM_ExtensionRecord serverExtensions() {
  VEXKM_ExtensionRecord r{};
  r.caFlag = "false";
  r.dnsList = "www.example.com";
  r.emailList = "admin@example.com";
  r.keyUsageList = "digitalSignature, keyEncipherment";
  return r;
}

// Names and sizes of the files in a directory: what a failed call must not
// change.
std::map<std::string, uintmax_t> listing(const std::string& dir) {
  std::map<std::string, uintmax_t> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out[e.path().filename().string()] = e.is_regular_file() ? e.file_size() : 0;
  return out;
}

std::vector<std::string> requestLabels(VEXKM_DB_HANDLE h) {
  VEXKM_LabelList* list = nullptr;
  EXPECT_EQ(VEXKM_GetReqKeyDbLabelList(h, &list), 0);
  std::vector<std::string> out;
  for (const VEXKM_LabelList* l = list; l != nullptr; l = l->next) out.emplace_back(l->label);
  VEXKM_FreeLabelList(list);
  return out;
}

// `openssl req -verify -noout -text` of a DER request; verified tells
// whether openssl accepted the self-signature.
std::string requestText(const TempDir& dir, const Bytes& der, bool* verified) {
  writeFile(dir.file("r.der"), der);
  std::string out;
  int rc = run("openssl req -inform DER -in " + dir.file("r.der") + " -verify -noout -text", &out);
  const bool ok = rc == 0 && out.find("verify OK") != std::string::npos;
  if (verified != nullptr) *verified = ok;
  // A scheme this OpenSSL cannot verify (ECDSA with SHA-3) stops -verify
  // before the text; the text alone is still read.
  if (!ok) {
    EXPECT_EQ(run("openssl req -inform DER -in " + dir.file("r.der") + " -noout -text", &out), 0) << out;
  }
  return out;
}

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr loadCert(const Bytes& der) {
  const unsigned char* p = der.data();
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

Bytes octets(const ASN1_OCTET_STRING* s) {
  return s == nullptr ? Bytes() : Bytes(s->data, s->data + s->length);
}

// SKID, AKI key id and SHA-1 of the subjectPublicKey bits (RFC 5280
// 4.2.1.2 method 1) must all be the same 20 bytes.
void expectKeyIdentifiers(const Bytes& der) {
  X509Ptr x = loadCert(der);
  ASSERT_NE(x, nullptr);
  const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x.get());
  ASSERT_NE(bits, nullptr);
  unsigned char sha1[SHA_DIGEST_LENGTH];
  SHA1(bits->data, static_cast<size_t>(bits->length), sha1);
  const Bytes want(sha1, sha1 + sizeof sha1);
  EXPECT_EQ(octets(X509_get0_subject_key_id(x.get())), want);
  EXPECT_EQ(octets(X509_get0_authority_key_id(x.get())), want);
}

bool opensslVerifiesSelfSigned(const TempDir& dir, const Bytes& der) {
  writeFile(dir.file("c.der"), der);
  std::string out;
  return run("openssl x509 -inform DER -in " + dir.file("c.der") + " -out " + dir.file("c.pem") +
                 " && openssl verify -auth_level 0 -check_ss_sig -CAfile " + dir.file("c.pem") +
                 " " + dir.file("c.pem"),
             &out) == 0;
}

std::string certText(const TempDir& dir, const Bytes& der) {
  writeFile(dir.file("t.der"), der);
  std::string out;
  EXPECT_EQ(run("openssl x509 -inform DER -in " + dir.file("t.der") + " -noout -text", &out), 0) << out;
  return out;
}

class CertReq : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(VEXKM_Init(), 0); }
  void SetUp() override {
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(dir.file("k.kdb").c_str(), kPassword, 0, VEXKM_DBTYPE_NATIVE, 0,
                                     0, &db),
              0);
  }
  void TearDown() override {
    if (db != 0) VEXKM_CloseKeyDb(db);
  }
  TempDir dir;
  TempDir scratch;  // openssl's files, kept apart from the database's
  VEXKM_DB_HANDLE db = 0;
};

// ------------------------------------------------------------- requests

struct SigCase {
  int code;
  int keySize;
  const char* algorithm;  // "Signature Algorithm: ..." as openssl names it
  const char* key;        // "Public Key Algorithm: ..." as openssl names it
  const char* keyLine;    // the size or curve line openssl prints
  bool opensslVerifies;   // else only our own check at creation ran
};

const SigCase kSigCases[] = {
    {0, 0, "sha256WithRSAEncryption", "rsaEncryption", "(2048 bit)", true},
    {1, 0, "md5WithRSAEncryption", "rsaEncryption", "(2048 bit)", true},
    {2, 0, "sha1WithRSAEncryption", "rsaEncryption", "(2048 bit)", true},
    {3, 0, "sha224WithRSAEncryption", "rsaEncryption", "(2048 bit)", true},
    {4, 3072, "sha256WithRSAEncryption", "rsaEncryption", "(3072 bit)", true},
    {5, 0, "sha384WithRSAEncryption", "rsaEncryption", "(2048 bit)", true},
    {6, 0, "sha512WithRSAEncryption", "rsaEncryption", "(2048 bit)", true},
    {7, 0, "rsassaPss", "rsaEncryption", "(2048 bit)", true},
    {8, 0, "rsassaPss", "rsaEncryption", "(2048 bit)", true},
    {9, 0, "rsassaPss", "rsaEncryption", "(2048 bit)", true},
    {10, 0, "dsaWithSHA1", "dsaEncryption", "(2048 bit)", true},
    {11, 0, "dsa_with_SHA224", "dsaEncryption", "(2048 bit)", true},
    {12, 0, "dsa_with_SHA256", "dsaEncryption", "(2048 bit)", true},
    {19, 0, "rsassaPss", "rsaEncryption", "(2048 bit)", true},
    {20, 0, "ecdsa-with-SHA1", "id-ecPublicKey", "P-256", true},
    {21, 0, "ecdsa-with-SHA224", "id-ecPublicKey", "P-256", true},
    {22, 0, "ecdsa-with-SHA256", "id-ecPublicKey", "P-256", true},
    {23, 0, "ecdsa-with-SHA384", "id-ecPublicKey", "P-384", true},
    {24, 0, "ecdsa-with-SHA512", "id-ecPublicKey", "P-521", true},
    {22, 384, "ecdsa-with-SHA256", "id-ecPublicKey", "P-384", true},
    {26, 0, "rsassaPss", "rsaEncryption", "(2048 bit)", true},
    {31, 0, "RSA-SHA3-256", "rsaEncryption", "(2048 bit)", true},
    {32, 0, "RSA-SHA3-384", "rsaEncryption", "(2048 bit)", true},
    {33, 0, "RSA-SHA3-512", "rsaEncryption", "(2048 bit)", true},
    {36, 0, "rsassaPss", "rsaEncryption", "(2048 bit)", true},
    {37, 0, "rsassaPss", "rsaEncryption", "(2048 bit)", true},
    {38, 0, "rsassaPss", "rsaEncryption", "(2048 bit)", true},
    {41, 0, "ecdsa_with_SHA3-256", "id-ecPublicKey", "P-256", false},
    {42, 0, "ecdsa_with_SHA3-384", "id-ecPublicKey", "P-384", false},
    {43, 0, "ecdsa_with_SHA3-512", "id-ecPublicKey", "P-521", false},
    {50, 0, "rsassaPss", "rsassaPss", "(2048 bit)", true},
    {51, 0, "rsassaPss", "rsassaPss", "(2048 bit)", true},
    {52, 0, "rsassaPss", "rsassaPss", "(2048 bit)", true},
};

class RequestCodes : public CertReq, public ::testing::WithParamInterface<SigCase> {};

// Each code gives the key it names and a request signed as it names, with
// the subject and the requested extensions; the request item is stored and
// signed anew by VEXKM_ReCreateCertReqSig for the same key.
TEST_P(RequestCodes, RequestAsOpensslReadsIt) {
  const SigCase& c = GetParam();
  VEXKM_DNItem subject = dn("req.example.com");
  VEXKM_ExtensionRecord ext = serverExtensions();
  Der der;
  ASSERT_EQ(VEXKM_CreateNewCertReqWithExtensions(db, "req", c.keySize, &subject, c.code, &ext,
                                                 &der.data, &der.length),
            0);
  bool verified = false;
  std::string text = requestText(scratch, der.bytes(), &verified);
  if (c.opensslVerifies) {
    EXPECT_TRUE(verified) << text;
  }
  EXPECT_NE(text.find("Subject: C = DE, O = Acme Widgets, CN = req.example.com"), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("Signature Algorithm: ") + c.algorithm), std::string::npos) << text;
  EXPECT_NE(text.find(std::string("Public Key Algorithm: ") + c.key), std::string::npos) << text;
  EXPECT_NE(text.find(c.keyLine), std::string::npos) << text;
  EXPECT_NE(text.find("Requested Extensions:"), std::string::npos) << text;
  EXPECT_NE(text.find("email:admin@example.com, DNS:www.example.com"), std::string::npos) << text;
  EXPECT_NE(text.find("Digital Signature, Key Encipherment"), std::string::npos) << text;
  EXPECT_EQ(requestLabels(db), std::vector<std::string>{"req"});

  Der again;
  ASSERT_EQ(VEXKM_ReCreateCertReqSig(db, "req", c.code, nullptr, &again.data, &again.length), 0);
  std::string againText = requestText(scratch, again.bytes(), &verified);
  if (c.opensslVerifies) {
    EXPECT_TRUE(verified) << againText;
  }
  // The same subject, key and attributes, signed once more.
  auto body = [](const std::string& t) { return t.substr(0, t.find("Signature Value:")); };
  EXPECT_EQ(body(againText), body(text));
}

INSTANTIATE_TEST_SUITE_P(Codes, RequestCodes, ::testing::ValuesIn(kSigCases),
                         [](const ::testing::TestParamInfo<SigCase>& p) {
                           return "code" + std::to_string(p.param.code) + "_" +
                                  std::to_string(p.param.keySize);
                         });

// VEXKM_CreateNewCertReq signs with SHA-256 with RSA and writes the request
// as a PEM file openssl reads; the file comes only with the stored item.
TEST_F(CertReq, DefaultRequestFileIsPemThatOpensslVerifies) {
  VEXKM_DNItem subject = dn("file.example.com");
  const std::string pem = dir.file("req.pem");
  Der der;
  ASSERT_EQ(VEXKM_CreateNewCertReq(db, "file", 0, &subject, pem.c_str(), &der.data, &der.length), 0);
  std::string out;
  ASSERT_EQ(run("openssl req -in " + pem + " -verify -noout -text", &out), 0) << out;
  EXPECT_NE(out.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos) << out;
  EXPECT_NE(out.find("Attributes:"), std::string::npos) << out;
  EXPECT_EQ(out.find("X509v3"), std::string::npos) << "no attributes asked for";
  ASSERT_EQ(run("openssl req -in " + pem + " -outform DER -out " + scratch.file("f.der"), &out), 0);
  std::ifstream in(scratch.file("f.der"), std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), der.bytes()) << "file and copy are one request";
  EXPECT_EQ(requestLabels(db), std::vector<std::string>{"file"});
}

// Caller-made attributes go into the request as given; a record asking for
// nothing gives a request without attributes.
TEST_F(CertReq, AttributesAsGivenAndEmptyRecordGivesNone) {
  VEXKM_DNItem subject = dn("attr.example.com");
  // [0] { challengePassword "letmein1" }
  const Bytes attrs = {0xA0, 0x17, 0x30, 0x15, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D,
                       0x01, 0x09, 0x07, 0x31, 0x08, 0x0C, 0x06, 'l', 'e', 't', 'm', 'e', 'i'};
  Bytes fixed = attrs;
  fixed[1] = static_cast<unsigned char>(fixed.size() - 2);
  fixed[3] = static_cast<unsigned char>(fixed.size() - 4);
  Der der;
  ASSERT_EQ(VEXKM_CreateNewCertReqSigExt(db, "attr", 0, &subject, 4, fixed.data(),
                                         static_cast<uint32_t>(fixed.size()), nullptr, &der.data,
                                         &der.length),
            0);
  bool verified = false;
  std::string text = requestText(scratch, der.bytes(), &verified);
  EXPECT_TRUE(verified) << text;
  EXPECT_NE(text.find("challengePassword"), std::string::npos) << text;
  EXPECT_NE(text.find("letmei"), std::string::npos) << text;

  VEXKM_ExtensionRecord none{};
  Der plain;
  ASSERT_EQ(VEXKM_CreateNewCertReqWithExtensions(db, "plain", 0, &subject, 22, &none, &plain.data,
                                                 &plain.length),
            0);
  text = requestText(scratch, plain.bytes(), &verified);
  EXPECT_TRUE(verified) << text;
  EXPECT_EQ(text.find("X509v3"), std::string::npos) << text;
  // The DER ends with the empty [0] set right before the signature part.
  const Bytes b = plain.bytes();
  bool emptySet = false;
  for (size_t i = 0; i + 2 < b.size(); ++i)
    if (b[i] == 0xA0 && b[i + 1] == 0x00 && b[i + 2] == 0x30) emptySet = true;
  EXPECT_TRUE(emptySet);
}

// A Diffie-Hellman request carries the key with a one-zero-octet
// placeholder signature; it is stored, never verified.
TEST_F(CertReq, DiffieHellmanRequestIsStoredUnsigned) {
  VEXKM_DNItem subject = dn("dh.example.com");
  Der der;
  ASSERT_EQ(VEXKM_CreateNewCertReqSigExt(db, "dh", 0, &subject, 25, nullptr, 0, nullptr, &der.data,
                                         &der.length),
            0);
  const Bytes b = der.bytes();
  ASSERT_GE(b.size(), 4u);
  // ... BIT STRING { 0 unused bits, 0x00 } closes the request.
  EXPECT_EQ(Bytes(b.end() - 4, b.end()), (Bytes{0x03, 0x02, 0x00, 0x00}));
  std::string out;
  writeFile(scratch.file("dh.der"), b);
  ASSERT_EQ(run("openssl req -inform DER -in " + scratch.file("dh.der") + " -noout -text", &out), 0) << out;
  EXPECT_NE(out.find("DH Public-Key: (2048 bit)"), std::string::npos) << out;
  EXPECT_EQ(requestLabels(db), std::vector<std::string>{"dh"});
}

// Re-created requests with new attributes: an extension record's
// extensions, or caller-made attributes replacing a pending request's own;
// the base64 file form; the same public key every time.
TEST_F(CertReq, ReCreatedRequestsTakeNewAttributes) {
  VEXKM_DNItem subject = dn("again.example.com");
  VEXKM_ExtensionRecord ext = serverExtensions();
  Der first;
  ASSERT_EQ(VEXKM_CreateNewCertReqWithExtensions(db, "pending", 0, &subject, 22, &ext, &first.data,
                                                 &first.length),
            0);
  ASSERT_EQ(VEXKM_CreateSelfSignedCert(db, "owned", 0, 2, 0, &subject, 10, nullptr, 0), 0);
  auto publicKey = [&](const Bytes& der) {
    writeFile(scratch.file("pk.der"), der);
    std::string out;
    EXPECT_EQ(run("openssl req -inform DER -in " + scratch.file("pk.der") + " -noout -pubkey", &out), 0);
    return out;
  };

  VEXKM_ExtensionRecord other{};
  other.dnsList = "other.example.com";
  Der withExt;
  ASSERT_EQ(VEXKM_ReCreateCertReqWithExtensions(db, "owned", 0, &other, &withExt.data, &withExt.length), 0);
  bool verified = false;
  std::string text = requestText(scratch, withExt.bytes(), &verified);
  EXPECT_TRUE(verified) << text;
  EXPECT_NE(text.find("DNS:other.example.com"), std::string::npos) << text;
  EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos) << "code 0 chooses by the RSA key";

  // The pending request's extensions are replaced by a challenge password.
  const Bytes attrs = {0xA0, 0x17, 0x30, 0x15, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01,
                       0x09, 0x07, 0x31, 0x08, 0x0C, 0x06, 'a', 'g', 'a', 'i', 'n', '!'};
  const std::string pem = dir.file("again.pem");
  ASSERT_EQ(VEXKM_ReCreateCertReqSigExt(db, "pending", 23, attrs.data(), static_cast<uint32_t>(attrs.size()),
                                        pem.c_str(), nullptr, nullptr),
            0);
  std::string out;
  ASSERT_EQ(run("openssl req -in " + pem + " -verify -noout -text", &out), 0) << out;
  EXPECT_NE(out.find("again!"), std::string::npos) << out;
  EXPECT_EQ(out.find("DNS:www.example.com"), std::string::npos) << out;
  EXPECT_NE(out.find("ecdsa-with-SHA384"), std::string::npos) << out;

  // Without a code the pending EC request is signed by the key's default.
  Der plain;
  ASSERT_EQ(VEXKM_ReCreateCertReq(db, "pending", nullptr, &plain.data, &plain.length), 0);
  text = requestText(scratch, plain.bytes(), &verified);
  EXPECT_TRUE(verified) << text;
  EXPECT_NE(text.find("ecdsa-with-SHA256"), std::string::npos) << text;
  EXPECT_NE(text.find("DNS:www.example.com"), std::string::npos) << "its own attributes are kept";
  EXPECT_EQ(publicKey(plain.bytes()), publicKey(first.bytes()));
  EXPECT_EQ(requestLabels(db), std::vector<std::string>{"pending"});
}

// ------------------------------------------------- self-signed certificates

class SelfSignedCodes : public CertReq, public ::testing::WithParamInterface<SigCase> {};

// Each code gives a stored, trusted certificate that openssl accepts as its
// own CA (where OpenSSL checks that signature) with the key identifiers of
// RFC 5280 and the caller's extensions; a request re-created from it carries
// its subject and key.
TEST_P(SelfSignedCodes, CertificateAsOpensslVerifiesIt) {
  const SigCase& c = GetParam();
  VEXKM_DNItem subject = dn("Root CA");
  VEXKM_ExtensionRecord ext{};
  ext.caFlag = "true";
  ext.keyUsageList = "keyCertSign, cRLSign";
  CertDer der;
  ASSERT_EQ(VEXKM_CreateSelfSignedCertWithExtensions(db, "root", 2, c.keySize, &subject, 30, c.code,
                                                     &ext, &der.data, &der.length),
            0);
  if (c.opensslVerifies) {
    EXPECT_TRUE(opensslVerifiesSelfSigned(scratch, der.bytes()));
  }
  unsigned char selfSigned = 0;
  ASSERT_EQ(VEXKM_IsSelfSignedCert(der.data, static_cast<uint32_t>(der.length), &selfSigned), 0);
  EXPECT_EQ(selfSigned, 1);
  expectKeyIdentifiers(der.bytes());
  std::string text = certText(scratch, der.bytes());
  EXPECT_NE(text.find(std::string("Signature Algorithm: ") + c.algorithm), std::string::npos) << text;
  EXPECT_NE(text.find(c.keyLine), std::string::npos) << text;
  EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
  EXPECT_NE(text.find("CA:TRUE"), std::string::npos) << text;
  EXPECT_NE(text.find("Certificate Sign, CRL Sign"), std::string::npos) << text;
  EXPECT_EQ(vexkmtest::keyLabels(db), std::vector<std::string>{"root"});

  Der req;
  ASSERT_EQ(VEXKM_ReCreateCertReqSig(db, "root", c.code, nullptr, &req.data, &req.length), 0);
  bool verified = false;
  std::string reqText = requestText(scratch, req.bytes(), &verified);
  if (c.opensslVerifies) {
    EXPECT_TRUE(verified) << reqText;
  }
  EXPECT_NE(reqText.find("Subject: C = DE, O = Acme Widgets, CN = Root CA"), std::string::npos) << reqText;
  EXPECT_EQ(requestLabels(db), std::vector<std::string>{}) << "re-creating stores nothing";
}

INSTANTIATE_TEST_SUITE_P(Codes, SelfSignedCodes, ::testing::ValuesIn(kSigCases),
                         [](const ::testing::TestParamInfo<SigCase>& p) {
                           return "code" + std::to_string(p.param.code) + "_" +
                                  std::to_string(p.param.keySize);
                         });

// The certificate file in both forms: base64 in "CERTIFICATE" armour, or
// the raw DER. A certificate always carries its key identifiers, so it is
// version 3 whatever version was asked for.
TEST_F(CertReq, SelfSignedFilesInBothForms) {
  VEXKM_DNItem subject = dn("Files CA");
  const std::string pem = dir.file("ca.pem");
  const std::string raw = dir.file("ca.der");
  ASSERT_EQ(VEXKM_CreateSelfSignedCert(db, "pem", 1, 0, 0, &subject, 10, pem.c_str(), 1), 0);
  ASSERT_EQ(VEXKM_CreateSelfSignedCertSigExt(db, "raw", 0, 2, 0, &subject, 10, 22, nullptr, 0,
                                             raw.c_str(), 0),
            0);
  std::string out;
  ASSERT_EQ(run("openssl verify -check_ss_sig -CAfile " + pem + " " + pem, &out), 0) << out;
  EXPECT_NE(readText(pem).find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  ASSERT_EQ(run("openssl x509 -inform DER -in " + raw + " -noout -text", &out), 0) << out;
  EXPECT_NE(out.find("ecdsa-with-SHA256"), std::string::npos) << out;
  EXPECT_NE(out.find("Version: 3 (0x2)"), std::string::npos) << out;
  EXPECT_EQ(vexkmtest::keyLabels(db), (std::vector<std::string>{"pem", "raw"}));
}

// ------------------------------------------------------ kinds of database

struct StoreCase {
  const char* name;
  bool inMemory;
  int kind;
  const char* file;
};

class StoreKinds : public ::testing::TestWithParam<StoreCase> {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(VEXKM_Init(), 0); }
  TempDir dir;
  TempDir scratch;
};

// A request and a self-signed certificate in each kind of database: both
// listed, both re-created as requests openssl verifies, and (for files)
// still there after the database is opened again.
TEST_P(StoreKinds, RequestAndSelfSignedAreStoredAndSignAgain) {
  const StoreCase& c = GetParam();
  VEXKM_DB_HANDLE h = 0;
  const std::string path = dir.file(c.file);
  if (c.inMemory)
    ASSERT_EQ(VEXKM_CreateNewKeyDbData(kPassword, 0, &h), 0);
  else
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(path.c_str(), kPassword, 0, c.kind, 0, 0, &h), 0);
  VEXKM_DNItem subject = dn("store.example.com");
  ASSERT_EQ(VEXKM_CreateNewCertReq(h, "pending", 0, &subject, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(VEXKM_CreateSelfSignedCertSigExt(h, "ca", 1, 2, 256, &subject, 365, 22, nullptr, 0,
                                             nullptr, 0),
            0);
  // A second default key takes the flag from the first.
  ASSERT_EQ(VEXKM_CreateSelfSignedCertSigExt(h, "ca2", 1, 2, 256, &subject, 365, 22, nullptr, 0,
                                             nullptr, 0),
            0);
  auto check = [&](VEXKM_DB_HANDLE db) {
    EXPECT_EQ(requestLabels(db), std::vector<std::string>{"pending"});
    EXPECT_EQ(vexkmtest::keyLabels(db), (std::vector<std::string>{"ca", "ca2"}));
    for (const char* label : {"pending", "ca"}) {
      Der der;
      ASSERT_EQ(VEXKM_ReCreateCertReq(db, label, nullptr, &der.data, &der.length), 0) << label;
      bool verified = false;
      std::string text = requestText(scratch, der.bytes(), &verified);
      EXPECT_TRUE(verified) << label << "\n" << text;
      EXPECT_NE(text.find("CN = store.example.com"), std::string::npos) << text;
    }
  };
  check(h);
  EXPECT_EQ(VEXKM_CreateNewCertReq(h, "ca", 0, &subject, nullptr, nullptr, nullptr),
            VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL)
      << "a certificate's label is in use for requests too";
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  if (c.inMemory) return;
  ASSERT_EQ(VEXKM_OpenKeyDbMode2(path.c_str(), kPassword, "ro", &h), 0);
  check(h);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StoreKinds,
                         ::testing::Values(StoreCase{"native", false, VEXKM_DBTYPE_NATIVE, "n.kdb"},
                                           StoreCase{"pkcs12", false, VEXKM_DBTYPE_PKCS12, "p.p12"},
                                           StoreCase{"memory", true, 0, ""}),
                         [](const ::testing::TestParamInfo<StoreCase>& p) { return std::string(p.param.name); });

// ---------------------------------------------------- refusals and undo

// Everything the database and the directory hold, for before/after checks.
struct Snapshot {
  std::vector<std::string> keys;
  std::vector<std::string> requests;
  std::map<std::string, uintmax_t> files;
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(VEXKM_DB_HANDLE h, const TempDir& dir) {
  return {vexkmtest::keyLabels(h), requestLabels(h), listing(dir.path())};
}

// Refusals change nothing: no item, no file, the codes the header names.
TEST_F(CertReq, RefusalsChangeNothing) {
  VEXKM_DNItem subject = dn("refused.example.com");
  ASSERT_EQ(VEXKM_CreateSelfSignedCert(db, "taken", 0, 2, 0, &subject, 10, nullptr, 0), 0);
  const Snapshot before = snapshot(db, dir);
  const std::string file = dir.file("out.pem");
  Der der;
  CertDer cert;
  struct Case {
    const char* what;
    int want;
    int got;
  };
  VEXKM_DNItem blank{};
  const Case cases[] = {
      {"request, Dilithium", VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM,
       VEXKM_CreateNewCertReqSigExt(db, "pq", 0, &subject, 53, nullptr, 0, file.c_str(), &der.data, &der.length)},
      {"request, Kyber", VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM,
       VEXKM_CreateNewCertReqSigExt(db, "pq", 0, &subject, 56, nullptr, 0, file.c_str(), &der.data, &der.length)},
      {"certificate, Dilithium", VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM,
       VEXKM_CreateSelfSignedCertSigExt(db, "pq", 0, 2, 0, &subject, 10, 55, nullptr, 0, file.c_str(), 1)},
      {"certificate, Kyber", VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM,
       VEXKM_CreateSelfSignedCertSigExt(db, "pq", 0, 2, 0, &subject, 10, 56, nullptr, 0, file.c_str(), 1)},
      {"request, code without entry", VEXKM_ERR_SIGNATURE_ALGORITHM,
       VEXKM_CreateNewCertReqSigExt(db, "x", 0, &subject, 13, nullptr, 0, file.c_str(), nullptr, nullptr)},
      {"certificate, code 57", VEXKM_ERR_SIGNATURE_ALGORITHM,
       VEXKM_CreateSelfSignedCertSigExt(db, "x", 0, 2, 0, &subject, 10, 57, nullptr, 0, file.c_str(), 1)},
      {"version 3", VEXKM_ERR_VALIDATION_KEY_WRONG_VERSION,
       VEXKM_CreateSelfSignedCert(db, "x", 0, 3, 0, &subject, 10, file.c_str(), 1)},
      {"version -1", VEXKM_ERR_VALIDATION_KEY_WRONG_VERSION,
       VEXKM_CreateSelfSignedCert(db, "x", 0, -1, 0, &subject, 10, file.c_str(), 1)},
      {"negative days", VEXKM_ERR_PARAMETER,
       VEXKM_CreateSelfSignedCert(db, "x", 0, 2, 0, &subject, -5, file.c_str(), 1)},
      {"zero days", VEXKM_ERR_NULL_PARAMETER,
       VEXKM_CreateSelfSignedCert(db, "x", 0, 2, 0, &subject, 0, file.c_str(), 1)},
      {"RSA 4097 bits", VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE,
       VEXKM_CreateNewCertReq(db, "x", 4097, &subject, file.c_str(), nullptr, nullptr)},
      {"DSA, negative size", VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE,
       VEXKM_CreateNewCertReqSigExt(db, "x", -2048, &subject, 12, nullptr, 0, file.c_str(), nullptr, nullptr)},
      {"certificate, negative size", VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE,
       VEXKM_CreateSelfSignedCertSigExt(db, "x", 0, 2, -1, &subject, 10, 10, nullptr, 0, file.c_str(), 1)},
      {"request label in use", VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL,
       VEXKM_CreateNewCertReq(db, "taken", 0, &subject, file.c_str(), nullptr, nullptr)},
      {"certificate label in use", VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL,
       VEXKM_CreateSelfSignedCert(db, "taken", 0, 2, 0, &subject, 10, file.c_str(), 1)},
      {"empty label", VEXKM_ERR_NULL_PARAMETER,
       VEXKM_CreateNewCertReq(db, "", 0, &subject, file.c_str(), nullptr, nullptr)},
      {"null DN item", VEXKM_ERR_NULL_PARAMETER,
       VEXKM_CreateSelfSignedCert(db, "x", 0, 2, 0, nullptr, 10, file.c_str(), 1)},
      {"blank DN item", VEXKM_ERR_INVALID_DN_INPUT,
       VEXKM_CreateNewCertReq(db, "x", 0, &blank, file.c_str(), nullptr, nullptr)},
      {"DER out without length", VEXKM_ERR_NULL_PARAMETER,
       VEXKM_CreateNewCertReq(db, "x", 0, &subject, file.c_str(), &der.data, nullptr)},
      {"certificate out without length", VEXKM_ERR_NULL_PARAMETER,
       VEXKM_CreateSelfSignedCertWithExtensions(db, "x", 2, 0, &subject, 10, 4, nullptr, &cert.data, nullptr)},
      {"null handle", VEXKM_ERR_INVALID_DB_HANDLE,
       VEXKM_CreateNewCertReq(0, "x", 0, &subject, file.c_str(), nullptr, nullptr)},
      {"closed handle", VEXKM_ERR_INVALID_DB_HANDLE,
       VEXKM_CreateSelfSignedCert(db + 1000, "x", 0, 2, 0, &subject, 10, file.c_str(), 1)},
      {"re-create, no such label", VEXKM_ERR_REQKEYDB_NULL,
       VEXKM_ReCreateCertReq(db, "nothing", file.c_str(), nullptr, nullptr)},
      {"re-create, no output", VEXKM_ERR_NULL_PARAMETER, VEXKM_ReCreateCertReq(db, "taken", nullptr, nullptr, nullptr)},
      {"re-create, Kyber", VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM,
       VEXKM_ReCreateCertReqSig(db, "taken", 56, file.c_str(), nullptr, nullptr)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(der.data, nullptr);
  EXPECT_EQ(cert.data, nullptr);
  EXPECT_EQ(snapshot(db, dir), before);
}

// RSA keys below 2048 bits are refused in FIPS mode only (the crypto
// policy); the switch lasts for the process, so that side runs in a child.
TEST_F(CertReq, ShortRsaKeysOnlyOutsideFipsMode) {
  VEXKM_DNItem subject = dn("fips.example.com");
  ASSERT_EQ(VEXKM_CreateNewCertReq(db, "short", 1024, &subject, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(VEXKM_CloseKeyDb(db), 0);
  db = 0;
  const std::string kdb = dir.file("k.kdb");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    VEXKM_DB_HANDLE h = 0;
    int fails = 0;
    if (VEXKM_SetFIPSOn(1) != 0 || VEXKM_OpenKeyDb2(kdb.c_str(), kPassword, &h) != 0) _exit(10);
    if (VEXKM_CreateNewCertReq(h, "fips-short", 1024, &subject, nullptr, nullptr, nullptr) !=
        VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE)
      ++fails;
    if (VEXKM_CreateSelfSignedCert(h, "fips-short-ca", 0, 2, 1024, &subject, 10, nullptr, 0) !=
        VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE)
      ++fails;
    if (VEXKM_CreateNewCertReq(h, "fips-long", 2048, &subject, nullptr, nullptr, nullptr) != 0) ++fails;
    if (requestLabels(h) != std::vector<std::string>{"short", "fips-long"}) ++fails;
    if (!vexkmtest::keyLabels(h).empty()) ++fails;
    VEXKM_CloseKeyDb(h);
    _exit(fails);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// An extension DER holding no extension is refused with a real code, and
// so is one that does not decode; nothing is stored.
TEST_F(CertReq, EmptyOrBrokenExtensionsAreRefused) {
  VEXKM_DNItem subject = dn("ext.example.com");
  const Snapshot before = snapshot(db, dir);
  const unsigned char empty[] = {0x30, 0x00};
  const unsigned char broken[] = {0x30, 0x05, 0x30};
  EXPECT_NE(VEXKM_CreateSelfSignedCertSigExt(db, "e", 0, 2, 0, &subject, 10, 4, empty, sizeof empty,
                                             nullptr, 0),
            0);
  EXPECT_NE(VEXKM_CreateSelfSignedCertSigExt(db, "b", 0, 2, 0, &subject, 10, 4, broken, sizeof broken,
                                             nullptr, 0),
            0);
  VEXKM_ExtensionRecord rec{};
  rec.extensionsDer = broken;
  rec.extensionsDerLength = sizeof broken;
  Der der;
  EXPECT_NE(VEXKM_CreateNewCertReqWithExtensions(db, "r", 0, &subject, 4, &rec, &der.data, &der.length), 0);
  EXPECT_EQ(snapshot(db, dir), before);
}

// An output file that cannot be opened fails the call after the item was
// stored: the item goes again and the directory is as before.
TEST_F(CertReq, UnopenableOutputFileLeavesNothing) {
  VEXKM_DNItem subject = dn("nofile.example.com");
  const Snapshot before = snapshot(db, dir);
  const std::string missingDir = dir.file("no/such/dir/out.pem");
  EXPECT_EQ(VEXKM_CreateNewCertReq(db, "r", 0, &subject, missingDir.c_str(), nullptr, nullptr),
            VEXKM_ERR_FILE_OPEN_TO_WRITE);
  EXPECT_EQ(VEXKM_CreateSelfSignedCert(db, "c", 0, 2, 0, &subject, 10, missingDir.c_str(), 1),
            VEXKM_ERR_FILE_OPEN_TO_WRITE);
  EXPECT_EQ(VEXKM_CreateSelfSignedCertSigExt(db, "c", 0, 2, 0, &subject, 10, 22, nullptr, 0,
                                             dir.path().c_str(), 0),
            VEXKM_ERR_FILE_OPEN_TO_WRITE)
      << "a directory is no file";
  EXPECT_EQ(snapshot(db, dir), before);
  // The same label works afterwards: nothing of the failed calls is left.
  EXPECT_EQ(VEXKM_CreateNewCertReq(db, "r", 0, &subject, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(VEXKM_CreateSelfSignedCert(db, "c", 0, 2, 0, &subject, 10, nullptr, 0), 0);
}

// A store that refuses the new item (a database opened read-only) fails the
// call with nothing written: no item, no file, and a file that was there
// before keeps its contents.
TEST_F(CertReq, StoreRefusalLeavesDatabaseAndDirectory) {
  VEXKM_DNItem subject = dn("ro.example.com");
  const std::string existing = dir.file("existing.pem");
  writeFile(existing, Bytes{'o', 'l', 'd'});
  ASSERT_EQ(VEXKM_CloseKeyDb(db), 0);
  ASSERT_EQ(VEXKM_OpenKeyDbMode2(dir.file("k.kdb").c_str(), kPassword, "ro", &db), 0);
  const Snapshot before = snapshot(db, dir);
  const std::string fresh = dir.file("fresh.pem");
  EXPECT_NE(VEXKM_CreateNewCertReq(db, "r", 0, &subject, fresh.c_str(), nullptr, nullptr), 0);
  EXPECT_NE(VEXKM_CreateNewCertReq(db, "r", 0, &subject, existing.c_str(), nullptr, nullptr), 0);
  EXPECT_NE(VEXKM_CreateSelfSignedCert(db, "c", 1, 2, 0, &subject, 10, fresh.c_str(), 1), 0);
  EXPECT_NE(VEXKM_CreateSelfSignedCert(db, "c", 1, 2, 0, &subject, 10, existing.c_str(), 0), 0);
  EXPECT_EQ(snapshot(db, dir), before);
  EXPECT_EQ(readText(existing), "old");
}

}  // namespace
