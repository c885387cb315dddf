// X.500 names from DN items: the string type of every value as OpenSSL reads
// the DER (PrintableString where the characters allow it and always for C,
// IA5String for e-mail and DC, UTF8String otherwise), the RDN order, and the
// codes of DN items that hold no name.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <sstream>
#include <string>

#include "crypto_test_util.h"
#include "vexasnutility.h"
#include "vexkm.h"
#include "vexkmcms_name.h"
#include "vexkmguard.h"

namespace {

using cryptotest::run;
using cryptotest::TempDir;
using cryptotest::writeFile;

struct Fields {
  const char* cn = nullptr;
  const char* ou = nullptr;
  const char* o = nullptr;
  const char* l = nullptr;
  const char* st = nullptr;
  const char* c = nullptr;
  const char* email = nullptr;
  const char* dc = nullptr;
  const char* dn = nullptr;
};

VEXKM_DNItem itemOf(const Fields& f) {
  VEXKM_DNItem d{};
  d.commonName = const_cast<char*>(f.cn);
  d.orgUnitName = const_cast<char*>(f.ou);
  d.orgName = const_cast<char*>(f.o);
  d.localityName = const_cast<char*>(f.l);
  d.stateName = const_cast<char*>(f.st);
  d.countryName = const_cast<char*>(f.c);
  d.emailAddress = const_cast<char*>(f.email);
  d.domainComponent = const_cast<char*>(f.dc);
  d.dnString = const_cast<char*>(f.dn);
  return d;
}

// `openssl asn1parse` of a name's DER as "type=STRINGTYPE:value" items in
// encoding order, joined by " | ".
std::string parsedName(const VEXBuffer& der) {
  TempDir dir;
  writeFile(dir.file("name.der"), der);
  std::string out;
  EXPECT_EQ(run("openssl asn1parse -inform DER -in " + dir.file("name.der"), &out), 0) << out;
  std::istringstream lines(out);
  std::string result;
  std::string type;
  for (std::string line; std::getline(lines, line);) {
    size_t prim = line.find("prim:");
    if (prim == std::string::npos) continue;
    std::string rest = line.substr(line.find_first_not_of(' ', prim + 5));
    size_t colon = rest.find(':');
    if (colon == std::string::npos) continue;
    std::string tag = rest.substr(0, rest.find(' '));
    std::string value = rest.substr(colon + 1);
    if (tag == "OBJECT") {
      type = value;
      continue;
    }
    if (!result.empty()) result += " | ";
    result += type + "=" + tag + ":" + value;
  }
  return result;
}

// The name built from the item: its parsed DER, or "code N" when the build
// failed with that code.
std::string built(const Fields& f) {
  VEXKM_DNItem d = itemOf(f);
  VEXASNx500Name name;
  int rc = vexkm::guard([&] {
    KMCMS_BuildName(&d, name);
    return 0;
  });
  if (rc != 0) return "code " + std::to_string(rc);
  return parsedName(VEXASNUtility::getDEREncoding(name));
}

struct NameCase {
  const char* label;
  Fields fields;
  const char* expected;
};

const NameCase kNames[] = {
    {"PlainAsciiIsPrintable",
     {.cn = "host.example.com", .o = "Acme Inc.", .c = "US"},
     "countryName=PRINTABLESTRING:US | organizationName=PRINTABLESTRING:Acme Inc. | "
     "commonName=PRINTABLESTRING:host.example.com"},
    {"CharacterOutsidePrintableIsUtf8",
     {.cn = "a_b & c", .o = "Acme", .c = "US"},
     "countryName=PRINTABLESTRING:US | organizationName=PRINTABLESTRING:Acme | "
     "commonName=UTF8STRING:a_b & c"},
    {"AccentedLetterIsUtf8OthersStayPrintable",
     {.cn = "host", .o = "M\xC3\xBCller GmbH", .l = "K\xC3\xB6ln", .c = "DE"},
     "countryName=PRINTABLESTRING:DE | localityName=UTF8STRING:K\xC3\xB6ln | "
     "organizationName=UTF8STRING:M\xC3\xBCller GmbH | commonName=PRINTABLESTRING:host"},
    {"EmailAndDomainComponentAreIa5",
     {.cn = "user", .email = "user@example.com", .dc = "example"},
     "domainComponent=IA5STRING:example | emailAddress=IA5STRING:user@example.com | "
     "commonName=PRINTABLESTRING:user"},
    {"EmailIsIa5InAUtf8Name",
     {.cn = "J\xC3\xBCrgen", .email = "j@example.com"},
     "emailAddress=IA5STRING:j@example.com | commonName=UTF8STRING:J\xC3\xBCrgen"},
    {"DnTextTakesItsTypesToo",
     {.dn = "CN=web_01,OU=Ops,O=Acme,C=GB"},
     "countryName=PRINTABLESTRING:GB | organizationName=PRINTABLESTRING:Acme | "
     "organizationalUnitName=PRINTABLESTRING:Ops | commonName=UTF8STRING:web_01"},
    {"BlankItemIsRefused", {.cn = "  ", .o = ""}, "code 116"},
};

class BuildName : public ::testing::TestWithParam<NameCase> {};

TEST_P(BuildName, StringTypesAndOrderAsOpenSSLReadsThem) {
  EXPECT_EQ(built(GetParam().fields), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildName, ::testing::ValuesIn(kNames),
                         [](const ::testing::TestParamInfo<NameCase>& p) { return p.param.label; });

// The built name replaces what the object held, and OpenSSL's own name
// printer shows it in the usual order.
TEST(BuildName, ReplacesThePreviousNameAndLoadsInOpenSSL) {
  Fields first{.cn = "old", .c = "FR"};
  Fields second{.cn = "new", .o = "Acme", .c = "US"};
  VEXKM_DNItem a = itemOf(first);
  VEXKM_DNItem b = itemOf(second);
  VEXASNx500Name name;
  ASSERT_EQ(vexkm::guard([&] {
              KMCMS_BuildName(&a, name);
              KMCMS_BuildName(&b, name);
              return 0;
            }),
            0);
  VEXBuffer der = VEXASNUtility::getDEREncoding(name);
  const unsigned char* p = der.data();
  X509_NAME* x = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.length()));
  ASSERT_NE(x, nullptr);
  char text[256];
  X509_NAME_oneline(x, text, sizeof text);
  X509_NAME_free(x);
  EXPECT_STREQ(text, "/C=US/O=Acme/CN=new");
}

// A null item and text the RFC 2253 reader refuses fail with a code and no
// crash.
TEST(BuildName, NullItemAndUnreadableTextFail) {
  VEXASNx500Name name;
  EXPECT_EQ(vexkm::guard([&] {
              KMCMS_BuildName(nullptr, name);
              return 0;
            }),
            VEXKM_ERR_NULL_PARAMETER);
  for (const char* text : {"=x", "XX=1", "CN=a,,O=b"}) {
    Fields bad{.dn = text};
    VEXKM_DNItem d = itemOf(bad);
    EXPECT_NE(vexkm::guard([&] {
                KMCMS_BuildName(&d, name);
                return 0;
              }),
              0)
        << text;
  }
}

}  // namespace
