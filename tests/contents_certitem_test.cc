// Certificate items from DER: every field of the item is checked against
// what the openssl command line prints for the same certificate, over a
// table of small fixture certificates made with openssl req / x509.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testdir.h"
#include "vexasnutility.h"
#include "vexkmcalltrace.h"
#include "vexkm.h"
#include "vexkmcms_contents.h"
#include "vexkmdat.h"

namespace {

using vexkmtest::TempDir;
using Bytes = std::vector<unsigned char>;

// Appends by byte count, so zero bytes in binary output survive; the DER key comparison below
// depends on that. The command's exit status is dropped: a command that cannot start or writes
// nothing gives an empty string, and the caller's own checks on the text have to catch it.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A file that cannot be opened reads as an empty vector rather than an error, which is why the
// fixture's SetUp checks the result for emptiness.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The value after "key=" in openssl's one-line output.
std::string field(const std::string& text, const std::string& key) {
  // Takes the first match in the text. For "serial=80FF01\n" and key "serial" the newline is at
  // 13, so 13 - 0 - 6 - 1 = 6 characters are kept: "80FF01". Without a final newline, end is npos
  // and substr cuts the huge count down to the rest of the text.
  size_t at = text.find(key + "=");
  if (at == std::string::npos) return {};
  size_t end = text.find('\n', at);
  return trimmed(text.substr(at + key.size() + 1, end - at - key.size() - 1));
}

// Reads the date as UTC: timegm ignores the local time zone, where mktime would shift the result
// by it. Text that does not fit the format, an empty field included, gives -1.
int64_t opensslTime(const std::string& text) {
  struct tm t {};
  if (strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &t) == nullptr) return -1;
  return static_cast<int64_t>(timegm(&t));
}

// RDNs of an RFC 2253 text in order, each as its sorted attributes: the
// attributes of one RDN form a set, which openssl prints in reverse.
std::vector<std::vector<std::string>> rdns(const std::string& text) {
  // Starts with one RDN holding one empty attribute, so the loop has a last attribute to append to
  // from the first character on. "CN=a+OU=x,O=b" becomes {{CN=a, OU=x}, {O=b}}; empty text becomes
  // one RDN with one empty string.
  std::vector<std::vector<std::string>> out(1, std::vector<std::string>(1));
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A backslash and the character after it are copied as a pair, so an escaped comma or plus
    // sign does not split. Of "\2C" the pair is "\2", and the C follows as a plain character.
    if (c == '\\' && i + 1 < text.size()) {
      out.back().back() += text.substr(i, 2);
      ++i;
    } else if (c == ',') {
      out.emplace_back(1);
    } else if (c == '+') {
      out.back().emplace_back();
    } else {
      out.back().back() += c;
    }
  }
  // Sorting stays inside each RDN. The RDNs keep their places, so a wrong RDN order still fails
  // the comparison.
  for (auto& rdn : out) std::sort(rdn.begin(), rdn.end());
  return out;
}

// Owns one extracted item and frees it at scope end, also when a failed ASSERT leaves the test
// early. The tests pass &p as the extraction's output argument.
struct CertPtr {
  VEXKM_CertItem* p = nullptr;
  ~CertPtr() { VEXKM_FreeCertItem(p); }
};

// A fixture certificate: the shell commands that write $D/c.der.
struct Fixture {
  // Serves as the gtest case name and as the key by which tests pick a fixture, so it must be
  // unique and hold nothing but letters, digits and underscores.
  const char* name;
  // Finds its directory through $D, which the callers set in front of the command. Steps are
  // joined with &&, so a failing step fails the whole command.
  const char* make;
  bool rfc2253Comparable;  // openssl's RFC 2253 text escapes non-ASCII; ours keeps UTF-8
};

