// The extension printer against golden text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "vexasn.h"
#include "vexasnbuilder.h"
#include "vexexception.h"
#include "vexutility_text.h"

namespace {

// Conversion stops at the first pair that is not hexadecimal and the returned byte count is
// dropped here, so a typing slip in a literal shows up later as a decoding failure or a text
// mismatch, not as an error from this helper.
VEXBuffer bytesOf(const std::string& hex) {
  VEXBuffer b;
  VEXUtility::hexStringToBinary(hex, b);
  return b;
}

// Takes the complete SEQUENCE of extensions as hex. An exception from decoding or printing passes
// through to the test, so the caller gets the full text or none.
std::string printed(const std::string& listHex) {
  VEXBuffer der = bytesOf(listHex);
  VEXASNx509Extensions exts;
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(der), exts);
  std::ostringstream os;
  printExtensions(os, exts);
  return os.str();
}

// Wraps extension DERs into a list.
std::string listOf(const std::string& body) {
  // The body is converted only to count its bytes; the result stays hex text that printed and
  // bytesOf accept.
  VEXBuffer b = bytesOf(body);
  char hdr[32];
  // One length byte is enough below 128: the 16-byte body of UnknownWithoutName gets the header
  // 3010, the empty body 3000. From 128 on, 82 announces two length bytes, written as four digits,
  // which holds lengths up to 65535.
  if (b.length() < 128) std::snprintf(hdr, sizeof hdr, "30%02zx", b.length());
  else std::snprintf(hdr, sizeof hdr, "3082%04zx", b.length());
  return std::string(hdr) + body;
}

// Extensions of a certificate made by "openssl req -x509" with key
// identifiers, basic constraints, key usage, policies, an alternative name of
// every kind, CRL distribution points, authority information access, name
// constraints, an unknown extension and extended key usage.
const char* kRealExtensions =
    "3082023d301d0603551d0e041604140d45fb4bbe89c2150581fe82f454643fbd0098e9303a0603551d230433303180140d45"
    "fb4bbe89c2150581fe82f454643fbd0098e9a116a41430123110300e06035504030c07546573742043418201053012060355"
    "1d130101ff040830060101ff020100300e0603551d0f0101ff04040302028430220603551d20041b30193008060667810c01"
    "0201300d060b2b0601040182df130101013081a50603551d1104819d30819a810d61406578616d706c652e636f6d820f7777"
    "772e6578616d706c652e636f6d8614687474703a2f2f6578616d706c652e636f6d2f788704c0000201871020010db8000000"
    "000000000000000001a42330213111300f06035504030c08446972204e616d65310c300a060355040a0c034f726788032a03"
    "04a020060a2b060104018237140203a0120c1075736572406578616d706c652e636f6d302e0603551d1f042730253023a021"
    "a01f861d687474703a2f2f63726c2e6578616d706c652e636f6d2f63612e63726c305d06082b060105050701010451304f30"
    "2306082b060105050730018617687474703a2f2f6f6373702e6578616d706c652e636f6d302806082b06010505073002861c"
    "687474703a2f2f63612e6578616d706c652e636f6d2f63612e63727430290603551d1e04223020a010300e820c2e6578616d"
    "706c652e636f6da10c300a87080a000000ff000000300d06042a0304050405040301020330270603551d250420301e06082b"
    "0601050507030106082b0601050507030206082b06010505070305";

