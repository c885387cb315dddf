// The brace-and-keyword value notation: every keyword, the look-ahead
// token, and the error texts.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <sstream>
#include <string>

#include "vexasn.h"
#include "vexasnbuilder.h"
#include "vexasntextrep.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexutility_text.h"

namespace {

// Compares objects by their complete DER, tag and length included, so a wrong string type or a
// default that should be left out shows up as well as a wrong value.
std::string hexOf(const VEXASNObject& o) {
  VEXBuffer der = VEXASNUtility::getDEREncoding(o);
  return VEXUtility::toHex(der.data(), der.length());
}
std::string hexOf(const VEXBuffer& b) { return VEXUtility::toHex(b.data(), b.length()); }

// Runs a reader over the text; returns the look-ahead token it left.
std::string readAll(const std::string& text, const std::function<void(std::istream&, VEXString&)>& reader) {
  // Each call gets its own stream, so only the one token after the value is visible to the caller:
  // "{ } NEXT" gives "NEXT", and a text that ends with the value gives an empty string.
  std::istringstream is(text);
  VEXString tok;
  reader(is, tok);
  return tok.str();
}

// The error of a reader over the text: code and text.
std::pair<long, std::string> errorOf(const std::string& text,
                                     const std::function<void(std::istream&, VEXString&)>& reader) {
  try {
    readAll(text, reader);
  } catch (const VEXException& e) {
    // Only VEXException is turned into a pair; any other exception leaves the helper and fails the
    // test.
    return {e.getError(), e.getText()};
  }
  // Accepted text gives code 0, which no expected error has, so a missing refusal fails with a
  // readable word instead of passing silently.
  return {0, "accepted"};
}

const long kNotation = 571016;
// kSyntax and kLine share their code and differ only in text, so tests compare the whole pair. In
// the validity cases kLine means a value that cannot be read, kSyntax a wrong or missing keyword
// or brace.
const std::pair<long, std::string> kSyntax{kNotation, "Syntax error found."};
const std::pair<long, std::string> kLine{kNotation, "Failed to read the line."};

int64_t secondsOf(const VEXASNPelorTime& t) {
  int64_t s = 0;
  // get_value returns 0 on success. A failure is recorded here, but the test goes on with whatever
  // s holds.
  EXPECT_EQ(t.get_value(s), 0);
  return s;
}

// ---- validity and times --------------------------------------------------

auto validity(VEXASNValidity& v) {
  // The reader keeps a reference, so v must outlive it, and every read through it works on the
  // same object. The other reader helpers below do the same.
  return [&v](std::istream& is, VEXString& tok) { readValidityText(v, is, tok); };
}

TEST(ValidityText, EmptyGroupIsNowToFiveYears) {
  VEXASNValidity v;
  // Reading the clock on both sides of the call gives a range for "now", so the test holds even if
  // the second changes in between.
  const int64_t before = std::time(nullptr);
  EXPECT_EQ(readAll("{ } NEXT", validity(v)), "NEXT");
  const int64_t after = std::time(nullptr);
  EXPECT_GE(secondsOf(v.notBefore), before);
  EXPECT_LE(secondsOf(v.notBefore), after);
  struct tm nb {}, na {};
  EXPECT_EQ(v.notBefore.get_value(nb), 0);
  EXPECT_EQ(v.notAfter.get_value(na), 0);
  // Five calendar years, not a fixed number of seconds: the span holds one or two leap days
  // depending on the start, so the fields are compared instead of a difference.
  EXPECT_EQ(na.tm_year, nb.tm_year + 5);
  // 29 February moves to 1 March; every other date keeps day and month.
  if (!(nb.tm_mon == 1 && nb.tm_mday == 29)) {
    EXPECT_EQ(na.tm_mon, nb.tm_mon);
    EXPECT_EQ(na.tm_mday, nb.tm_mday);
  }
}

TEST(ValidityText, RelativeTimes) {
  VEXASNValidity v;
  EXPECT_EQ(readAll("{ NotBefore= + 0 SEC NotAfter= + 30 DAY }", validity(v)), "");
  // 30 days are 720 hours, 2592000 seconds. The exact difference holds only when both offsets
  // count from the same clock second.
  EXPECT_EQ(secondsOf(v.notAfter) - secondsOf(v.notBefore), 720 * 3600);
  VEXASNValidity w;
  readAll("{ NotBefore= + 2 HR\nNotAfter= + 3 HR }", validity(w));
  EXPECT_EQ(secondsOf(w.notAfter) - secondsOf(w.notBefore), 3600);
}

TEST(ValidityText, AbsoluteTimeIsUtcTime) {
  VEXASNValidity v;
  readAll("{ NotBefore= 2030 1 2 3 4 5 NotAfter= 2031 12 31 23 59 59 } x", validity(v));
  // Choice 0 is UTCTime. The hex is tag 17, length 0d and the text "300102030405Z": the year keeps
  // two digits and single digits such as 1 and 2 are padded to 01 and 02.
  EXPECT_EQ(v.notBefore.selected(), 0);
  EXPECT_EQ(hexOf(v.notBefore), "170d3330303130323033303430355a");
  EXPECT_EQ(hexOf(v.notAfter), "170d3331313233313233353935395a");
}

TEST(ValidityText, Errors) {
  VEXASNValidity v;
  // MIN is not a unit; the times accepted in these tests use SEC, HR and DAY.
  EXPECT_EQ(errorOf("{ NotBefore= + 5 MIN }", validity(v)), kLine);
  EXPECT_EQ(errorOf("{ NotBefore= + x SEC }", validity(v)), kLine);
  // An absolute time needs six numbers; here the brace arrives where the hour should be.
  EXPECT_EQ(errorOf("{ NotBefore= 2030 1 2 }", validity(v)), kLine);
  EXPECT_EQ(errorOf("{ NotBefore= soon }", validity(v)), kLine);
  EXPECT_EQ(errorOf("{ NotAfter=", validity(v)), kLine);
  // The count fits 64 bits, but the same count of days in seconds does not; it has to be refused
  // rather than wrap to some other time.
  EXPECT_EQ(errorOf("{ NotBefore= + 9223372036854775807 DAY }", validity(v)), kLine);
  EXPECT_EQ(errorOf("{ NotBefore= + 1 HR NotAfter= + 2 HR", validity(v)), kSyntax);
  EXPECT_EQ(errorOf("{ Until= + 2 HR }", validity(v)), kSyntax);
  EXPECT_EQ(errorOf("( }", validity(v)), kSyntax);
  EXPECT_EQ(errorOf("", validity(v)), kSyntax);
  auto [code, text] = errorOf("{ NotBefore= 2030 13 1 0 0 0 }", validity(v));
  EXPECT_EQ(code & 0xFFFF0000, 0x04E80000);  // an impossible date: the codec's status
  EXPECT_EQ(text, "");
}

// ---- identifiers, hex, words, numbers ------------------------------------------

TEST(ObjectIDText, ArcsNamesAndErrors) {
  VEXASNObjectID oid;
  auto rd = [&oid](std::istream& is, VEXString& tok) { readObjectIDText(oid, is, tok); };
  // The identifier ends at the next token, which is handed back unread by the value: the keyword
  // "Value=" must survive for the caller.
  EXPECT_EQ(readAll("1.2.840.113549 Value= 00", rd), "Value=");
  EXPECT_EQ(oid.to_string(), "1.2.840.113549");
  EXPECT_EQ(readAll("serverAuth }", rd), "}");
  EXPECT_EQ(oid.to_string(), "1.3.6.1.5.5.7.3.1");
  // The dot promises another arc and none follows. This error has its own code, unlike an unknown
  // name, which is a notation error that quotes the word.
  EXPECT_EQ(errorOf("1.2. Value=", rd), std::make_pair(571002L, std::string("Bad object identifier.")));
  // 4294967296 is 2^32, one more than a 32-bit arc can hold.
  EXPECT_EQ(errorOf("1.2.4294967296", rd).first, 571002);
  EXPECT_EQ(errorOf("fooBar", rd), std::make_pair(kNotation, std::string("Bad Policy:fooBar")));
  EXPECT_EQ(errorOf("", rd), kLine);
  EXPECT_EQ(errorOf("5 }", rd).first & 0xFFFF0000, 0x04E80000);  // one arc is no identifier
}

TEST(ObjectIDText, OIDArcsAreFourBytesEach) {
  VEXBuffer arcs;
  std::istringstream is("1.2.3,4 rest");
  VEXString rest;
  readOIDArcs(arcs, is, rest);
  // Four arcs at four bytes each make 16; the comma separates arcs just as the dot does. The last
  // arc starts at byte 12 and is stored in the machine's own byte order.
  EXPECT_EQ(arcs.length(), 16u);
  uint32_t last;
  std::memcpy(&last, arcs.data() + 12, 4);
  EXPECT_EQ(last, 4u);
  EXPECT_EQ(rest.str(), "rest");
}

// Unlike readObjectIDText, an unknown name and an empty input both give the plain syntax error
// here.
TEST(NamedObjectIDText, KnownNamesOnly) {
  VEXASNObjectID oid;
  auto rd = [&oid](std::istream& is, VEXString& tok) { readNamedObjectIDText(oid, is, tok); };
  EXPECT_EQ(readAll("SHA256 next", rd), "next");
  EXPECT_EQ(oid.to_string(), "2.16.840.1.101.3.4.2.1");
  EXPECT_EQ(errorOf("noSuchAlgorithmName", rd), kSyntax);  // never the arc 4294967295
  EXPECT_EQ(errorOf("", rd), kSyntax);
}

TEST(HexText, TokensAndErrors) {
  VEXBuffer out;
  auto rd = [&out](std::istream& is, VEXString& tok) { out = readHexText(is, tok); };
  // Hex tokens are joined until one is not hex, and that one becomes the look-ahead token. The end
  // of input closes the value too.
  EXPECT_EQ(readAll("0A0B 0C Critical=", rd), "Critical=");
  EXPECT_EQ(hexOf(out), "0a0b0c");
  // An odd number of digits gets a zero in front: ABC is read as 0a bc, not ab c0.
  EXPECT_EQ(readAll("ABC }", rd), "}");
  EXPECT_EQ(hexOf(out), "0abc");
  EXPECT_EQ(readAll("01 02 03", rd), "");
  EXPECT_EQ(hexOf(out), "010203");
  const std::pair<long, std::string> bad{kNotation, "Invalid hex representation."};
  EXPECT_EQ(errorOf("0G }", rd), bad);
  // A word that is not hex ends a value only after at least one hex token; as the first token it
  // is an error, as is an empty input.
  EXPECT_EQ(errorOf("Critical=", rd), bad);
  EXPECT_EQ(errorOf("", rd), bad);
  EXPECT_TRUE(isHexToken("00ff"));
  EXPECT_FALSE(isHexToken("}"));
}

TEST(BoolText, TrueYesFalseNoInAnyCase) {
  struct Case {
    const char* word;
    int value;  // -1: refused
  };
  // Only the whole words count, in any case. "Y" and "yesterday" guard against a test of the first
  // letter or a prefix, "1" against reading numbers as truth values.
  const Case cases[] = {{"true", 1}, {"TRUE", 1}, {"yes", 1}, {"Yes", 1}, {"Y", -1}, {"yesterday", -1},
                        {"false", 0}, {"False", 0}, {"no", 0}, {"NO", 0}, {"nope", -1}, {"1", -1}};
  for (const Case& c : cases) {
    bool v = false;
    auto rd = [&v](std::istream& is, VEXString& tok) { v = readBoolText(is, tok); };
    std::string text = std::string(c.word) + " after";
    if (c.value < 0) {
      EXPECT_EQ(errorOf(text, rd), kSyntax) << c.word;
    } else {
      EXPECT_EQ(readAll(text, rd), "after") << c.word;
      EXPECT_EQ(v, c.value == 1) << c.word;
    }
  }
}

TEST(UnsignedText, Numbers) {
  unsigned v = 0;
  auto rd = [&v](std::istream& is, VEXString& tok) { v = readUnsignedText(is, tok); };
  EXPECT_EQ(readAll("42 }", rd), "}");
  EXPECT_EQ(v, 42u);
  // 4294967295 is the largest 32-bit value. One more must be refused, and so must -1, which plain
  // stream extraction into an unsigned would wrap to this same number.
  EXPECT_EQ(readAll("4294967295", rd), "");
  EXPECT_EQ(v, 4294967295u);
  for (const char* bad : {"-1", "4294967296", "abc", "1x", ""}) EXPECT_EQ(errorOf(bad, rd), kLine) << bad;
}

// ---- general names ----------------------------------------------------------

auto generalName(GeneralNameData& rec) {
  return [&rec](std::istream& is, VEXString& tok) { readGeneralNameText(rec, is, tok); };
}

TEST(GeneralNameText, ChoicesTypesAndValues) {
  struct Case {
    const char* text;
    // The record's own numbering, which is not the DER tag throughout: UniformResID is 5 here but
    // is written with tag 6, IPAddress is 6 and written with tag 7.
    int choice;
    // 0 is C, 2 IA5, 3 BMP, 4 UNIV and 5 UTF8; 1 is not in use.
    int kind;
    // C text keeps its terminating zero byte, IA5 text has none. An address becomes 4 or 16 raw
    // bytes, and an identifier four bytes per arc, so 1.2.3 gives 12 bytes, low byte first.
    std::string value;  // hex
    std::string otherNameOID;
  };
  // C and IA5 values run to the line break, which is why it stands before the brace; BMP, UNIV and
  // UTF8 values are hex tokens and need none. Blanks before the text are skipped, those after it
  // are kept. Quotes are removed only as a pair, so "half keeps its single one, and backslashes
  // stay for the name parser.
  const Case cases[] = {
      {"{ Choice= DNSName Type= C Value= www.example.com\n} x", 2, 0, "7777772e6578616d706c652e636f6d00", ""},
      {"{ Choice= RFC822Name Type= IA5 Value=   a@b.c  \n} x", 1, 2, "6140622e632020", ""},
      {"{ Choice= UniformResID Type= IA5 Value= \"http://x\"\n} x", 5, 2, "687474703a2f2f78", ""},
      {"{ Choice= DNSName Type= IA5 Value= \"half\n} x", 2, 2, "2268616c66", ""},
      {"{ Choice= DirectoryName Type= C Value= CN=a\\,b\n} x", 3, 0, "434e3d615c2c6200", ""},
      {"{ Choice= IPAddress Type= C Value= 192.0.2.1\n} x", 6, 0, "c0000201", ""},
      {"{ Choice= IPAddress Type= C Value= ::1\r\n} x", 6, 0, "00000000000000000000000000000001", ""},
      {"{ Choice= RegisteredID Type= C Value= 1.2.3\n} x", 7, 0, "010000000200000003000000", ""},
      {"{ Choice= DNSName Type= BMP Value= 0061 0062 } x", 2, 3, "00610062", ""},
      {"{ Choice= DNSName Type= UNIV Value= 00000061 } x", 2, 4, "00000061", ""},
      {"{ Choice= DNSName Type= UTF8 Value= 6162 } x", 2, 5, "6162", ""},
      {"{ Choice= OtherName OID= 1.3.6.1.4.1.311.20.2.3 Type= UTF8 Value= 7573 } x", 0, 5, "7573",
       "060a2b060104018237140203"},
  };
  for (const Case& c : cases) {
    GeneralNameData rec;
    EXPECT_EQ(readAll(c.text, generalName(rec)), "x") << c.text;
    EXPECT_EQ(rec.choice, c.choice) << c.text;
    EXPECT_EQ(rec.kind, c.kind) << c.text;
    EXPECT_EQ(hexOf(rec.value), c.value) << c.text;
    EXPECT_EQ(hexOf(rec.otherNameOID), c.otherNameOID) << c.text;
  }
}

TEST(GeneralNameText, Errors) {
  struct Case {
    const char* text;
    std::pair<long, std::string> error;
  };
  // Keywords match exactly: "dnsname" is no choice, and "Choice=DNSName" without a blank is one
  // token and so not the keyword. In "Value= x }" the brace belongs to the value, since no line
  // break ends it, and the read fails.
  const Case cases[] = {
      {"{ Choice= EDIPartyName Type= C Value= x\n}", {kNotation, "Unknown General Name choice."}},
      {"{ Choice= dnsname Type= C Value= x\n}", {kNotation, "Unknown General Name choice."}},
      {"{ Choice= OtherName Type= C Value= x\n}", {kNotation, "OtherName requires OID."}},
      {"{ Choice= DNSName Type= T61 Value= x\n}", {kNotation, "Unknown string type."}},
      {"{ Choice= IPAddress Type= IA5 Value= 10.0.0.1\n}", {kNotation, "Must use C string for IPAddress or RegisteredID."}},
      {"{ Choice= RegisteredID Type= UTF8 Value= 01\n}", {kNotation, "Must use C string for IPAddress or RegisteredID."}},
      {"{ Choice= IPAddress Type= C Value= 10.0.0.300\n}", kLine},
      {"{ Choice= DNSName Type= C Value= no line break", kLine},
      {"{ Choice=DNSName Type= C Value= x\n}", kSyntax},
      {"{ Choice= DNSName Value= x\n}", kSyntax},
      {"{ Choice= DNSName Type= C Val= x\n}", kSyntax},
      {"{ Choice= DNSName Type= C Value= x }", kLine},
      {"{ Choice= DNSName Type= C Value= x\n", kSyntax},
      {"Choice= DNSName", kSyntax},
      {"{ Choice= DNSName Type= BMP Value= zz }", {kNotation, "Invalid hex representation."}},
  };
  for (const Case& c : cases) {
    GeneralNameData rec;
    EXPECT_EQ(errorOf(c.text, generalName(rec)), c.error) << c.text;
  }
}

TEST(GeneralNamesText, ListAndCritical) {
  GeneralNamesData recs;
  auto rd = [&recs](std::istream& is, VEXString& tok) { readGeneralNamesText(recs, is, tok); };
  // Critical= may stand between two names, so the entries of the group come in any order and the
  // flag belongs to the whole list.
  EXPECT_EQ(readAll("{ GeneralName= { Choice= DNSName Type= IA5 Value= a.example\n}\n"
                    "  Critical= Yes\n"
                    "  GeneralName= { Choice= IPAddress Type= C Value= 10.0.0.1\n} } tail",
                    rd),
            "tail");
  ASSERT_EQ(recs.names.size(), 2u);
  EXPECT_TRUE(recs.critical);
  EXPECT_EQ(recs.names[1].choice, 6);
  GeneralNamesData later;
  auto rd2 = [&later](std::istream& is, VEXString& tok) { readGeneralNamesText(later, is, tok); };
  readAll("{ Critical= true Critical= no }", rd2);
  EXPECT_FALSE(later.critical);  // a later one wins
  readAll("{ Critical= TRUE }", rd2);
  EXPECT_TRUE(later.critical);
  EXPECT_EQ(errorOf("{ Name= }", rd2), kSyntax);
  EXPECT_EQ(errorOf("{ Critical= maybe }", rd2), kSyntax);
  // The only closing brace ends the inner name; the list itself is still open when the input
  // stops.
  EXPECT_EQ(errorOf("{ GeneralName= { Choice= DNSName Type= IA5 Value= a\n}", rd2), kSyntax);
}

TEST(GeneralNameRecord, StoredIntoNames) {
  struct Case {
    const char* text;
    std::string der;
  };
  // The C name has 16 bytes in the record but length 0f in DER: the terminating zero is dropped.
  // BMP 0061 shrinks to the single byte 61. A directory name sits whole inside tag a4, its parts
  // in reverse order, so O=c precedes CN, and the escaped comma stays within one value. Only in
  // OtherName does the string type choose the tag: 0c for UTF8, 16 for IA5.
  const Case cases[] = {
      {"{ Choice= DNSName Type= C Value= www.example.com\n}", "820f7777772e6578616d706c652e636f6d"},
      {"{ Choice= RFC822Name Type= IA5 Value= a@b.c\n}", "8105614062" "2e63"},
      {"{ Choice= UniformResID Type= UTF8 Value= 687474703a2f2f78 }", "8608687474703a2f2f78"},
      {"{ Choice= DNSName Type= BMP Value= 0061 }", "820161"},
      {"{ Choice= IPAddress Type= C Value= 10.0.0.1\n}", "87040a000001"},
      {"{ Choice= RegisteredID Type= C Value= 1.2.3.4\n}", "88032a0304"},
      {"{ Choice= DirectoryName Type= C Value= CN=a\\,b,O=c\n}", "a41c301a310a300806035504" "0a130163"
                                                                   "310c300a06035504031303612c62"},
      {"{ Choice= OtherName OID= 1.3.6.1.4.1.311.20.2.3 Type= UTF8 Value= 7573 }",
       "a012060a2b060104018237140203a0040c02" "7573"},
      {"{ Choice= OtherName OID= 1.2.3.4 Type= IA5 Value= ab\n}", "a00b06032a0304a0041602" "6162"},
      {"{ Choice= DirectoryName Type= BMP Value= 0043004e003d0041 }", "a40e300c310a30080603550403130141"},
  };
  for (const Case& c : cases) {
    GeneralNameData rec;
    readAll(c.text, generalName(rec));
    VEXASNGeneralName name;
    setGeneralNameFromRecord(name, rec);
    EXPECT_EQ(hexOf(name), c.der) << c.text;
  }
}

TEST(GeneralNameRecord, NonAsciiTextIsRefusedForIa5Names) {
  GeneralNameData rec;
  // c3a4 is one letter outside ASCII in UTF-8. A DNS name is an IA5String, which holds only 7-bit
  // characters, so it cannot be stored.
  readAll("{ Choice= DNSName Type= UTF8 Value= c3a4 }", generalName(rec));
  VEXASNGeneralName name;
  EXPECT_THROW(setGeneralNameFromRecord(name, rec), VEXASNException);
  rec.kind = 1;  // there is no kind 1
  try {
    setGeneralNameFromRecord(name, rec);
    FAIL();
  } catch (const VEXException& e) {
    EXPECT_EQ(e.getError(), 571002);
    EXPECT_EQ(e.getText(), "");
  }
}

TEST(GeneralNameValue, SetterOfTheTextLists) {
  VEXASNGeneralName n;
  const char text[] = "a.example";
  // The array is 10 bytes with its terminating zero. Kind C takes all 10 and drops the last, kind
  // IA5 is given 9 and keeps them all, so both encode length 09.
  setGeneralNameValue(n, VEXASNCBuffer(text, sizeof text), VEXASNGeneralName::DNS_NAME, VEXGN_KIND_C);
  EXPECT_EQ(hexOf(n), "8209612e6578616d706c65");
  // The same object takes a new alternative: the tag changes from 82 to 86 and nothing of the DNS
  // name remains.
  setGeneralNameValue(n, VEXASNCBuffer(text, sizeof text - 1), VEXASNGeneralName::URI, VEXGN_KIND_IA5);
  EXPECT_EQ(hexOf(n), "8609612e6578616d706c65");
  for (unsigned alt : {0u, 4u, 8u}) {
    try {
      setGeneralNameValue(n, VEXASNCBuffer(text, sizeof text), alt, VEXGN_KIND_C);
      // ADD_FAILURE lets the loop go on to the remaining alternatives, where FAIL would leave the
      // test.
      ADD_FAILURE() << alt;
    } catch (const VEXException& e) {
      EXPECT_EQ(e.getError(), 571002);
      EXPECT_EQ(e.getText(), "name");
    }
  }
  try {
    // The unknown kind is refused here with the text "name", while setGeneralNameFromRecord
    // refuses it with an empty text.
    setGeneralNameValue(n, VEXASNCBuffer(text, sizeof text), VEXASNGeneralName::DNS_NAME, 1);
    ADD_FAILURE();
  } catch (const VEXException& e) {
    EXPECT_EQ(e.getText(), "name");
  }
}

// ---- subtrees, names, PSS, distribution points ------------------------------------

TEST(GeneralSubtreeText, SubtreesWithBounds) {
  VEXASNXNameConstraints nc;
  auto rd = [&nc](std::istream& is, VEXString& tok) { readGeneralSubtreeText(nc.permittedSubtrees, is, tok); };
  // The entries of a subtree may come in any order, as Minimum= before GeneralName= shows, and the
  // bounds are hex bytes, not decimal numbers.
  EXPECT_EQ(readAll("{ GeneralSubtree= { GeneralName= { Choice= DNSName Type= IA5 Value= .example.com\n}\n"
                    "    Maximum= 05 }\n"
                    "  GeneralSubtree= { Minimum= 01 GeneralName= { Choice= IPAddress Type= C Value= 10.0.0.1\n} } }"
                    " after",
                    rd),
            "after");
  ASSERT_EQ(nc.permittedSubtrees.size(), 2u);
  // DER has a fixed order: the name, then the minimum as 80, then the maximum as 81. The first
  // subtree names no minimum, and none is written, since zero is the default.
  EXPECT_EQ(hexOf(*nc.permittedSubtrees.get(0)), "3011820c2e6578616d706c652e636f6d810105");
  EXPECT_EQ(hexOf(*nc.permittedSubtrees.get(1)), "30098704" "0a000001" "800101");
  EXPECT_EQ(errorOf("{ GeneralSubtree= { Bogus= } }", rd), kSyntax);
  EXPECT_EQ(errorOf("{ GeneralSubtree= { Maximum= 01 } }", rd), kSyntax);  // no base name
  EXPECT_EQ(errorOf("{ Subtree= { } }", rd), kSyntax);
  EXPECT_EQ(errorOf("{ GeneralSubtree= GeneralName= }", rd), kSyntax);
}

auto directoryString(VEXASNx500Name& n) {
  return [&n](std::istream& is, VEXString& tok) { readDirectoryStringText(n, is, tok); };
}

TEST(DirectoryStringText, TypesAndText) {
  struct Case {
    const char* text;
    std::string rfc2253;
  };
  // BMP takes two bytes per character and UNIV four: 0043 and 00000043 are both "C". MAIL, mail
  // and EMAIL all become emailAddress, while quotes around the whole name are removed before it is
  // parsed.
  const Case cases[] = {
      {"{ Type= C Value= CN=Test,O=Org,C=DE\n}", "CN=Test,O=Org,C=DE"},
      {"{ Type= C Value= \"CN=Quoted,O=Org\"\n}", "CN=Quoted,O=Org"},
      {"{ Type= C Value= CN=M\xc3\xbcller\n}", "CN=M\xc3\xbcller"},
      {"{ Type= IA5 Value= CN=Test,O=Org\n}", "CN=Test,O=Org"},
      {"{ Type= UTF8 Value= 434e3d54 }", "CN=T"},
      {"{ Type= BMP Value= 0043004e003d0041 }", "CN=A"},
      {"{ Type= UNIV Value= 000000430000004e0000003d00000042 }", "CN=B"},
      {"{ Type= C Value= MAIL=a@b.c,CN=x\n}", "emailAddress=a@b.c,CN=x"},
      {"{ Type= C Value= mail=a@b.c\n}", "emailAddress=a@b.c"},
      {"{ Type= C Value= EMAIL=a@b.c\n}", "emailAddress=a@b.c"},
      {"{ Type= C Value= CN=fooMAIL=x\n}", "CN=fooMAIL=x"},  // only a whole attribute name is rewritten
      {"{ Type= C Value= CN=a\\2Cb\n}", "CN=a\\,b"},          // an escaped comma adds no name part
  };
  for (const Case& c : cases) {
    // A new name for each case, so no result can depend on the one before.
    VEXASNx500Name n;
    EXPECT_EQ(readAll(std::string(c.text) + " next", directoryString(n)), "next") << c.text;
    EXPECT_EQ(n.getRFC2253String(), c.rfc2253) << c.text;
  }
}

TEST(DirectoryStringText, EncodingsOfValues) {
  VEXASNx500Name n;
  readAll("{ Type= C Value= CN=a,C=DE\n}", directoryString(n));
  // C=DE first in DER (written last); printable strings where they fit.
  EXPECT_EQ(hexOf(n), "3019310b3009060355040613024445310a30080603550403130161");
  VEXASNx500Name ia5;
  readAll("{ Type= IA5 Value= CN=a\n}", directoryString(ia5));
  // With Type= IA5 the value carries tag 16; the same CN=a read as C is a printable string, tag
  // 13.
  EXPECT_EQ(hexOf(ia5), "300c310a300806035504031601" "61");
  VEXASNx500Name one;
  readAll("{ Type= C Value= CN=a\\,b\n}", directoryString(one));
  // One part only: splitting at the escaped comma would have given two.
  EXPECT_EQ(one.get_child_count(), 1u);
}

TEST(DirectoryStringText, Errors) {
  VEXASNx500Name n;
  EXPECT_EQ(errorOf("{ Type= T61 Value= CN=a\n}", directoryString(n)), std::make_pair(kNotation, std::string("Unknown string type.")));
  EXPECT_EQ(errorOf("{ Type= C Value= CN=a\n", directoryString(n)), kSyntax);
  EXPECT_EQ(errorOf("{ Type= C Value= CN=a", directoryString(n)), kLine);
  EXPECT_EQ(errorOf("{ Value= CN=a\n}", directoryString(n)), kSyntax);
  // XMAIL merely ends in MAIL, so it is not rewritten and stays an unknown attribute. Text that
  // does not parse as a name and a value with an escaped zero byte give the same error.
  EXPECT_EQ(errorOf("{ Type= C Value= XMAIL=a@b.c\n}", directoryString(n)), std::make_pair(571002L, std::string("name")));
  EXPECT_EQ(errorOf("{ Type= C Value= not a name\n}", directoryString(n)), std::make_pair(571002L, std::string("name")));
  EXPECT_EQ(errorOf("{ Type= C Value= CN=evil\\00.example.com\n}", directoryString(n)),
            std::make_pair(571002L, std::string("name")));
  // Only the refusal is fixed here, not its code: the letter outside ASCII does not fit an IA5
  // string.
  EXPECT_NE(errorOf("{ Type= IA5 Value= CN=M\xc3\xbcller\n}", directoryString(n)).first, 0);
}

TEST(PSSParamsText, AllFourInOrder) {
  VEXASNRSASSAPssParms p;
  auto rd = [&p](std::istream& is, VEXString& tok) { readPSSParamsText(p, is, tok); };
  // The salt length is written in bits and stored in bytes: 256 becomes 32, hex 20 at the end of
  // the DER below. MaskGen= names no hash of its own; MGF1 takes the one from Hash=.
  EXPECT_EQ(readAll("{ Hash= SHA256 MaskGen= mgf1 SaltLength= 256 TrailerField= 1 } rest", rd), "rest");
  // Hash sha256, MGF1 over sha256, salt 32; trailer field 1 is the default.
  EXPECT_EQ(hexOf(p),
            "3030a00d300b0609608648016503040201a11a301806092a864886f70d010108300b0609608648016503040201"
            "a203020120");
  VEXASNRSASSAPssParms q;
  auto rq = [&q](std::istream& is, VEXString& tok) { readPSSParamsText(q, is, tok); };
  readAll("{ Hash= SHA1 MaskGen= mgf1 SaltLength= 160 TrailerField= 1 }", rq);
  long salt = 0;
  // A salt of 20 bytes is the default of the PSS parameters and is left out of DER, so the number
  // is read from the field rather than from the encoding.
  EXPECT_EQ(q.saltLength.inner.get_value(salt), 0);
  EXPECT_EQ(salt, 20);
  EXPECT_EQ(errorOf("{ Hash= nosuch MaskGen= mgf1 SaltLength= 1 TrailerField= 1 }", rq), kSyntax);
  // The four entries have a fixed order, unlike those of a subtree or a list of names.
  EXPECT_EQ(errorOf("{ MaskGen= mgf1 Hash= SHA1 SaltLength= 1 TrailerField= 1 }", rq), kSyntax);
  EXPECT_EQ(errorOf("{ Hash= SHA1 MaskGen= mgf1 SaltLength= many TrailerField= 1 }", rq), kLine);
  EXPECT_EQ(errorOf("{ Hash= SHA1 MaskGen= mgf1 SaltLength= 1 TrailerField= 1", rq), kSyntax);
}

TEST(FullNameText, DistributionPointName) {
  VEXASNDistributionPointName dpn;
  auto rd = [&dpn](std::istream& is, VEXString& tok) { readFullNameText(dpn, is, tok); };
  EXPECT_EQ(readAll("{ FullName= { GeneralName= { Choice= UniformResID Type= IA5 Value= http://crl\n} "
                    "Critical= yes } } next",
                    rd),
            "next");
  EXPECT_EQ(dpn.selected(), 0);
  // a0 is the full name and 86 the URI directly inside it: the list of names has no sequence tag
  // of its own because the a0 replaces it. Critical= is accepted in the group but leaves no trace
  // in the encoding.
  EXPECT_EQ(hexOf(dpn), "a00c860a687474703a2f2f63726c");
  VEXASNDistributionPointName other;
  auto r2 = [&other](std::istream& is, VEXString& tok) { readFullNameText(other, is, tok); };
  EXPECT_EQ(errorOf("{ RDN= { } }", r2), kSyntax);
  // A full name must hold at least one general name; an empty group is refused.
  EXPECT_EQ(errorOf("{ FullName= { } }", r2), kSyntax);
}

// ---- extension groups --------------------------------------------------------------

TEST(ExtensionText, GroupsBecomeExtensions) {
  ExtensionDERList list;
  std::istringstream is(
      "Extension= { OID= 1.2.3.4 Value= 04030102 03 Critical= yes }\n"
      "AuthorityKeyID= { KeyID= 0102 AuthorityID= { GeneralName= { Choice= DirectoryName Type= C Value= CN=CA\n} }"
      " AuthorityCertNum= 05 Critical= no }\n"
      "IssuerAltName= { GeneralName= { Choice= UniformResID Type= IA5 Value= http://x\n} Critical= TRUE }\n"
      "END");
  VEXString tok;
  // The group readers look at a token that has already been read, so the first one must be loaded
  // before any of them is called.
  nextToken(is, tok);
  EXPECT_TRUE(readExtensionText(list, is, tok));
  // A reader whose keyword is not in tok returns false and leaves tok alone. Callers can therefore
  // try one reader after another, and the AuthorityKeyID= group is still there for the right one.
  EXPECT_FALSE(readExtensionText(list, is, tok));
  EXPECT_FALSE(readIssuerAltNameText(list, is, tok));
  EXPECT_TRUE(readAuthorityKeyIDText(list, is, tok));
  EXPECT_FALSE(readAuthorityKeyIDText(list, is, tok));
  EXPECT_TRUE(readIssuerAltNameText(list, is, tok));
  EXPECT_EQ(tok.str(), "END");
  ASSERT_EQ(list.size(), 3u);
  VEXASNx509Extensions exts;
  appendExtensions(exts, list);
  // The order of the text is kept. Critical= yes or TRUE writes 0101ff, while Critical= no writes
  // nothing, because false is the default and DER omits it. The two hex tokens 04030102 and 03
  // form one value, an octet string of three bytes.
  EXPECT_EQ(hexOf(exts),
            "304e"
            "300f06032a03040101ff04050403010203"
            "30230603551d23041c301a80020102a111a40f300d310b30090603550403130243418201" "05"
            "30160603551d120101ff040c300a8608687474703a2f2f78");
}

TEST(ExtensionText, Errors) {
  ExtensionDERList list;
  // Loads the first token and then reads one group, so errorOf can run it on a bare text.
  auto ext = [&list](std::istream& is, VEXString& tok) {
    nextToken(is, tok);
    readExtensionText(list, is, tok);
  };
  // An extension needs both its OID and its value; either one alone is refused at the closing
  // brace.
  EXPECT_EQ(errorOf("Extension= { OID= 1.2.3 }", ext), kSyntax);
  EXPECT_EQ(errorOf("Extension= { Value= 0400 }", ext), kSyntax);
  // 0403 announces three bytes of content and none follow.
  EXPECT_EQ(errorOf("Extension= { OID= 1.2.3 Value= 0403 }", ext), kSyntax);  // not one DER element
  EXPECT_EQ(errorOf("Extension= { OID= 1.2.3 Value= 0400 Other= x }", ext), kSyntax);
  EXPECT_EQ(errorOf("Extension= OID= 1.2.3", ext), kSyntax);
  EXPECT_EQ(errorOf("Extension= { OID= 1.2.3 Value= 0400 Critical= y }", ext), kSyntax);
  auto aki = [&list](std::istream& is, VEXString& tok) {
    nextToken(is, tok);
    readAuthorityKeyIDText(list, is, tok);
  };
  EXPECT_EQ(errorOf("AuthorityKeyID= { Serial= 01 }", aki), kSyntax);
  EXPECT_EQ(errorOf("AuthorityKeyID= { AuthorityID= { } }", aki), kSyntax);
  EXPECT_EQ(errorOf("AuthorityKeyID= { AuthorityID= { KeyID= 01 } }", aki), kSyntax);
  auto ian = [&list](std::istream& is, VEXString& tok) {
    nextToken(is, tok);
    readIssuerAltNameText(list, is, tok);
  };
  EXPECT_EQ(errorOf("IssuerAltName= { }", ian), kSyntax);
  // Nothing is stored until a whole group has been accepted: even the case that fails at
  // Critical=, after a good OID and value, leaves the list empty.
  EXPECT_TRUE(list.empty());
}

TEST(ExtensionText, AnExtensionIsNotAddedTwice) {
  ExtensionDERList list;
  std::istringstream is("Extension= { OID= 2.5.29.14 Value= 0401aa }");
  VEXString tok;
  nextToken(is, tok);
  ASSERT_TRUE(readExtensionText(list, is, tok));
  VEXASNx509Extensions exts;
  // Only the first of the seven lists has text, so exts starts with a single extension, the basic
  // constraints.
  buildExtensionsFromText(exts, "true", "", "", "", "", "", "");
  appendExtensions(exts, list);
  try {
    // The list still holds its entry after the first call, so this call brings the same identifier
    // again and must be refused.
    appendExtensions(exts, list);
    FAIL();
  } catch (const VEXException& e) {
    EXPECT_EQ(e.getError(), 571002);
  }
  // One extension from the text lists and one from the group: the refused call has added nothing.
  EXPECT_EQ(exts.size(), 2u);
}

}  // namespace