const char* kConfig =
    "[req]\n"
    "distinguished_name=dn\n"
    "[dn]\n"
    "[all]\n"
    "subjectKeyIdentifier=hash\n"
    "authorityKeyIdentifier=keyid:always\n"
    "basicConstraints=critical,CA:TRUE\n"
    "certificatePolicies=1.2.3.4\n"
    "issuerAltName=email:ca@example.com\n"
    "keyUsage=critical,keyCertSign,digitalSignature\n"
    "subjectAltName=DNS:example.com\n"
    "2.5.29.16=DER:3022800f32303236303130313030303030305a810f32303330303130313030303030305a\n"
    "2.5.29.20=critical,DER:020101\n"
    "1.2.3.4.5=DER:0500\n"
    "[none]\n"
    "subjectKeyIdentifier=none\n"
    "[bmp]\n"
    "distinguished_name=dn\n"
    "string_mask=default\n";

// The first entry must stay the v1 certificate without extensions: the crafted-certificate tests
// and the bad-input test take it by index 0. The serial 0x80ff01 has its top bit set, which forces
// a leading zero octet in DER. 27000 days are nearly 74 years, past 2049, where X.509 dates change
// from UTCTime to GeneralizedTime, and past the range of a signed 32-bit time.
const Fixture kFixtures[] = {
    {"v1_no_extensions",
     "openssl req -new -newkey rsa:1024 -nodes -keyout $D/k.pem -subj '/CN=v1/O=Acme/C=US' -out $D/r.pem && "
     "openssl x509 -req -in $D/r.pem -signkey $D/k.pem -days 5 -outform DER -out $D/c.der",
     true},
    {"v3_every_known_extension",
     "openssl req -x509 -config $D/o.cnf -extensions all -newkey rsa:2048 -nodes -keyout $D/k.pem "
     "-subj '/CN=all ext/OU=a/OU=b/O=Acme/L=Town/ST=State/C=DE/emailAddress=x@example.com' -days 3 "
     "-outform DER -out $D/c.der",
     true},
    {"leading_zero_serial",
     "openssl req -new -newkey rsa:1024 -nodes -keyout $D/k.pem -subj '/CN=serial' -out $D/r.pem && "
     "openssl x509 -req -in $D/r.pem -signkey $D/k.pem -set_serial 0x80ff01 -days 5 -outform DER -out $D/c.der",
     true},
    {"utf8_names",
     "openssl req -x509 -config $D/o.cnf -extensions none -utf8 -newkey rsa:1024 -nodes -keyout $D/k.pem "
     "-subj '/CN=J\xc3\xb6rg/O=M\xc3\xbcller' -days 3 -outform DER -out $D/c.der",
     false},
    {"bmp_names",
     "openssl req -x509 -config $D/o.cnf -section bmp -utf8 -newkey rsa:1024 -nodes -keyout $D/k.pem "
     "-subj '/CN=\xe2\x82\xac uro/O=Plain' -days 3 -outform DER -out $D/c.der",
     false},
    {"multi_valued_rdn",
     "openssl req -x509 -config $D/o.cnf -extensions none -multivalue-rdn -newkey rsa:1024 -nodes "
     "-keyout $D/k.pem -subj '/CN=a+OU=x+OU=y/O=Org/OU=z' -days 3 -outform DER -out $D/c.der",
     true},
    {"not_after_2100",
     "openssl req -new -newkey rsa:1024 -nodes -keyout $D/k.pem -subj '/CN=long' -out $D/r.pem && "
     "openssl x509 -req -in $D/r.pem -signkey $D/k.pem -days 27000 -outform DER -out $D/c.der",
     true},
    {"explicit_curve_ec",
     "openssl ecparam -name prime256v1 -param_enc explicit -genkey -noout -out $D/k.pem && "
     "openssl req -x509 -config $D/o.cnf -extensions none -key $D/k.pem -subj '/CN=explicit' -days 3 "
     "-outform DER -out $D/c.der",
     true},
};

// Known extensions by the name openssl prints, at their presence index.
const std::pair<const char*, int> kKnownNames[] = {
    {"X509v3 Authority Key Identifier", 0}, {"X509v3 Basic Constraints", 1},
    {"X509v3 Certificate Policies", 2},     {"X509v3 CRL Number", 3},
    {"X509v3 Issuer Alternative Name", 4},  {"X509v3 Key Usage", 5},
    {"X509v3 Private Key Usage Period", 6}, {"X509v3 Subject Alternative Name", 7}};

