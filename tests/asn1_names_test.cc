// Distinguished names: RFC 2253 text in and out, checked against OpenSSL's
// own name encoding and printer.
#include <openssl/x509.h>

#include <sstream>

#include "asn1_testutil.h"

using namespace asn1test;
using namespace VEXASNStatus;

namespace {

// Reference encoder: builds the name with OpenSSL from pairs given in encoding order and returns
// its DER. The string type of each value is OpenSSL's choice, so comparing with it also checks
// ours.
std::vector<uint8_t> opensslName(const std::vector<std::pair<const char*, const char*>>& rdns) {
  X509_NAME* n = X509_NAME_new();
  // The arguments -1, -1, 0 mean: measure the value as a C string, append at the end, and start a
  // new RDN each time.
  for (const auto& [type, value] : rdns)
    X509_NAME_add_entry_by_txt(n, type, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value), -1, -1, 0);
  unsigned char* d = nullptr;
  // As d is null, OpenSSL allocates the buffer itself, which is why it is released with
  // OPENSSL_free after copying.
  int len = i2d_X509_NAME(n, &d);
  std::vector<uint8_t> out(d, d + len);
  OPENSSL_free(d);
  X509_NAME_free(n);
  return out;
}

std::string opensslText(const std::vector<uint8_t>& d) {
  const unsigned char* p = d.data();
  X509_NAME* n = d2i_X509_NAME(nullptr, &p, static_cast<long>(d.size()));
  if (n == nullptr) return "(bad)";
  BIO* b = BIO_new(BIO_s_mem());
  // Clearing ESC_MSB leaves UTF-8 bytes as they are; otherwise the two bytes of the o-umlaut would
  // print as \C3\B6 and differ from our text.
  X509_NAME_print_ex(b, n, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data;
  long len = BIO_get_mem_data(b, &data);
  // data points into the BIO's own memory, so it must be copied before BIO_free.
  std::string s(data, static_cast<size_t>(len));
  BIO_free(b);
  X509_NAME_free(n);
  return s;
}

TEST(Names, ParsedTextEncodesLikeOpenSSL) {
  struct R {
    const char* text;
    std::vector<std::pair<const char*, const char*>> rdns;  // in encoding order
  };
  // RFC 2253 text names the last RDN first, so rdns runs opposite to text. The rows also cover an
  // escaped comma, plus, leading hash and trailing space.
  const R rows[] = {
      {"CN=Test User,O=Example,C=US", {{"C", "US"}, {"O", "Example"}, {"CN", "Test User"}}},
      {"CN=Acme\\, Inc.,DC=example,DC=org",
       {{"DC", "org"}, {"DC", "example"}, {"CN", "Acme, Inc."}}},
      {"EMAILADDRESS=a@example.org,CN=J\xc3\xb6rg", {{"CN", "J\xc3\xb6rg"}, {"emailAddress", "a@example.org"}}},
      {"CN=\\#hash\\ ,L=x\\+y", {{"L", "x+y"}, {"CN", "#hash "}}},
  };
  for (const R& r : rows) {
    VEXASNx500Name name;
    ASSERT_EQ(name.setRFC2253String(r.text, std::strlen(r.text)), OK) << r.text;
    std::vector<uint8_t> want = opensslName(r.rdns);
    EXPECT_EQ(der(name), want) << r.text;
    EXPECT_EQ(name.getRFC2253String(), opensslText(want)) << r.text;
    // And back: our text parses to the same name.
    VEXASNx500Name again;
    std::string t = name.getRFC2253String();
    ASSERT_EQ(again.setRFC2253String(t.data(), t.size()), OK) << t;
    EXPECT_EQ(der(again), want) << t;
  }
}

TEST(Names, MultiValuedRdnAndHexValues) {
  VEXASNx500Name name;
  // After # comes the DER of the value in hex: 0c is UTF8String, 03 the length, 78 79 7a the
  // letters xyz. CN is last in the text and so becomes child 0, the OU pair child 1.
  const char* text = "OU=b+OU=a,CN=#0c0378797a";
  ASSERT_EQ(name.setRFC2253String(text, std::strlen(text)), OK);
  ASSERT_EQ(name.get_child_count(), 2u);
  EXPECT_EQ(name.get(1)->get_child_count(), 2u);
  std::string cn;
  ASSERT_EQ(name.get_attribute(VEXASNOID::VALUE_CommonName, 4, cn), OK);
  EXPECT_EQ(cn, "xyz");
  // The set of two is written in DER order whatever the text order.
  VEXASNx500Name swapped;
  const char* text2 = "OU=a+OU=b,CN=xyz";
  ASSERT_EQ(swapped.setRFC2253String(text2, std::strlen(text2)), OK);
  EXPECT_EQ(der(name), der(swapped));
}

TEST(Names, EqualsSignInValueRoundTrips) {
  // '=' may be escaped or not in a value; the printed text reads back.
  for (const char* text : {"O=F\\=z", "O=F=z"}) {
    VEXASNx500Name name;
    // Only the first '=' separates type from value, so both spellings give F=z.
    ASSERT_EQ(name.setRFC2253String(text, std::strlen(text)), OK) << text;
    std::string o;
    ASSERT_EQ(name.get_attribute(VEXASNOID::VALUE_OrganizationName, 4, o), OK);
    EXPECT_EQ(o, "F=z");
    std::string printed = name.getRFC2253String();
    VEXASNx500Name again;
    ASSERT_EQ(again.setRFC2253String(printed.data(), printed.size()), OK) << printed;
    EXPECT_EQ(der(again), der(name));
  }
}

TEST(Names, DottedTypeTakesTheKnownStringKind) {
  VEXASNx500Name byName, byOid;
  VEXASNUtility::setRFC2253CName(byName, "C=DE,CN=x");
  VEXASNUtility::setRFC2253CName(byOid, "OID.2.5.4.6=DE,2.5.4.3=x");
  // Comparing DER also compares string tags: a dotted country type must get the same kind of
  // string as C does.
  EXPECT_EQ(der(byName), der(byOid));
}

TEST(Names, BadTextIsRefusedAndLeavesNameEmpty) {
  // In turn: no '=', no type, a backslash with nothing after it, an open quote, an unknown type,
  // an unescaped special character, and a cut UTF-8 sequence.
  for (const char* bad : {"CN", "=x", "CN=a\\", "CN=\"open", "NOSUCHTYPE=x", "CN=a<b", "C=\xc3"}) {
    VEXASNx500Name name;
    EXPECT_NE(name.setRFC2253String(bad, std::strlen(bad)), OK) << bad;
    EXPECT_EQ(name.get_child_count(), 0u) << bad;
  }
  VEXASNx500Name n;
  EXPECT_THROW(VEXASNUtility::setRFC2253CName(n, "CN"), VEXASNException);
  // The same object is used after the throw, so the failed call must leave it fit for a new value.
  VEXASNUtility::setRFC2253CName(n, "CN=ok");
  EXPECT_EQ(VEXASNUtility::getRFC2253String(n), "CN=ok");
  VEXASNx500Name emptyName;
  EXPECT_EQ(emptyName.setRFC2253String("", 0), OK);
  EXPECT_EQ(der(emptyName), (std::vector<uint8_t>{0x30, 0x00}));
}

TEST(Names, CountryThatIsNotPrintableFallsBackToUTF8) {
  VEXASNx500Name name;
  // The e-acute is outside the PrintableString alphabet, so the usual type for a country cannot
  // hold it.
  const char* text = "C=D\xc3\xa9";
  ASSERT_EQ(name.setRFC2253String(text, std::strlen(text)), OK);
  std::string c;
  ASSERT_EQ(name.get_attribute(VEXASNOID::VALUE_CountryName, 4, c), OK);
  EXPECT_EQ(c, "D\xc3\xa9");
}

TEST(Names, DumpShowsTheTree) {
  VEXASNx500Name name;
  VEXASNUtility::setRFC2253CName(name, "CN=dump me,O=Org");
  std::ostringstream os;
  name.dump(os);
  // Only looks for the class name and the dotted common name type, so the layout of the dump may
  // change.
  EXPECT_NE(os.str().find("VEXASNx500Name"), std::string::npos);
  EXPECT_NE(os.str().find("2.5.4.3"), std::string::npos);
}

}  // namespace
