// Request, certificate and store-record builders over real objects made by
// the openssl command line: rebuilt requests and certificates are the same
// bytes and still verify, the version and extensions rules, record flags,
// alternatives and version, and that every member is a copy of its own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "crypto_test_util.h"
#include "vexasnkeydb.h"
#include "vexasnpkcs.h"
#include "vexasnutility.h"
#include "vexasnx509.h"
#include "vexkm.h"
#include "vexkmcms_records.h"
#include "vexkmguard.h"

namespace {

using cryptotest::hex;
using cryptotest::readFile;
using cryptotest::run;
using cryptotest::TempDir;
using cryptotest::writeFile;

// One key, a request with a requested extension, a self-signed certificate
// with extensions, an encrypted private key and a CRL, made once.
struct Material {
  TempDir dir;
  VEXBuffer request;
  VEXBuffer certificate;
  VEXBuffer encryptedKey;
  VEXBuffer crl;
};

// Made once; a static object (not a leaked one) so the directory goes at exit.
void make(Material* mm) {
  // The trailing slash lets every file name below be appended directly. The config file is there
  // for the `openssl ca -gencrl` command alone; the other commands take what they need from their
  // arguments.
  const std::string d = mm->dir.path() + "/";
  const std::string cnf = d + "ca.cnf";
  writeFile(cnf,
            "[ca]\ndefault_ca=c\n[c]\ndatabase=" + d + "index.txt\ndefault_md=sha256\n"
            "crlnumber=" + d + "crlnumber\ndefault_crl_days=1\n");
  // An empty index means that no certificate has been revoked, and the number file holds the hex
  // number of the next CRL. `openssl ca` opens both, so they must exist before the commands run.
  writeFile(d + "index.txt", std::string());
  writeFile(d + "crlnumber", std::string("01\n"));
  std::string out;
  // The order counts: the key comes first because the request, the certificate, the encrypted key
  // and the CRL are made from it. c.der is converted from c.pem, so the PEM issuer of the CRL and
  // the DER certificate under test are the same certificate.
  const std::string cmds[] = {
      "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + d + "k.pem",
      "openssl req -new -key " + d + "k.pem -subj /CN=req/O=Acme -addext subjectAltName=DNS:a.example"
      " -outform DER -out " + d + "r.der",
      "openssl req -x509 -key " + d + "k.pem -subj /CN=ca -days 2 -out " + d + "c.pem",
      "openssl x509 -in " + d + "c.pem -outform DER -out " + d + "c.der",
      "openssl pkcs8 -topk8 -in " + d + "k.pem -passout pass:secret1x -outform DER -out " + d + "k.der",
      "openssl ca -config " + cnf + " -gencrl -keyfile " + d + "k.pem -cert " + d + "c.pem -out " + d + "crl.pem",
      "openssl crl -in " + d + "crl.pem -outform DER -out " + d + "crl.der"};
  // EXPECT rather than ASSERT: a failing command is reported with its output and the later ones
  // still run. The failure is charged to whichever test asks for the material first.
  for (const std::string& c : cmds) EXPECT_EQ(run(c, &out), 0) << c << "\n" << out;
  mm->request = readFile(d + "r.der");
  mm->certificate = readFile(d + "c.der");
  mm->encryptedKey = readFile(d + "k.der");
  mm->crl = readFile(d + "crl.der");
}

// The two statics are initialised in order: m must exist before make fills it. The reference is
// const because all tests of the process share these buffers; a test that wants to alter something
// decodes an object of its own.
const Material& material() {
  static Material m;
  // make returns nothing, so the comma expression supplies a value for the static, whose
  // initialiser runs once.
  static const bool made = (make(&m), true);
  (void)made;
  return m;
}

// Gives the caller a fresh object on each call, so a test may change it (as the record test does
// with the serial number) without touching the shared DER.
template <class T>
std::unique_ptr<T> decoded(const VEXBuffer& der) {
  auto obj = std::make_unique<T>();
  VEXASNUtility::setDEREncoding(der, *obj);
  return obj;
}

// Callers pass the result as a temporary, which dies at the end of the builder's statement. The
// record is encoded later, so a record that kept a pointer to the label instead of a copy would
// fail those tests.
std::unique_ptr<VEXASNLabelString> labelOf(const char* text) {
  auto l = std::make_unique<VEXASNLabelString>();
  EXPECT_EQ(l->set_value(text), 0);
  return l;
}

// `openssl <kind> -inform DER -noout -text` of der (with extra options).
std::string opensslText(const char* kind, const VEXBuffer& der, const std::string& extra = "") {
  // Each call has a directory of its own, so the fixed name o.der cannot clash with another file.
  // The extra options are put last on the command line.
  TempDir dir;
  writeFile(dir.file("o.der"), der);
  std::string out;
  EXPECT_EQ(run(std::string("openssl ") + kind + " -inform DER -in " + dir.file("o.der") +
                    " -noout -text " + extra,
                &out),
            0)
      << out;
  return out;
}

TEST(RequestBuilders, RebuiltRequestIsTheSameBytesAndVerifies) {
  // The request is taken apart into subject, public key and attributes, and put together again
  // with the old algorithm and signature. Equal bytes mean that the signed part is unchanged, so
  // the old signature still fits.
  const auto src = decoded<VEXASNCertificationRequest>(material().request);
  const auto& info = src->certificationRequestInfo;
  VEXASNCertificationRequestInfo newInfo;
  VEXASNCertificationRequest rebuilt;
  // The lambda itself can only return 0, so a nonzero result is the code guard gives for a builder
  // that failed.
  ASSERT_EQ(vexkm::guard([&] {
              KMCMS_BuildCertificationRequestInfo(
                  info.subject, info.subjectPKInfo,
                  VEXASNUtility::getDEREncoding(info.attributes), newInfo);
              KMCMS_BuildCertificationRequest(newInfo, src->signatureAlgorithm, src->signature,
                                              rebuilt);
              return 0;
            }),
            0);
  VEXBuffer der = VEXASNUtility::getDEREncoding(rebuilt);
  EXPECT_EQ(hex(der), hex(material().request));
  std::string text = opensslText("req", der, "-verify");
  // The alternative name sits in the attributes, so finding it shows that they went through the
  // rebuild as a requested extension and not merely as bytes.
  EXPECT_NE(text.find("DNS:a.example"), std::string::npos) << text;
}

// Without attributes the [0] set is written empty (PKCS#10 requires it).
TEST(RequestBuilders, EmptyAttributesGiveAnEmptySet) {
  const auto src = decoded<VEXASNCertificationRequest>(material().request);
  VEXASNCertificationRequestInfo info;
  ASSERT_EQ(vexkm::guard([&] {
              KMCMS_BuildCertificationRequestInfo(src->certificationRequestInfo.subject,
                                                  src->certificationRequestInfo.subjectPKInfo,
                                                  VEXBuffer(), info);
              return 0;
            }),
            0);
  std::string h = hex(VEXASNUtility::getDEREncoding(info));
  // The attributes are the last member, so the final two bytes are theirs: tag a0 with length 00.
  EXPECT_EQ(h.substr(h.size() - 4), "a000");
  // Skips two header bytes, which needs a one-byte length. Here the content is 3 bytes of version,
  // 31 of name, 91 of P-256 key and 2 of empty set: 127, the largest that fits. A longer subject
  // in the openssl command would shift the version and fail this line.
  EXPECT_EQ(h.substr(4, 6), "020100");  // version 0 right after the header
}

// The TBS builder's version and extensions rules, checked on the certificate
// as `openssl x509 -text` shows it. Rebuilding the openssl certificate with
// its own members gives its bytes back, so its signature still verifies.
struct TbsCase {
  // One row per build. The label becomes part of the test name, so it must be unique and made of
  // letters, digits or underscores.
  const char* label;
  // The encoded number, one less than the X.509 name: 0 is v1 and 2 is v3.
  int version;
  // What the builder gets as extensions: an empty buffer, the certificate's own list, or 3000, a
  // SEQUENCE with no entries. An empty buffer means no extensions, while the empty list counts as
  // present and is refused.
  enum { kNone, kOwn, kEmptyList } extensions;
  int code;              // of the build
  // Null in the refused rows, where the test returns before it reads this.
  const char* shows;     // in the text of the certificate (signed by the old key)
  bool hasExtensions;
};

// ExtensionsMakeItV3 asks for version 0 and gets "3 (0x2)", since extensions raise the version.
// NegativeVersionIsRefused passes extensions as well, which shows that they do not rescue a
// version out of range.
const TbsCase kTbs[] = {
    {"V1WithoutExtensions", 0, TbsCase::kNone, 0, "Version: 1 (0x0)", false},
    {"V3WithoutExtensionsHasNoMember", 2, TbsCase::kNone, 0, "Version: 3 (0x2)", false},
    {"ExtensionsMakeItV3", 0, TbsCase::kOwn, 0, "Version: 3 (0x2)", true},
    {"OwnMembersRebuildTheSameCertificate", 2, TbsCase::kOwn, 0, "Version: 3 (0x2)", true},
    {"EmptyListIsRefused", 2, TbsCase::kEmptyList, VEXKM_ERR_ASN, nullptr, false},
    {"VersionThreeIsRefused", 3, TbsCase::kNone, VEXKM_ERR_VALIDATION_KEY_WRONG_VERSION, nullptr, false},
    {"NegativeVersionIsRefused", -1, TbsCase::kOwn, VEXKM_ERR_VALIDATION_KEY_WRONG_VERSION, nullptr, false},
};

class TbsBuilder : public ::testing::TestWithParam<TbsCase> {};

TEST_P(TbsBuilder, VersionAndExtensions) {
  const TbsCase& c = GetParam();
  const auto src = decoded<VEXASNx509Certificate>(material().certificate);
  const auto& t = src->tbsCertificate;
  VEXBuffer ext;
  if (c.extensions == TbsCase::kOwn) ext = VEXASNUtility::getDEREncoding(t.extensions.get_value());
  if (c.extensions == TbsCase::kEmptyList) ext = cryptotest::unhex("3000");
  VEXASNTBSCertificate tbs;
  VEXASNx509Certificate cert;
  int rc = vexkm::guard([&] {
    KMCMS_BuildTBSCertificate(c.version, t.serialNumber, t.signature, t.issuer, t.validity,
                              t.subject, t.subjectPublicKeyInfo, ext, tbs);
    // The signature is carried over, not made again, so it fits only where the signed bytes come
    // out unchanged. The rows without extensions are therefore printed as text but never verified.
    KMCMS_BuildCertificate(tbs, src->signatureAlgorithm, src->signature, cert);
    return 0;
  });
  ASSERT_EQ(rc, c.code);
  // A refused row ends here: there is no finished certificate to encode, and its expected text is
  // null.
  if (rc != 0) return;
  VEXBuffer der = VEXASNUtility::getDEREncoding(cert);
  std::string text = opensslText("x509", der);
  EXPECT_NE(text.find(c.shows), std::string::npos) << text;
  // Comparing the two booleans catches both a missing extensions block and one that should not be
  // there.
  EXPECT_EQ(text.find("X509v3 extensions") != std::string::npos, c.hasExtensions) << text;
  // Only the row that asks for the certificate's own version and extensions gets the byte
  // comparison and the signature check.
  if (c.version == 2 && c.hasExtensions) {
    EXPECT_EQ(hex(der), hex(material().certificate));
    TempDir dir;
    writeFile(dir.file("c.der"), der);
    std::string out;
    // By default `openssl verify` does not check the signature of a self-signed root, so without
    // -check_ss_sig a broken one would pass. The certificate is its own CA here, and is turned
    // into PEM first for both arguments.
    EXPECT_EQ(run("openssl x509 -inform DER -in " + dir.file("c.der") + " -out " + dir.file("c.pem") +
                      " && openssl verify -check_ss_sig -CAfile " + dir.file("c.pem") + " " +
                      dir.file("c.pem"),
                  &out),
              0)
        << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TbsBuilder, ::testing::ValuesIn(kTbs),
                         [](const ::testing::TestParamInfo<TbsCase>& p) { return p.param.label; });

// Store records: the alternative, the flags (only the low byte of the two
// switches counts), version 0 and no trailing member, read back from DER.
struct RecordCase {
  // One row per record. The switches are ints so that values other than 0 and 1 can be tried;
  // flags is the expected sum of 1 for trusted and 2 for default.
  const char* label;
  bool withKey;
  int trusted;
  int isDefault;
  long flags;
};

// Examples: trusted 7 gives flag 1, not 7, because any nonzero low byte is just "on". Default 0x42
// gives 2, while 0x100, 0x200 and 0x300 have a zero low byte and give 0.
const RecordCase kRecords[] = {
    {"CertTrustedDefault", false, 1, 1, 3},   {"CertNeither", false, 0, 0, 0},
    {"CertTrustedOnly", false, 7, 0, 1},      {"CertDefaultOnly", false, 0, 1, 2},
    {"CertHighBitsIgnored", false, 0x100, 0x200, 0},
    {"KeyTrustedDefault", true, 1, 1, 3},     {"KeyNeither", true, 0, 0, 0},
    {"KeyDefaultOnly", true, 0, 0x42, 2},     {"KeyHighBitsIgnored", true, 0x300, 0x100, 0},
};

class KeyRecordBuilder : public ::testing::TestWithParam<RecordCase> {};

TEST_P(KeyRecordBuilder, FlagsAlternativeVersion) {
  const RecordCase& c = GetParam();
  auto cert = decoded<VEXASNx509Certificate>(material().certificate);
  auto epki = decoded<VEXASNEncryptedPrivateKeyInfo>(material().encryptedKey);
  VEXASNKeyRecord record;
  ASSERT_EQ(vexkm::guard([&] {
              if (c.withKey)
                KMCMS_BuildKeyRecord_KeyPair(*cert, *epki, *labelOf("my key"), record, c.trusted,
                                             c.isDefault);
              else
                KMCMS_BuildKeyRecord_Cert(*cert, *labelOf("my key"), record, c.trusted, c.isDefault);
              return 0;
            }),
            0);
  // The record holds copies: changing the sources afterwards changes nothing.
  ASSERT_EQ(cert->tbsCertificate.serialNumber.set_value(99L), 0);
  // Checks run on a record decoded from the DER, so they see what would be stored. The source's
  // serial number is 99 by now; the comparison with the original certificate below holds only if
  // the builder copied it.
  const auto back = decoded<VEXASNKeyRecord>(VEXASNUtility::getDEREncoding(record));
  EXPECT_EQ(back->content.selected(), c.withKey ? VEXASNKeyRecordContent::CERTIFICATE_AND_KEY
                                               : VEXASNKeyRecordContent::CERTIFICATE);
  // Starts at -1, which no row expects, so a getter that leaves it alone cannot pass.
  long v = -1;
  ASSERT_EQ(back->flags.get_value(v), 0);
  EXPECT_EQ(v, c.flags);
  ASSERT_EQ(back->version.get_value(v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(back->trailer.is_present());
  std::string label;
  ASSERT_EQ(back->label.get_value(label), 0);
  EXPECT_EQ(label, "my key");
  ASSERT_NE(back->getCertificate(), nullptr);
  EXPECT_EQ(hex(VEXASNUtility::getDEREncoding(*back->getCertificate())), hex(material().certificate));
  if (c.withKey) {
    ASSERT_NE(back->getEncryptedPrivateKeyInfo(), nullptr);
    EXPECT_EQ(hex(VEXASNUtility::getDEREncoding(*back->getEncryptedPrivateKeyInfo())),
              hex(material().encryptedKey));
  } else {
    // A certificate record must answer null for the key rather than an empty object, as callers
    // tell the two alternatives apart that way.
    EXPECT_EQ(back->getEncryptedPrivateKeyInfo(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyRecordBuilder, ::testing::ValuesIn(kRecords),
                         [](const ::testing::TestParamInfo<RecordCase>& p) { return p.param.label; });

TEST(RecordBuilders, KeyPairAndCRLRecords) {
  auto request = decoded<VEXASNCertificationRequest>(material().request);
  auto epki = decoded<VEXASNEncryptedPrivateKeyInfo>(material().encryptedKey);
  auto crl = decoded<VEXASNCertificateList>(material().crl);
  VEXASNKeyPairRecord pair;
  VEXASNCRLRecord crlRecord;
  ASSERT_EQ(vexkm::guard([&] {
              // Unlike the key record builders, this one takes no trusted or default switch, and
              // the flags checked below must be 0.
              KMCMS_BuildKeyPairRecord(*request, *epki, *labelOf("pending"), pair);
              KMCMS_BuildCRLRecord(*crl, *labelOf("ca crl"), crlRecord);
              return 0;
            }),
            0);
  const auto p = decoded<VEXASNKeyPairRecord>(VEXASNUtility::getDEREncoding(pair));
  ASSERT_NE(p->getKeyPair(), nullptr);
  // Request and encrypted key are compared separately with the openssl files, so swapped or
  // re-encoded members would show.
  EXPECT_EQ(hex(VEXASNUtility::getDEREncoding(p->getKeyPair()->certificationRequest)),
            hex(material().request));
  EXPECT_EQ(hex(VEXASNUtility::getDEREncoding(p->getKeyPair()->privateKey)),
            hex(material().encryptedKey));
  long v = -1;
  ASSERT_EQ(p->flags.get_value(v), 0);
  EXPECT_EQ(v, 0);
  ASSERT_EQ(p->version.get_value(v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(p->trailer.is_present());

  const auto r = decoded<VEXASNCRLRecord>(VEXASNUtility::getDEREncoding(crlRecord));
  EXPECT_EQ(hex(VEXASNUtility::getDEREncoding(r->crl)), hex(material().crl));
  ASSERT_EQ(r->version.get_value(v), 0);
  EXPECT_EQ(v, 0);
  std::string label;
  ASSERT_EQ(r->label.get_value(label), 0);
  EXPECT_EQ(label, "ca crl");
  EXPECT_FALSE(r->trailer.is_present());
}

// A source that does not encode (an identifier never set) fails the build
// with a code, not a crash or a half-written success.
TEST(RecordBuilders, UnsetSourceFails) {
  const auto src = decoded<VEXASNCertificationRequest>(material().request);
  // Left as constructed, with no object identifier. The other two sources are valid, so the
  // failure can come only from this one.
  VEXASNAlgorithmID unset;
  VEXASNCertificationRequest out;
  EXPECT_NE(vexkm::guard([&] {
              KMCMS_BuildCertificationRequest(src->certificationRequestInfo, unset, src->signature,
                                              out);
              return 0;
            }),
            0);
}

}  // namespace