// Makes a fresh certificate in its own directory for each case. The expected values are read from
// openssl at run time, because keys, dates and most serials differ on every run.
class CertItemFixtures : public ::testing::TestWithParam<Fixture> {
 protected:
  void SetUp() override {
    // The temporary stream closes at the end of this statement, so the config is on disk before
    // the shell command reads it.
    std::ofstream(dir_.file("o.cnf")) << kConfig;
    // The parentheses make the redirection cover the whole && chain, not just its last command.
    // The failure message prints the command so that it can be rerun by hand.
    std::string cmd = "D='" + dir_.path() + "'; (" + GetParam().make + ") >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    der_ = readFile(dir_.file("c.der"));
    ASSERT_FALSE(der_.empty());
  }
  std::string openssl(const std::string& args) {
    return capture("openssl x509 -inform DER -in '" + dir_.file("c.der") + "' " + args + " 2>/dev/null");
  }
  TempDir dir_;
  Bytes der_;
};

TEST_P(CertItemFixtures, EveryFieldMatchesOpenssl) {
  CertPtr item;
  ASSERT_EQ(VEXKM_ExtractCertItem(der_.data(), static_cast<uint32_t>(der_.size()), &item.p), VEXKM_OK);
  ASSERT_NE(item.p, nullptr);
  const VEXKM_CertItem& c = *item.p;
  const std::string text = openssl("-noout -text -nameopt RFC2253");

  // The item carries the complete input, byte for byte.
  EXPECT_EQ(Bytes(c.der, c.der + c.derLength), der_);

  size_t v = text.find("Version: ");
  ASSERT_NE(v, std::string::npos);
  // atoi stops at the first non-digit, so "3 (0x2)" gives 3: the item holds the human version
  // number, not the encoded one, which is one lower.
  EXPECT_EQ(c.version, std::atoi(text.c_str() + v + 9));

  // openssl prints the magnitude; the item keeps the content octets, so a
  // serial whose top bit is set carries the leading zero octet.
  std::string serial = field(openssl("-noout -serial"), "serial");
  // Octets need two digits each, so an odd count is padded first. The next line then tests the
  // true top digit: "8FF" becomes "08FF" and gets no zero octet, while "80FF01" becomes
  // "0080FF01".
  if (serial.size() % 2 == 1) serial = "0" + serial;
  if (!serial.empty() && std::strchr("89ABCDEF", serial[0]) != nullptr) serial = "00" + serial;
  ASSERT_NE(c.serialNumber, nullptr);
  EXPECT_EQ(std::string(c.serialNumber), serial);

  const std::string dates = openssl("-noout -dates");
  EXPECT_EQ(c.notBefore, opensslTime(field(dates, "notBefore")));
  EXPECT_EQ(c.notAfter, opensslTime(field(dates, "notAfter")));

  ASSERT_NE(c.subject, nullptr);
  ASSERT_NE(c.issuer, nullptr);
  if (GetParam().rfc2253Comparable) {
    EXPECT_EQ(rdns(c.subject->dnString), rdns(field(openssl("-noout -subject -nameopt RFC2253"), "subject")));
    EXPECT_EQ(rdns(c.issuer->dnString), rdns(field(openssl("-noout -issuer -nameopt RFC2253"), "issuer")));
  }

  size_t alg = text.find("Signature Algorithm: ");
  ASSERT_NE(alg, std::string::npos);
  // The first "Signature Algorithm" in the text is used; 21 is the length of the label with its
  // trailing space.
  std::string algName = trimmed(text.substr(alg + 21, text.find('\n', alg) - alg - 21));
  ASSERT_NE(c.sigAlgName, nullptr);
  EXPECT_EQ(std::string(c.sigAlgName), algName);
  ASSERT_NE(c.sigAlgOid, nullptr);
  EXPECT_NE(std::string(c.sigAlgOid).find('.'), std::string::npos);

  // The signature BIT STRING ends the certificate.
  ASSERT_GT(c.signatureLength, 0u);
  // A 1024-bit RSA signature has 128 bytes, which are compared with the last 128 bytes of the DER.
  EXPECT_EQ(0, std::memcmp(c.signature, der_.data() + der_.size() - c.signatureLength, c.signatureLength));

  // The public-key info, exactly as openssl writes it back.
  std::string cmd = "openssl x509 -inform DER -in '" + dir_.file("c.der") +
                    "' -noout -pubkey | openssl pkey -pubin -outform DER 2>/dev/null";
  std::string spki = capture(cmd);
  // For the explicit-curve key neither the key bytes nor the key size is compared; the extraction
  // must still succeed and the other fields must match.
  if (GetParam().name != std::string("explicit_curve_ec")) {
    // Built with an explicit length, because DER holds zero bytes that would end a C string early.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(c.publicKeyInfo), c.publicKeyInfoLength), spki);
    size_t bits = text.find("Public-Key: (");
    ASSERT_NE(bits, std::string::npos);
    EXPECT_EQ(c.keySize, static_cast<uint32_t>(std::atoi(text.c_str() + bits + 13)));
  }

  EXPECT_EQ(c.hasExtensions, text.find("X509v3 extensions:") != std::string::npos ? 1 : 0);
  EXPECT_EQ(c.hasIssuerUniqueId, 0);
  EXPECT_EQ(c.hasSubjectUniqueId, 0);
  // Without extensions the pointer must be null, so the remaining checks, which go through it,
  // cannot run.
  if (!c.hasExtensions) {
    EXPECT_EQ(c.extensions, nullptr);
    return;
  }
  ASSERT_NE(c.extensions, nullptr);
  for (const auto& [name, k] : kKnownNames) {
    // The colon is part of the search, so a name matches only as a whole label.
    size_t at = text.find(std::string(name) + ":");
    bool present = at != std::string::npos;
    // The present test must come first, since at is npos otherwise. For "X509v3 Key Usage:
    // critical" the nine characters after the colon are " critical", space included.
    bool critical = present && text.compare(at + std::strlen(name) + 1, 9, " critical") == 0;
    EXPECT_EQ(c.extensions->present[k], present ? 1 : 0) << name;
    EXPECT_EQ(c.extensions->critical[k], critical ? 1 : 0) << name;
  }
  int nodes = 0;
  // The list is walked by its links and the result compared with count. Every node needs an OID
  // and a name, also one for an extension that has no presence index.
  for (VEXKM_CertExtItemList* n = c.extensions->extList; n != nullptr; n = n->next) {
    ASSERT_NE(n->extItem, nullptr);
    ASSERT_NE(n->extItem->oid, nullptr);
    ASSERT_NE(n->extItem->name, nullptr);
    ++nodes;
  }
  EXPECT_EQ(nodes, c.extensions->count);
  EXPECT_EQ(c.extensions->derLength > 0, true);
}