// The comparison is exact, so indents and blank lines count. A dump breaks after 16 bytes and goes
// on behind four blanks, which splits the 20-byte key identifier into 16 and 4. The
// name-constraint address has eight bytes, the length of neither an IPv4 nor an IPv6 address, so a
// question mark and the length stand in its place, as GeneralNameResults shows for five bytes.
const char* kRealGolden =
    "    SubjectKeyIdentifier\n"
    "      keyIdentifier:HEX 0d 45 fb 4b be 89 c2 15 05 81 fe 82 f4 54 64 3f\n"
    "    bd 00 98 e9\n"
    "    AuthorityKeyIdentifier\n"
    "      keyIdentifier:HEX 0d 45 fb 4b be 89 c2 15 05 81 fe 82 f4 54 64 3f\n"
    "    bd 00 98 e9\n"
    "      authorityIdentifier:directoryname: CN=Test CA\n"
    "\n"
    "      authorityCertSerialNumber:HEX 05\n"
    "    basicConstraints\n"
    "        ca = true\n"
    "        pathLen = 0\n"
    "        critical\n"
    "    key usage: digitalSignature, keyCertSign\n"
    "        critical\n"
    "    certificatePolicies\n"
    "        2.23.140.1.2.1\n"
    "        1.3.6.1.4.1.44947.1.1.1\n"
    "    subjectAlternativeName\n"
    "rfc822Name: a@example.com\n"
    "\n"
    "dNSName: www.example.com\n"
    "\n"
    "uniformResourceID: http://example.com/x\n"
    "\n"
    "iPAddress: 192.0.2.1\n"
    "\n"
    "iPAddress: 2001:db8:0:0:0:0:0:1\n"
    "\n"
    "directoryname: O=Org,CN=Dir Name\n"
    "\n"
    "registeredID: 1.2.3.4 (1.2.3.4) \n"
    "\n"
    "otherName: msUPN (1.3.6.1.4.1.311.20.2.3) \\x0c\\x10user@example.com\n"
    "\n"
    "    CRLDistributionPoints\n"
    "      fullname:\n"
    "      uniformResourceID:http://crl.example.com/ca.crl\n"
    "    AuthorityInfoAccess\n"
    "    OCSP (1.3.6.1.5.5.7.48.1)\n"
    "      accessLocation:uniformResourceID: http://ocsp.example.com\n"
    "    caIssuers (1.3.6.1.5.5.7.48.2)\n"
    "      accessLocation:uniformResourceID: http://ca.example.com/ca.crt\n"
    "    NameConstraints\n"
    "      permittedSubtrees:\n"
    "base:dNSName: .example.com\n"
    "      excludedSubtrees:\n"
    "base:iPAddress: ? 8\n"
    "    1.2.3.4.5 (1.2.3.4.5)\n"
    "        ? 04 03 01 02 03\n"
    "    eku\n"
    "        serverAuth\n"
    "        clientAuth\n"
    "        IPsec end system\n";

// kRealExtensions starts with its own outer header, so it goes to printed without listOf.
TEST(ExtensionPrinter, RealExtensionsMatchGoldenText) { EXPECT_EQ(printed(kRealExtensions), kRealGolden); }

struct Golden {
  // Becomes part of the test name through the generator below, so it must be unique and made of
  // letters, digits and underscores.
  const char* name;
  const char* extensions;  // DER of the extensions, concatenated
  const char* text;
};

