// Extensions from the seven text lists: exact DER of accepted lists, exact
// code and text of refused ones, and the extension record entry.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "vexasn.h"
#include "vexasnbuilder.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_extensions.h"
#include "vexkmguard.h"
#include "vexutility_text.h"

namespace {

// Compares as text, so a failed expectation prints both encodings in readable hex.
std::string hexOf(const VEXASNObject& o) {
  VEXBuffer der = VEXASNUtility::getDEREncoding(o);
  return VEXUtility::toHex(der.data(), der.length());
}

std::vector<uint8_t> bytesOf(const std::string& hex) {
  VEXBuffer b;
  VEXUtility::hexStringToBinary(hex, b);
  return {b.data(), b.data() + b.length()};
}

// The seven texts in the order buildExtensionsFromText takes them. An empty text means that the
// list is absent, so a case names only the lists it is about. Designated initialisers must follow
// this order, and the positional ones further down depend on it too.
struct Lists {
  const char* ca = "";
  const char* ku = "";
  const char* eku = "";
  const char* pol = "";
  const char* email = "";
  const char* dns = "";
  const char* ip = "";
};

void build(VEXASNx509Extensions& exts, const Lists& l) {
  buildExtensionsFromText(exts, l.ca, l.ku, l.eku, l.pol, l.email, l.dns, l.ip);
}

// One input and the complete list of extensions it must produce. Lists that repeat a word or an
// identifier expect it once, at its first place. A comma with a blank separates entries, while a
// bare comma or a blank inside an entry separates arcs, so "1.2.3,4" is a single identifier.
struct Accepted {
  const char* name;
  Lists lists;
  // The three alternative name lists share one extension, so a case that fills two or three of
  // them still expects one string here. Inside it the names go mail, IP, DNS, which is not the
  // order of the arguments.
  std::vector<std::string> extensions;  // DER of each appended extension, in order
};

// Expected encodings: extnID, critical only when TRUE (DER leaves out the
// default), extnValue holding the value's DER.
const Accepted kAccepted[] = {
    {"CaTrue", {.ca = "true"}, {"300f0603551d130101ff040530030101ff"}},
    {"CaFalseAllCapitals", {.ca = "FALSE"}, {"300c0603551d130101ff04023000"}},
    {"CaTrueCapitalFirst", {.ca = "True"}, {"300f0603551d130101ff040530030101ff"}},
    {"KeyUsageBits0And2", {.ku = "digitalSignature, keyEncipherment"}, {"300b0603551d0f0404030205a0"}},
    {"KeyUsageWordTwice", {.ku = "keyCertSign, cRLSign, keyCertSign"}, {"300b0603551d0f040403020106"}},
    {"KeyUsageDecipherOnly", {.ku = "decipherOnly"}, {"300c0603551d0f04050303070080"}},
    {"KeyUsageAllNine",
     {.ku = "digitalSignature, nonRepudiation, keyEncipherment, dataEncipherment, keyAgreement, "
            "keyCertSign, cRLSign, encipherOnly, decipherOnly"},
     {"300c0603551d0f0405030307ff80"}},
    {"EkuWordsThenArcs", {.eku = "serverAuth, clientAuth, 1.2.3.4"},
     {"30220603551d25041b3019" "06082b06010505070301" "06082b06010505070302" "06032a0304"}},
    {"EkuAllWords",
     {.eku = "ocspSigning, timeStamping, emailProtection, codeSigning, clientAuth, serverAuth, "
             "SSLStepUpApproval, any"},
     {"30560603551d25044f304d" "06082b06010505070309" "06082b06010505070308" "06082b06010505070304"
      "06082b06010505070303" "06082b06010505070302" "06082b06010505070301" "06096086480186f8420401"
      "0604551d2500"}},
    {"EkuArcsWithBareComma", {.eku = "1.2.3,4"}, {"300e0603551d250407300506032a0304"}},
    {"EkuArcsSeparatedByBlanks", {.eku = "1 2 3"}, {"300d0603551d2504063004" "06022a03"}},
    {"EkuPurposeNamedTwice", {.eku = "serverAuth, serverAuth, 1.3.6.1.5.5.7.3.1"},
     {"30130603551d25040c300a06082b06010505070301"}},
    {"EkuCompanionName", {.eku = "ipsecUser"}, {"30130603551d25040c300a06082b06010505070307"}},
    {"PolicyAny", {.pol = "any"}, {"30110603551d20040a300830060604551d2000"}},
    {"PolicyArcsNamedTwice", {.pol = "2.23.140.1.2.1, any, 2.23.140.1.2.1"},
     {"301b0603551d2004143012" "3008060667810c010201" "30060604551d2000"}},
    {"SanTwoMailsOneDns", {.email = "a@example.com, b@example.com", .dns = "www.example.com"},
     {"30380603551d110431302f81" "0d61406578616d706c652e636f6d" "810d62406578616d706c652e636f6d"
      "820f7777772e6578616d706c652e636f6d"}},
    {"SanIpv4AndIpv6", {.ip = "192.0.2.1, 2001:db8::1"},
     {"30210603551d11041a3018" "8704c0000201" "871020010db8000000000000000000000001"}},
    {"SanOrderMailIpDns", {.email = "a@b.c", .dns = "d.e", .ip = "10.0.0.1"},
     {"301b0603551d1104143012" "8105614062" "2e63" "87040a000001" "8203642e65"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Accepted. Without it a failing case would be shown as raw bytes.
void PrintTo(const Accepted& a, std::ostream* os) { *os << a.name; }

class TextListsAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(TextListsAccepted, GiveExactDer) {
  const Accepted& a = GetParam();
  VEXASNx509Extensions exts;
  build(exts, a.lists);
  // Asserted, not just expected, because the loop below indexes both lists by the same number.
  ASSERT_EQ(exts.size(), a.extensions.size());
  for (unsigned i = 0; i < exts.size(); ++i) EXPECT_EQ(hexOf(*exts.get(i)), a.extensions[i]) << i;
}

// The names become part of the test names, so each has to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Lists, TextListsAccepted, ::testing::ValuesIn(kAccepted),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// One text that must be refused, with the exact exception expected. Each case is a single fault in
// a single list, so the code and the text can be traced to it.
struct Refused {
  const char* name;
  Lists lists;
  // 571002 covers a list that is malformed, empty of entries or out of range. 571016 is expected
  // where an extended key usage or policy entry is a word that is not known.
  long error;
  // For 571002 this is the list's short name, a colon and the whole list as it was given, not just
  // the faulty entry: "cRLSign, signing" is quoted in full although only its second word is wrong.
  // For 571016 the prefix is "Bad Policy:", for extended key usages as well.
  const char* text;
};

const Refused kRefused[] = {
    {"CaLeadingBlank", {.ca = " true"}, 571002, "ca: true"},
    {"CaOtherWord", {.ca = "yes"}, 571002, "ca:yes"},
    {"KuBareComma", {.ku = "digitalSignature,keyEncipherment"}, 571002, "ku:digitalSignature,keyEncipherment"},
    {"KuCaseMatters", {.ku = "DigitalSignature"}, 571002, "ku:DigitalSignature"},
    {"KuNoPiece", {.ku = ", "}, 571002, "ku:, "},
    {"KuOneBadPieceQuotesWholeList", {.ku = "cRLSign, signing"}, 571002, "ku:cRLSign, signing"},
    {"EkuNoPiece", {.eku = ", , "}, 571002, "eku:, , "},
    {"EkuTrailingSeparator", {.eku = "serverAuth, 1.2.3."}, 571002, "eku:serverAuth, 1.2.3."},
    {"EkuEmptyArc", {.eku = "1..2"}, 571002, "eku:1..2"},
    {"EkuTextAfterArcs", {.eku = "1.2.3 x"}, 571002, "eku:1.2.3 x"},
    {"EkuNegativeArc", {.eku = "1.-2.3"}, 571002, "eku:1.-2.3"},
    {"EkuLeadingMinus", {.eku = "-1.2"}, 571002, "eku:-1.2"},
    {"EkuArcAbove32Bits", {.eku = "1.2.4294967296"}, 571002, "eku:1.2.4294967296"},
    {"EkuSingleNumber", {.eku = "5"}, 571002, "eku:5"},
    {"EkuFirstArcAbove2", {.eku = "3.1"}, 571002, "eku:3.1"},
    {"EkuUnknownWord", {.eku = "fooBar"}, 571016, "Bad Policy:fooBar"},
    {"PolicyNoPiece", {.pol = ", "}, 571002, "policy:, "},
    {"PolicyTrailingSeparator", {.pol = "1.2.3."}, 571002, "policy:1.2.3."},
    {"PolicyAnyCaseMatters", {.pol = "Any"}, 571016, "Bad Policy:Any"},
    {"MailNoPiece", {.email = ", "}, 571002, "san_emailaddr:, "},
    {"MailNotIa5", {.email = "a@example.com, b\xc3\xa4@example.com"}, 571002,
     "san_emailaddr:a@example.com, b\xc3\xa4@example.com"},
    {"DnsNoPiece", {.dns = ", "}, 571002, "san_dnsaddr:, "},
    {"DnsNotIa5", {.dns = "ex\xc3\xa4mple.org"}, 571002, "san_dnsaddr:ex\xc3\xa4mple.org"},
    {"IpNoPiece", {.ip = ", "}, 571002, "san_ipaddr:, "},
    {"IpNotAnAddress", {.ip = "10.0.0.1, www.example.com"}, 571002, "san_ipaddr:10.0.0.1, www.example.com"},
    {"IpOctetTooLarge", {.ip = "300.1.1.1"}, 571002, "san_ipaddr:300.1.1.1"},
    {"IpWithMask", {.ip = "10.0.0.0/8"}, 571002, "san_ipaddr:10.0.0.0/8"},
    {"IpTrailingBlank", {.ip = "10.0.0.1 "}, 571002, "san_ipaddr:10.0.0.1 "},
};

void PrintTo(const Refused& r, std::ostream* os) { *os << r.name; }

class TextListsRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(TextListsRefused, GiveExactCodeAndText) {
  const Refused& r = GetParam();
  VEXASNx509Extensions exts;
  try {
    build(exts, r.lists);
    // Reached only when build returned normally. An exception of another type is not caught here
    // and fails the test through GoogleTest.
    FAIL() << "accepted";
  } catch (const VEXException& e) {
    EXPECT_EQ(e.getError(), r.error);
    EXPECT_EQ(e.getText(), r.text);
    // The reported file depends on the error: unknown words are raised while an identifier is
    // parsed from text, the other refusals in the builder itself.
    EXPECT_STREQ(e.getFile(), r.error == 571016 ? "testutils/src/vexasntextrep" : "testutils/src/vexasnbuilder");
    // Also pins the number that callers of the C interface see: 571002 becomes 65 and 571016
    // becomes 1.
    EXPECT_EQ(KMCMS_MapErrorNumber(e.getError()), r.error == 571002 ? 65 : 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Lists, TextListsRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Starts from a list that already has an entry, so the test would notice both an added extension
// and a change to the existing one.
TEST(TextLists, AllEmptyLeaveTheListUnchanged) {
  VEXASNx509Extensions exts;
  build(exts, {.ca = "true"});
  std::string before = hexOf(exts);
  build(exts, {});
  EXPECT_EQ(hexOf(exts), before);
}

TEST(TextLists, AllSevenInOrderOnlyBasicConstraintsCritical) {
  VEXASNx509Extensions exts;
  build(exts, {"true", "digitalSignature", "serverAuth", "any", "a@b.c", "d.e", "10.0.0.1"});
  // Seven texts give five extensions, because mail, DNS and IP names all go into the one subject
  // alternative name.
  ASSERT_EQ(exts.size(), 5u);
  const unsigned long* ids[] = {VEXASNOID::VALUE_BasicConstraints, VEXASNOID::VALUE_KeyUsage,
                                VEXASNOID::VALUE_ExtendedKeyUsage, VEXASNOID::VALUE_CertificatePolicies,
                                VEXASNOID::VALUE_SubjectAlternativeName};
  for (unsigned i = 0; i < 5; ++i) {
    // The 4 is the number of arcs in each of these identifiers, which all lie directly under
    // 2.5.29.
    EXPECT_TRUE(exts.get(i)->extnID.is_equal(ids[i], 4)) << i;
    EXPECT_EQ(exts.get(i)->is_critical(), i == 0) << i;
  }
}

// The lists are worked through in order without rollback. Here ca and ku have been appended when
// the empty arc in "bad..arcs" throws, and the valid policy list is not reached, which leaves two.
// A caller that catches the exception holds a partly filled list.
TEST(TextLists, ExtensionsBeforeAnErrorStayAndNothingAfterIsAdded) {
  VEXASNx509Extensions exts;
  EXPECT_THROW(build(exts, {.ca = "true", .ku = "digitalSignature", .eku = "bad..arcs", .pol = "any"}),
               VEXException);
  EXPECT_EQ(exts.size(), 2u);
}

// An extension may occur once in a list, so a second build on the same list is refused for a type
// that is already there, even when the new value differs.
TEST(TextLists, ListRepeatingAnExistingExtensionIsRefused) {
  struct Case {
    Lists lists;
    const char* text;
  };
  // The alternative name cases clash whichever kind of name they bring, as the first build added
  // that extension for its DNS name. In the last case both mail and DNS are given, and the message
  // quotes the mail list.
  const Case cases[] = {{{.ca = "false"}, "ca:false"},
                        {{.ku = "cRLSign"}, "ku:cRLSign"},
                        {{.eku = "clientAuth"}, "eku:clientAuth"},
                        {{.pol = "any"}, "policy:any"},
                        {{.dns = "x.example"}, "san_dnsaddr:x.example"},
                        {{.ip = "10.1.1.1"}, "san_ipaddr:10.1.1.1"},
                        {{.email = "m@x.example", .dns = "x.example"}, "san_emailaddr:m@x.example"}};
  for (const Case& c : cases) {
    VEXASNx509Extensions exts;
    // Positional, in the order of Lists: policy "1.2.3", no mail, DNS "a.example", no IP. All five
    // extension types are then present.
    build(exts, {"true", "digitalSignature", "serverAuth", "1.2.3", "", "a.example", ""});
    // Taken after the first build, so it is 5 when that one succeeded.
    const unsigned before = exts.size();
    try {
      build(exts, c.lists);
      ADD_FAILURE() << c.text << " accepted";
    } catch (const VEXException& e) {
      EXPECT_EQ(e.getError(), 571002);
      EXPECT_EQ(e.getText(), c.text);
    }
    // The refused extension must not be left in the list.
    EXPECT_EQ(exts.size(), before) << c.text;
  }
}

// ---- the extension record entry ----------------------------------------------

VEXKM_ExtensionRecord record(const Lists& l, const std::vector<uint8_t>* der) {
  // Zeroed first, then filled by member name because the record orders its texts differently from
  // Lists. It stores bare pointers: the DER vector must outlive the record, while the texts used
  // here are literals and live on.
  VEXKM_ExtensionRecord r{};
  r.caFlag = l.ca;
  r.emailList = l.email;
  r.ipList = l.ip;
  r.dnsList = l.dns;
  r.keyUsageList = l.ku;
  r.extKeyUsageList = l.eku;
  r.policyList = l.pol;
  // Set to all ones, so the results expected below also hold for a record whose reserved member is
  // not zero.
  r.reserved = 0xFFFFFFFFu;
  // A null der leaves pointer and length at zero, which stands for a record without encoded
  // extensions.
  if (der != nullptr) {
    r.extensionsDer = der->data();
    r.extensionsDerLength = static_cast<uint32_t>(der->size());
  }
  return r;
}

TEST(BuildExtensions, DerFirstThenTextListsInOrder) {
  // subjectKeyIdentifier 01 02 03 as a one-element list.
  std::vector<uint8_t> der = bytesOf("300e300c0603551d0e04050403010203");
  // Only three of the texts are set; the absent ones leave no gap, so the built extensions follow
  // the decoded one at positions 1 to 3.
  VEXKM_ExtensionRecord r = record({.ca = "true", .ku = "cRLSign", .email = "a@b.c"}, &der);
  VEXASNx509Extensions exts;
  KMCMS_BuildExtensions(exts, &r);
  ASSERT_EQ(exts.size(), 4u);
  // The decoded extension must come out byte for byte as it went in.
  EXPECT_EQ(hexOf(*exts.get(0)), "300c0603551d0e04050403010203");
  EXPECT_TRUE(exts.get(1)->extnID.is_equal(VEXASNOID::VALUE_BasicConstraints));
  EXPECT_TRUE(exts.get(2)->extnID.is_equal(VEXASNOID::VALUE_KeyUsage));
  EXPECT_TRUE(exts.get(3)->extnID.is_equal(VEXASNOID::VALUE_SubjectAlternativeName));
}

TEST(BuildExtensions, NullTextsAndNoDerGiveNothing) {
  // Value-initialised, so all the texts are null pointers here; they must count as empty, just as
  // "" does in record().
  VEXKM_ExtensionRecord r{};
  VEXASNx509Extensions exts;
  KMCMS_BuildExtensions(exts, &r);
  EXPECT_EQ(exts.size(), 0u);
  std::vector<uint8_t> der = bytesOf("300e300c0603551d0e04050403010203");
  r.extensionsDer = der.data();  // length 0: the blob is not read
  KMCMS_BuildExtensions(exts, &r);
  EXPECT_EQ(exts.size(), 0u);
}

// Runs the build on a fresh list inside the guard, which turns an exception into a return code, so
// refusals can be compared as plain numbers. 0 means that the record was accepted.
int codeOf(const VEXKM_ExtensionRecord& r) {
  return vexkm::guard([&] {
    VEXASNx509Extensions exts;
    KMCMS_BuildExtensions(exts, &r);
    return 0;
  });
}

// The first three checks belong together: key usage from both the DER and the text is refused,
// while either source alone is accepted. That shows the refusal comes from the repetition and not
// from one of the inputs.
TEST(BuildExtensions, CodesOfRefusedRecords) {
  std::vector<uint8_t> withKu = bytesOf("300d300b0603551d0f0404030207" "80");
  std::vector<uint8_t> twice = bytesOf("301a300b0603551d0f0404030207" "80" "300b0603551d0f040403020780");
  std::vector<uint8_t> trailing = bytesOf("300d300b0603551d0f040403020780" "00");
  std::vector<uint8_t> broken = bytesOf("300d300b0603551d0f04040302");
  EXPECT_EQ(codeOf(record({.ku = "digitalSignature"}, &withKu)), 65);
  EXPECT_EQ(codeOf(record({.ku = "digitalSignature"}, nullptr)), 0);
  EXPECT_EQ(codeOf(record({}, &withKu)), 0);
  // The repetition can also lie wholly within the DER; it gives the same code as a clash with a
  // text.
  EXPECT_EQ(codeOf(record({}, &twice)), 65);
  // A byte after the outer sequence is an error and not ignored. The expected value goes through
  // the mapping function, so this check follows the mapping if it changes.
  EXPECT_EQ(codeOf(record({}, &trailing)), KMCMS_MapErrorNumber(VEXASNStatus::TRAILING_DATA));
  // The blob ends before its stated length. Only refusal is required here, not a particular code.
  EXPECT_NE(codeOf(record({}, &broken)), 0);
  // With no DER at all, a malformed text gives the same 65 that a repeated extension gives, so
  // this code alone does not tell the two apart.
  EXPECT_EQ(codeOf(record({.eku = "1.2."}, nullptr)), 65);
  EXPECT_EQ(codeOf(record({.ip = "1.2.3"}, nullptr)), 65);
  EXPECT_EQ(codeOf(record({.ca = "maybe"}, nullptr)), 65);
}

}  // namespace