INSTANTIATE_TEST_SUITE_P(Openssl, CertItemFixtures, ::testing::ValuesIn(kFixtures),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// What the DN items of the fixtures hold, field by field.
TEST(CertItemNames, AttributeFieldsJoinValuesAndShowOtherKindsAsHex) {
  TempDir dir;
  std::ofstream(dir.file("o.cnf")) << kConfig;
  // Each call overwrites c.der in the same directory, so the bytes are returned before the next
  // fixture is made.
  auto make = [&](const char* fixture) {
    for (const Fixture& f : kFixtures)
      if (std::strcmp(f.name, fixture) == 0) {
        std::string cmd = "D='" + dir.path() + "'; (" + f.make + ") >/dev/null 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
      }
    return readFile(dir.file("c.der"));
  };
  {
    Bytes der = make("multi_valued_rdn");
    CertPtr item;
    ASSERT_EQ(VEXKM_ExtractCertItem(der.data(), static_cast<uint32_t>(der.size()), &item.p), VEXKM_OK);
    // Values from one RDN are joined with " + ", values from separate RDNs with ", ": the subject
    // has OU=x and OU=y in its first RDN and OU=z in its last.
    EXPECT_STREQ(item.p->subject->orgUnitName, "x + y, z");
    EXPECT_STREQ(item.p->subject->commonName, "a");
    EXPECT_EQ(item.p->subject->countryName, nullptr);  // absent: null, not ""
  }
  {
    Bytes der = make("bmp_names");
    CertPtr item;
    ASSERT_EQ(VEXKM_ExtractCertItem(der.data(), static_cast<uint32_t>(der.size()), &item.p), VEXKM_OK);
    // BMPString "€ uro": tag 1E, length 0A, UCS-2 big-endian.
    EXPECT_STREQ(item.p->subject->commonName, "1E0A20AC002000750072006F");
  }
  {
    Bytes der = make("utf8_names");
    CertPtr item;
    ASSERT_EQ(VEXKM_ExtractCertItem(der.data(), static_cast<uint32_t>(der.size()), &item.p), VEXKM_OK);
    EXPECT_STREQ(item.p->subject->commonName, "J\xc3\xb6rg");
    EXPECT_STREQ(item.p->subject->orgName, "M\xc3\xbcller");
    // The text runs from the last RDN to the first, as RFC 2253 orders it, so the O given second
    // in -subj comes first here.
    EXPECT_STREQ(item.p->subject->dnString, "O=M\xc3\xbcller,CN=J\xc3\xb6rg");
  }
}

// Certificates openssl will not write: re-encoded through the codec from a
// v1 fixture (the signature no longer verifies; the item does not care).
class CraftedCerts : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string cmd = "D='" + dir_.path() + "'; (" + kFixtures[0].make + ") >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    Bytes der = readFile(dir_.file("c.der"));
    // Decodes the fixture into cert_. The tests then change cert_, call invalidate_encoding, and
    // only after that encode it again.
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(der.data(), der.size()), cert_);
  }
  CertPtr extract() {
    VEXBuffer der = VEXASNUtility::getDEREncoding(cert_);
    CertPtr item;
    EXPECT_EQ(VEXKM_ExtractCertItem(der.data(), static_cast<uint32_t>(der.length()), &item.p), VEXKM_OK);
    return item;
  }
  TempDir dir_;
  VEXASNx509Certificate cert_;
};