// In KeyUsageBits0And5 the last byte, 84, is 10000100 in binary; counted from the high bit, bits 0
// and 5 are set, which gives digitalSignature and keyCertSign. A path length of zero is printed,
// while a missing one leaves no line. A backslash inside a name is itself written as \x5c, so name
// text that merely looks like an escape cannot be confused with an escaped byte.
const Golden kGolden[] = {
    {"Empty", "", ""},
    {"CriticalCaWithPathLenZero", "30120603551d130101ff040830060101ff020100",
     "    basicConstraints\n        ca = true\n        pathLen = 0\n        critical\n"},
    {"NotCaNoPathLen", "30090603551d13040230" "00", "    basicConstraints\n        ca = false\n"},
    {"KeyUsageBits0And5", "300e0603551d0f0101ff040403020284",
     "    key usage: digitalSignature, keyCertSign\n        critical\n"},
    {"KeyUsageNoBit", "300a0603551d0f0403030100", "    key usage: \n"},
    {"EkuNamesAndUnnamed",
     "303c0603551d2504353033" "06082b06010505070309" "06096086480186f8420401" "06082b06010505080202"
     "06032a0304" "06082b06010505070306" "0603550403",
     "    eku\n        ocspSigning\n        SSLStepUpApproval\n        iKEIntermediate\n        1.2.3.4\n"
     "        IPsec tunnel\n        CN\n"},
    {"PoliciesAnyAndArcs", "301b0603551d2004143012" "3008060667810c010201" "30060604551d2000",
     "    certificatePolicies\n        2.23.140.1.2.1\n        any\n"},
    {"SubjectAltNameTwoNames", "30140603551d11040d300b" "8203612e62" "87040a000001",
     "    subjectAlternativeName\ndNSName: a.b\n\niPAddress: 10.0.0.1\n\n"},
    {"IssuerAltNameIpv6", "301b0603551d1204143012" "8710" "20010db8000000000000000000000001",
     "    issuerAlternativeName\niPAddress: 2001:db8:0:0:0:0:0:1\n\n"},
    {"DistributionPointsReasonsIssuerAndRdn",
     "306d0603551d1f04663064304da031a02f861c687474703a2f2f63726c2e6578616d706c652e636f6d2f612e63726ca40f300d31"
     "0b300906035504030c02445081020560a21482126973737565722e6578616d706c652e636f6d3013a011a10f300d0603550403"
     "0c06506172742032",
     "    CRLDistributionPoints\n"
     "        reasons:(3 bits) 60\n"
     "        cRLIssuer:dNSName: issuer.example.com\n"
     "      fullname:\n"
     "      uniformResourceID:http://crl.example.com/a.crl\n"
     "      directoryname:CN=DP\n"
     "      RDN:\n"},
    {"UnknownCritical", "30100603550403" "0101ff" "0406" "0c04" "74657874",
     "    CN (2.5.4.3)\n        ? 0c 04 74 65 78 74\n        critical\n"},
    {"UnknownWithoutName", "300e06032a0304" "0101ff" "0404" "04020102",
     "    1.2.3.4 (1.2.3.4)\n        ? 04 02 01 02\n        critical\n"},
    {"SubjectKeyIdentifierNotAnOctetString", "300f0603551d0e0408" "3006020101020102",
     "    SubjectKeyIdentifier\n      keyIdentifier:HEX 30 06 02 01 01 02 01 02\n"},
    {"ControlAndHighBytesAreEscaped", "30160603551d11040f300d820b" "6576696c0a1b5b326a5c6e",
     "    subjectAlternativeName\ndNSName: evil\\x0a\\x1b[2j\\x5cn\n\n"},
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay beside
// Golden. Without it a failing row would be reported as the raw bytes of three pointers.
void PrintTo(const Golden& g, std::ostream* os) { *os << g.name; }

class PrinterGolden : public ::testing::TestWithParam<Golden> {};

TEST_P(PrinterGolden, MatchesText) {
  const Golden& g = GetParam();
  EXPECT_EQ(printed(listOf(g.extensions)), g.text);
}

// The generator replaces the row index in the test name, so a test filter keeps working when rows
// are inserted or moved.
INSTANTIATE_TEST_SUITE_P(Extensions, PrinterGolden, ::testing::ValuesIn(kGolden),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace

namespace {

TEST(ExtensionPrinter, UndecodableKnownValueThrowsAfterEarlierBlocks) {
  // keyUsage printed, then basicConstraints whose value is not a SEQUENCE.
  VEXBuffer der = bytesOf(listOf("300e0603551d0f0101ff040403020284" "300c0603551d13040504030101ff"));
  VEXASNx509Extensions exts;
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(der), exts);
  std::ostringstream os;
  try {
    printExtensions(os, exts);
    // FAIL returns from the test function, so the check of the text at the end runs only after the
    // exception was caught.
    FAIL() << "printed";
  } catch (const VEXException& e) {
    EXPECT_NE(e.getError(), 0);
    EXPECT_EQ(e.getText(), "");
    EXPECT_STREQ(e.getFile(), "testutils/src/vexasnbuilder");
  }
  // Output is not rolled back on failure: the finished key usage block stays, and so does the
  // heading of the failing extension, which is written before its value is decoded. A caller that
  // must not show partial text has to buffer it.
  EXPECT_EQ(os.str(), "    key usage: digitalSignature, keyCertSign\n        critical\n    basicConstraints\n");
}

TEST(ExtensionPrinter, GeneralNameResults) {
  VEXASNGeneralName n;
  ASSERT_EQ(n.select(VEXASNGeneralName::IP_ADDRESS), 0);
  const uint8_t five[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(n.iPAddress.set_value(five, sizeof five), 0);
  std::ostringstream os;
  // The line is written even though the result is -1, so a failure here does not mean that the
  // stream is untouched.
  EXPECT_EQ(printGeneralName(os, n), -1);
  EXPECT_EQ(os.str(), "iPAddress: ? 5\n");
  ASSERT_EQ(n.iPAddress.set_value(five, 4), 0);
  os.str("");
  EXPECT_EQ(printGeneralName(os, n), 0);
  EXPECT_EQ(os.str(), "iPAddress: 1.2.3.4\n");
}

TEST(ExtensionPrinter, SubtreeWithMinimumAndMaximum) {
  VEXASNSequenceOf<VEXASNGeneralSubtree> subtrees;
  VEXASNGeneralSubtree* st = subtrees.add_child();
  ASSERT_NE(st, nullptr);
  ASSERT_EQ(st->base.select(VEXASNGeneralName::DNS_NAME), 0);
  ASSERT_EQ(st->base.dNSName.set_value_C("example.org"), 0);
  ASSERT_EQ(st->minimum.set_value(1), 0);
  ASSERT_EQ(st->maximum.set_value(300), 0);
  std::ostringstream os;
  EXPECT_EQ(printGeneralSubtree(os, subtrees), 0);
  // Both limits appear as big-endian bytes: 300 is 1 * 256 + 44, hence 01 2c. The subtrees in
  // kRealGolden print a base line alone.
  EXPECT_EQ(os.str(), "base:dNSName: example.org\nminimum: 01\nmaximum: 01 2c\n");
}

}  // namespace
