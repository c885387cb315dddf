// DN items to RFC 2253 text and back: the writer's edge cases as a table,
// the injection of RDNs through a value, and the round trip through our
// RFC 2253 reader and through openssl. RFC 1485 quoting and parsing too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "testdir.h"
#include "vexkm.h"
#include "vexkmcms_contents.h"
#include "vexkmguard.h"
#include "vexkmrfc1485.h"

namespace {

// A null member means the field is absent. The tables use designated initializers, which C++
// requires in declaration order, so moving a member here breaks rows that name both it and a
// neighbour.
struct Fields {
  const char* cn = nullptr;
  const char* ou = nullptr;
  const char* o = nullptr;
  const char* l = nullptr;
  const char* st = nullptr;
  const char* pc = nullptr;
  const char* c = nullptr;
  const char* email = nullptr;
  const char* dc = nullptr;
  const char* dn = nullptr;
};

// The item only borrows the strings, many of them literals, behind the const_cast. It must not
// outlive them and must never go to VEXKM_FreeDNItem.
VEXKM_DNItem itemOf(const Fields& f) {
  VEXKM_DNItem d{};
  d.commonName = const_cast<char*>(f.cn);
  d.orgUnitName = const_cast<char*>(f.ou);
  d.orgName = const_cast<char*>(f.o);
  d.localityName = const_cast<char*>(f.l);
  d.stateName = const_cast<char*>(f.st);
  d.postalCode = const_cast<char*>(f.pc);
  d.countryName = const_cast<char*>(f.c);
  d.emailAddress = const_cast<char*>(f.email);
  d.domainComponent = const_cast<char*>(f.dc);
  d.dnString = const_cast<char*>(f.dn);
  return d;
}

// The code and text of a conversion, thrown codes included.
std::pair<int, std::string> convert(const Fields& f) {
  VEXKM_DNItem d = itemOf(f);
  std::string out;
  // guard turns a thrown error into its code, so the tables can compare returned and thrown
  // failures in the same way.
  int rc = vexkm::guard([&] { return KMCMS_ConvertDNItemTo2253String(&d, out); });
  return {rc, out};
}

struct TextCase {
  const char* name;
  Fields fields;
  const char* expected;
};

// These rows run twice: against the expected text, and through the round trip with openssl. A new
// row must therefore also hold values that openssl accepts in -subj. In ou and dc an unescaped
// comma separates values, while in the other fields it is part of the value: the cn "a,b" is one
// name.
const TextCase kTextCases[] = {
    {"fields in fixed order, OU split", {.cn = "John Smith", .ou = "Sales,Dev", .o = "Acme", .c = "US"},
     "CN=John Smith,OU=Sales,OU=Dev,O=Acme,C=US"},
    {"escaped comma stays in one OU", {.ou = "R\\,D"}, "OU=R\\,D"},
    {"two backslashes give one", {.ou = "a\\\\b"}, "OU=a\\\\b"},
    {"leading and trailing space", {.cn = " a "}, "CN=\\ a\\ "},
    {"specials escaped", {.cn = "a,b+c\"d<e>f;g\\h"}, "CN=a\\,b\\+c\\\"d\\<e\\>f\\;g\\\\h"},
    {"leading number sign", {.cn = "#1"}, "CN=\\#1"},
    {"inner number sign and equals plain", {.cn = "a#b=c"}, "CN=a#b=c"},
    {"control characters as hex", {.cn = "a\rb\nc"}, "CN=a\\0Db\\0Ac"},
    {"blank value skipped with its separator", {.cn = "   ", .o = "x", .l = ""}, "O=x"},
    {"every field", {.cn = "n", .ou = "u", .o = "o", .l = "l", .st = "s", .pc = "9", .c = "DE",
                     .email = "e@x", .dc = "com,example"},
     "CN=n,OU=u,O=o,L=l,ST=s,POSTALCODE=9,C=DE,EMAIL=e@x,DC=com,DC=example"},
    {"injection stays one CN", {.cn = "x\",O=\"Evil"}, "CN=x\\\"\\,O=\\\"Evil"},
};

// A non-blank full DN text is rewritten instead of the fields.
const TextCase kDnTextCases[] = {
    {"DN text: tags upper-cased, OUs at the first", {.cn = "ignored", .dn = "cn=a, ou=x, o=b, ou=y"},
     "CN=a,OU=x,OU=y,O=b"},
    {"DN text: leading space kept", {.dn = "CN= a"}, "CN=\\ a"},
    {"DN text: PC and unlisted tags", {.dn = "PC=123,SN=Smith"}, "POSTALCODE=123,SN=Smith"},
    {"DN text: no equals sign", {.dn = "nothing here"}, ""},
    {"DN text: escaped comma and hex", {.dn = "CN=a\\,b,O=c\\2Cd,OU=e\\2Cf"}, "CN=a\\,b,O=c\\,d,OU=e\\,f"},
    {"DN text: blank is not used", {.cn = "c", .dn = "   "}, "CN=c"},
};

// Runs both tables. The DN-text rows stay out of the round trip, which compares single fields and
// would not see their dn member.
class DNText : public ::testing::TestWithParam<TextCase> {};

TEST_P(DNText, WritesTheExpectedText) {
  auto [rc, text] = convert(GetParam().fields);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(text, GetParam().expected);
}

// gtest accepts only letters, digits and underscores in case names, so everything else becomes an
// underscore. Two names within one table must still differ after that. The cast keeps isalnum
// defined for negative char values.
std::string caseName(const ::testing::TestParamInfo<TextCase>& info) {
  std::string n = info.param.name;
  for (char& c : n)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Fields, DNText, ::testing::ValuesIn(kTextCases), caseName);
INSTANTIATE_TEST_SUITE_P(DnText, DNText, ::testing::ValuesIn(kDnTextCases), caseName);

TEST(DNTextCodes, LimitsAndEmptyItems) {
  // 923 is the longest plain CN that is accepted. Two values of 462 characters, 924 together, fail
  // although each is far below that, so the limit applies to the name as a whole.
  std::string v923(923, 'a'), v924(924, 'a');
  EXPECT_EQ(convert({.cn = v923.c_str()}).first, 0);
  EXPECT_EQ(convert({.cn = v924.c_str()}).first, VEXKM_ERR_NUMBER_SIZE);
  std::string half(462, 'b');
  EXPECT_EQ(convert({.cn = half.c_str(), .o = half.c_str()}).first, VEXKM_ERR_NUMBER_SIZE);
  EXPECT_EQ(convert({}).first, VEXKM_ERR_INVALID_DN_INPUT);
  // A blank CN and an OU of "," (two empty values) leave nothing to write, which counts as an
  // empty item.
  EXPECT_EQ(convert({.cn = " ", .ou = ","}).first, VEXKM_ERR_INVALID_DN_INPUT);
  std::string out;
  EXPECT_EQ(KMCMS_ConvertDNItemTo2253String(nullptr, out), VEXKM_ERR_NULL_PARAMETER);
  // Code 26 has no attribute name, so the call throws. The 0 would be returned only if it did not,
  // and would fail the comparison.
  EXPECT_EQ(vexkm::guard([&] {
              kmcms_append_name_by_code("v", 26, out, false);
              return 0;
            }),
            VEXKM_ERR_DN_TAG_NULL);
}

TEST(DNTextCodes, AttributeNamesByCode) {
  // Besides the named codes, the table probes the gap at 26 and the codes just outside each run:
  // 24, 35, 39 and 42.
  const std::pair<int, const char*> cases[] = {
      {25, "CN"}, {26, nullptr}, {27, "C"},     {28, "L"},          {29, "ST"},    {30, "O"},
      {31, "OU"}, {32, "POSTALCODE"}, {33, "EMAIL"}, {34, "DC"}, {35, nullptr}, {39, nullptr},
      {40, "T"},  {41, "STREET"},     {24, nullptr}, {42, nullptr}};
  for (const auto& [code, name] : cases) {
    const char* got = kmcms_dn_attribute_name(code);
    if (name == nullptr)
      EXPECT_EQ(got, nullptr) << code;
    else
      EXPECT_STREQ(got, name) << code;
  }
}

// Empty parts are kept, also after a final comma, but empty text gives no value at all. A
// backslash is removed only before a comma or another backslash: in a\\,b the pair gives one
// backslash and the comma then splits, while a\xb and a lone final backslash stay as they are.
TEST(OUArray, SplitsAtUnescapedCommas) {
  const struct {
    const char* text;
    std::vector<std::string> values;
  } cases[] = {{"a,,b", {"a", "", "b"}},   {"a,", {"a", ""}},     {"a\\", {"a\\"}},
               {"a\\,b,c", {"a,b", "c"}}, {"a\\\\,b", {"a\\", "b"}}, {"a\\xb", {"a\\xb"}},
               {"", {}}};
  for (const auto& tc : cases) {
    std::vector<std::string> got;
    KMCMS_GetOUArray(got, tc.text);
    EXPECT_EQ(got, tc.values) << tc.text;
  }
  std::vector<std::string> untouched = {"kept"};
  // Null text leaves the vector's contents alone instead of clearing them.
  KMCMS_GetOUArray(untouched, nullptr);
  EXPECT_EQ(untouched, std::vector<std::string>{"kept"});
}

std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// RDNs of an RFC 2253 text in order, each as its sorted attributes.
std::vector<std::vector<std::string>> rdns(const std::string& text) {
  std::vector<std::vector<std::string>> out(1, std::vector<std::string>(1));
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Escaped pairs are copied without decoding, so two texts compare equal only if they escape a
    // character in the same way.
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
  for (auto& rdn : out) std::sort(rdn.begin(), rdn.end());
  return out;
}

// Drops the blank parts that the splitter keeps, as the writer does when it skips blank values.
std::vector<std::string> valuesOf(const char* multi) {
  std::vector<std::string> all, kept;
  KMCMS_GetOUArray(all, multi);
  for (const std::string& v : all)
    if (!KMCMS_IsEmptyString(v.c_str())) kept.push_back(v);
  return kept;
}

// What the DN item's field reads as after the round trip: the values in
// the name's order (the reverse of the text's), joined by ", ".
std::string joinedReversed(const char* multi) {
  // "Sales,Dev" is written as OU=Sales,OU=Dev; the name stores its RDNs the other way round, so
  // the field reads back as "Dev, Sales". If every part is blank the field is expected to be null.
  std::vector<std::string> v = valuesOf(multi);
  if (v.empty()) return "<null>";
  std::string out;
  for (auto it = v.rbegin(); it != v.rend(); ++it) out += (out.empty() ? "" : ", ") + *it;
  return out;
}

// Gives null a visible text, so that an absent field and an empty one do not compare equal.
std::string orNull(const char* s) { return s == nullptr ? "<null>" : s; }

// The DN item's fields as an openssl -subj text, first RDN first (the
// writer's fixed order reversed), written without our code.
std::string subjOf(const Fields& f) {
  // Escapes just the characters with a meaning in -subj: the slash that starts an RDN, the plus
  // sign that joins attributes, and the backslash itself. Commas and quotes pass through as plain
  // data.
  auto esc = [](const std::string& v) {
    std::string out;
    for (char c : v) {
      if (c == '/' || c == '\\' || c == '+') out += '\\';
      out += c;
    }
    return out;
  };
  std::string out;
  auto one = [&](const char* tag, const char* v) {
    if (!KMCMS_IsEmptyString(v)) out += std::string("/") + tag + "=" + esc(v);
  };
  auto many = [&](const char* tag, const char* v) {
    std::vector<std::string> vals = valuesOf(v);
    for (auto it = vals.rbegin(); it != vals.rend(); ++it) out += std::string("/") + tag + "=" + esc(*it);
  };
  // This order must stay the exact reverse of the writer's, CN first and DC last there. If a field
  // is added to the writer, it belongs here at the mirrored place, or the RDN lists differ.
  many("DC", f.dc);
  one("emailAddress", f.email);
  one("C", f.c);
  one("postalCode", f.pc);
  one("ST", f.st);
  one("L", f.l);
  one("O", f.o);
  many("OU", f.ou);
  one("CN", f.cn);
  return out;
}

// Inside single quotes the shell takes everything literally except the quote itself, which is
// written by closing, escaping and reopening: a'b becomes 'a'\''b'. The values contain quotes,
// semicolons and newlines, so they need this.
std::string shellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class DNRoundTrip : public ::testing::TestWithParam<TextCase> {
 protected:
  static void SetUpTestSuite() {
    // One key serves the whole suite, since the cases differ only in the subject. The static
    // pointer lets the directory live until TearDownTestSuite deletes it.
    dir_ = new vexkmtest::TempDir();
    std::string cmd = "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" +
                      dir_->file("k.pem") + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static vexkmtest::TempDir* dir_;
};
vexkmtest::TempDir* DNRoundTrip::dir_ = nullptr;

// Our RFC 2253 reader gives back the DN item's values, none split, merged
// or lost; openssl, given the same values, makes the same RDNs.
TEST_P(DNRoundTrip, OurReaderAndOpensslAgree) {
  const Fields& f = GetParam().fields;
  auto [rc, text] = convert(f);
  ASSERT_EQ(rc, 0);
  VEXASNx500Name name;
  // The text has to parse before the item is built from the name, so a refusal stops the case and
  // prints the text.
  ASSERT_EQ(name.setRFC2253String(text.data(), text.size()), 0) << text;
  VEXKM_DNItem* back = KMCMS_GetDNFromAsnName(name);
  // The writer leaves out blank fields, so a blank input is expected back as null, not as spaces.
  auto single = [](const char* s) { return KMCMS_IsEmptyString(s) ? std::string("<null>") : std::string(s); };
  EXPECT_EQ(orNull(back->commonName), single(f.cn));
  EXPECT_EQ(orNull(back->orgUnitName), joinedReversed(f.ou));
  EXPECT_EQ(orNull(back->orgName), single(f.o));
  EXPECT_EQ(orNull(back->localityName), single(f.l));
  EXPECT_EQ(orNull(back->stateName), single(f.st));
  EXPECT_EQ(orNull(back->postalCode), single(f.pc));
  EXPECT_EQ(orNull(back->countryName), single(f.c));
  EXPECT_EQ(orNull(back->emailAddress), single(f.email));
  EXPECT_EQ(orNull(back->domainComponent), joinedReversed(f.dc));
  // Copied into a string because the item is freed on the next line and the text is still needed
  // for the openssl comparison.
  std::string ours = back->dnString;
  VEXKM_FreeDNItem(back);

  std::string cmd = "openssl req -new -utf8 -key '" + dir_->file("k.pem") + "' -subj " +
                    shellQuoted(subjOf(f)) + " -noout -subject -nameopt RFC2253 2>/dev/null";
  std::string theirs = capture(cmd);
  // rfind at position 0 tests the prefix. If openssl fails, the output is empty and the case stops
  // here; otherwise 8, the length of "subject=", skips the label.
  ASSERT_EQ(theirs.rfind("subject=", 0), 0u) << cmd;
  EXPECT_EQ(rdns(ours), rdns(theirs.substr(8))) << text;
}

INSTANTIATE_TEST_SUITE_P(Fields, DNRoundTrip, ::testing::ValuesIn(kTextCases), caseName);

// A space needs quotes only at either end, and a backslash alone does not call for them.
TEST(RFC1485, QuotingDecision) {
  const struct {
    const char* value;
    bool quote;
  } cases[] = {{"plain", false}, {"in ner", false}, {" lead", true}, {"trail ", true}, {"", false},
               {"a,b", true},    {"a+b", true},     {"a=b", true},   {"a\"b", true},   {"a<b", true},
               {"a>b", true},    {"a#b", true},     {"a;b", true},   {"a\rb", true},   {"a\nb", true},
               {"a\\b", false}};
  for (const auto& tc : cases) EXPECT_EQ(NeedQuoteCheck(tc.value, strlen(tc.value)), tc.quote) << tc.value;
  // Only the given length counts.
  EXPECT_FALSE(NeedQuoteCheck("ab,c", 2));
  char* out = nullptr;
  // The result is a new string that the caller releases with VEXKM_Free, with or without added
  // quotes.
  MakeRFC1485String("a,b", 3, &out);
  EXPECT_STREQ(out, "\"a,b\"");
  VEXKM_Free(out);
  MakeRFC1485String("ab", 2, &out);
  EXPECT_STREQ(out, "ab");
  VEXKM_Free(out);
  EXPECT_THROW(MakeRFC1485String(nullptr, 0, &out), VEXException);
}

TEST(RFC1485, ParsesNamesIntoRDNs) {
  RDNSeq* seq = nullptr;
  // Commas and semicolons both end an RDN, while a plus sign adds to the current one. Spaces
  // around names and separators are dropped, and the quotes are removed while the comma inside
  // them stays, so the input gives three RDNs, the first with two attributes.
  ASSERT_EQ(ParseRDNSeq(" CN = \"Smith, J\" + UID=7 ; O=Acme,C=US", &seq), 0);
  std::vector<std::vector<std::pair<std::string, std::string>>> got;
  for (RDNSeq* s = seq; s != nullptr; s = s->next) {
    got.emplace_back();
    for (RDN* r = s->rdn; r != nullptr; r = r->next) got.back().emplace_back(r->type, r->value);
  }
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(got, (std::vector<std::vector<P>>{{P{"CN", "Smith, J"}, P{"UID", "7"}}, {P{"O", "Acme"}}, {P{"C", "US"}}}));
  // Reversing relinks the list and returns its new head, so seq must take the result before the
  // list is freed through it.
  seq = ReverseRDNSeqList(seq);
  EXPECT_STREQ(seq->rdn->type, "C");
  FreeRDNSeqList(seq);

  const char* bad[] = {"CN", "CN=a,novalue", "=x", "CN=a+O"};
  for (const char* text : bad) {
    // A non-null marker that is never dereferenced: it shows that a failed parse sets the output
    // to null itself.
    RDNSeq* s = reinterpret_cast<RDNSeq*>(0x1);
    EXPECT_EQ(ParseRDNSeq(text, &s), -1) << text;
    EXPECT_EQ(s, nullptr) << text;
  }
}

}  // namespace