// Extensions are SEQUENCE SIZE (1..MAX): the codec refuses an empty list in
// received DER, so the record of an empty list is built from the object.
TEST(CertExtensions, AnEmptyListGivesARecordWithNothingInIt) {
  VEXASNx509Extensions none;
  VEXKM_CertExtensions* exts = KMCMS_GetCertExtensionsFromAsnExtensions(none);
  ASSERT_NE(exts, nullptr);
  EXPECT_EQ(exts->count, 0);
  EXPECT_EQ(exts->extList, nullptr);
  // Flags are checked slot by slot, since an empty list must still give a record whose flags all
  // read as zero.
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(exts->present[k], 0);
    EXPECT_EQ(exts->critical[k], 0);
  }
  VEXKM_FreeCertExtensions(exts);
}

// Bits are divided by eight and rounded down: 1023 gives 127, and 7 gives 0. With no whole byte
// the signature pointer must be null, not an empty buffer.
TEST_F(CraftedCerts, SignatureLengthIsWholeBytesOfTheBitString) {
  const struct {
    size_t bits;
    uint32_t bytes;
  } cases[] = {{1023, 127}, {1024, 128}, {7, 0}, {0, 0}};
  for (const auto& tc : cases) {
    std::vector<unsigned char> sig(128, 0xA5);
    ASSERT_EQ(cert_.signature.set_value(sig.data(), tc.bits), 0);
    cert_.invalidate_encoding();
    CertPtr item = extract();
    ASSERT_NE(item.p, nullptr);
    EXPECT_EQ(item.p->signatureLength, tc.bytes) << tc.bits;
    EXPECT_EQ(item.p->signature == nullptr, tc.bytes == 0) << tc.bits;
  }
}

// A failure late in the conversion (the subject's common name is not a
// string, found after the issuer was already converted) frees the half-built
// item: the leak check of the sanitizer build sees every byte come back.
TEST_F(CraftedCerts, ALateFailureFreesTheHalfBuiltItem) {
  const unsigned char integer[] = {0x02, 0x01, 0x05};
  // The fixture's subject is /CN=v1/O=Acme/C=US, so RDN 0 holds the common name.
  VEXASNRDN* first = cert_.tbsCertificate.subject.get(0);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->get(0)->value.set_value(integer, sizeof integer), 0);
  cert_.invalidate_encoding();
  VEXBuffer der = VEXASNUtility::getDEREncoding(cert_);
  // The output points at a local object beforehand; if it still does afterwards, the failed call
  // has not written to it, not even a null.
  VEXKM_CertItem sentinel{};
  VEXKM_CertItem* out = &sentinel;
  EXPECT_NE(VEXKM_ExtractCertItem(der.data(), static_cast<uint32_t>(der.length()), &out), VEXKM_OK);
  EXPECT_EQ(out, &sentinel);
}

// The developer log follows the conversion step by step; the signature and
// extension marks appear only when there is a signature or extensions.
TEST_F(CraftedCerts, DeveloperLogMarksTheSteps) {
  // With a null buffer getcwd allocates the result, hence the free below. The directory is changed
  // before the log is opened because the log file is looked for in dir_ afterwards.
  char* old = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  ASSERT_TRUE(KMCallTrace_Open());
  { CertPtr item = extract(); }
  ASSERT_EQ(cert_.signature.set_value("", 0), 0);
  cert_.invalidate_encoding();
  { CertPtr item = extract(); }
  // Closed before reading, so that the complete log is in the file.
  KMCallTrace_Close();
  std::ifstream in(dir_.file(vexkm::calltrace::kFileName));
  std::string log((std::istreambuf_iterator<char>(in)), {});
  ASSERT_EQ(chdir(old), 0);
  free(old);
  std::vector<std::string> marks;
  // 31 is the length of the searched text with its trailing space, so each mark runs from there to
  // the end of its line.
  for (size_t at = 0; (at = log.find("KMCMS_GetCertItemFromAsnCert() ", at)) != std::string::npos;) {
    at += 31;
    marks.push_back(log.substr(at, log.find('\n', at) - at));
  }
  // The fixture has no extensions, so neither run shows an extension mark; the second run also
  // lacks 0300, because its signature has zero bits.
  EXPECT_EQ(marks, (std::vector<std::string>{"0100", "0200", "0300", "0400", "9999-8",  // v1 with a signature
                                             "0100", "0200", "0400", "9999-8"}));      // no signature
}

// Covers DER that is too long by a byte, too short by a byte, cut after the outer tag and length,
// not DER at all, and well-formed but not a certificate: a SEQUENCE holding just the INTEGER 5. A
// zero length fails too, even with a valid pointer. Null pointers have a code of their own, and
// one sentinel shows that no failure touches the output.
TEST(ExtractCertItem, BadInputGivesACodeAndLeavesTheOutputAlone) {
  TempDir dir;
  std::string cmd = "D='" + dir.path() + "'; (" + kFixtures[0].make + ") >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  Bytes good = readFile(dir.file("c.der"));
  Bytes trailing = good;
  trailing.push_back(0x00);
  Bytes truncated(good.begin(), good.end() - 1);
  Bytes header(good.begin(), good.begin() + 4);
  Bytes garbage = {'n', 'o', 't', ' ', 'd', 'e', 'r'};
  Bytes wrongType = {0x30, 0x03, 0x02, 0x01, 0x05};
  const struct {
    const char* name;
    const Bytes* der;
  } cases[] = {{"trailing byte", &trailing}, {"truncated", &truncated}, {"header only", &header},
               {"garbage", &garbage},        {"other SEQUENCE", &wrongType}};
  VEXKM_CertItem sentinel{};
  for (const auto& tc : cases) {
    VEXKM_CertItem* out = &sentinel;
    int rc = VEXKM_ExtractCertItem(tc.der->data(), static_cast<uint32_t>(tc.der->size()), &out);
    EXPECT_NE(rc, VEXKM_OK) << tc.name;
    EXPECT_EQ(out, &sentinel) << tc.name;
  }
  VEXKM_CertItem* out = &sentinel;
  EXPECT_NE(VEXKM_ExtractCertItem(good.data(), 0, &out), VEXKM_OK);
  EXPECT_EQ(out, &sentinel);
  EXPECT_EQ(VEXKM_ExtractCertItem(nullptr, 10, &out), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(out, &sentinel);
  EXPECT_EQ(VEXKM_ExtractCertItem(good.data(), static_cast<uint32_t>(good.size()), nullptr),
            VEXKM_ERR_NULL_PARAMETER);
}

}  // namespace
