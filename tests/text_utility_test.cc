// Text helpers: list splitting, addresses, hexadecimal text, numbers, dotted
// identifiers and RFC 2253 name text.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "vexasnwords.h"
#include "vexutility_text.h"

namespace {
namespace VT = VEXUtility;

// The separator is the two characters together, not a set of characters to split at. Pieces are
// copied into std::string so that they can be compared with plain literals.
std::vector<std::string> pieces(const char* text, bool keepEmpty = false) {
  std::vector<std::string> r;
  for (const VEXString& p : VT::tokenize(text, ", ", keepEmpty)) r.push_back(p.str());
  return r;
}

TEST(Tokenize, SplitsAtCommaBlankOnly) {
  using V = std::vector<std::string>;
  EXPECT_EQ(pieces("a, b, c"), (V{"a", "b", "c"}));
  EXPECT_EQ(pieces("a,b, c"), (V{"a,b", "c"}));
  EXPECT_EQ(pieces("a ,b"), (V{"a ,b"}));
  EXPECT_EQ(pieces(" a,  b"), (V{" a", " b"}));  // pieces are not trimmed
  EXPECT_EQ(pieces(", "), V{});
  // One separator has a piece on either side, here both empty. The default mode drops them, which
  // is why the same text gives no pieces in the line before.
  EXPECT_EQ(pieces(", ", true), (V{"", ""}));
  EXPECT_EQ(pieces("a, , b"), (V{"a", "b"}));
  EXPECT_EQ(pieces(""), V{});
}

TEST(ParseIpAddress, Forms) {
  struct Case {
    const char* text;
    int rc;
    const char* hex;
  };
  // Results are in network order, 4 bytes for IPv4 and 16 for IPv6. An IPv4-mapped address keeps
  // its 16 bytes and is not shortened to 4. A prefix length or a blank at either end makes the
  // text invalid.
  const Case cases[] = {
      {"192.0.2.1", 0, "c0000201"},
      {"0.0.0.0", 0, "00000000"},
      {"::1", 0, "00000000000000000000000000000001"},
      {"2001:db8::5", 0, "20010db8000000000000000000000005"},
      {"::ffff:10.0.0.1", 0, "00000000000000000000ffff0a000001"},
      {"256.0.0.1", -1, ""},
      {"1.2.3", -1, ""},
      {"10.0.0.1/8", -1, ""},
      {" 10.0.0.1", -1, ""},
      {"10.0.0.1 ", -1, ""},
      {"2001:db8:::1", -1, ""},
      {"", -1, ""},
      {"example.com", -1, ""},
  };
  for (const Case& c : cases) {
    VEXBuffer out;
    // The stray byte shows that old content does not survive: success must replace it, and failure
    // must leave the buffer empty, since the expected hex is then the empty string.
    out.append(uint8_t{0xAA});
    EXPECT_EQ(VT::parseIpAddress(out, c.text), c.rc) << c.text;
    EXPECT_EQ(VT::toHex(out.data(), out.length()), c.hex) << c.text;
  }
  VEXBuffer out;
  // The explicit length of 10 carries a zero byte and an x behind the address. A parser that took
  // the text as a C string would stop after 8 characters and accept it, so the full length has to
  // be examined.
  EXPECT_EQ(VT::parseIpAddress(out, VEXString(std::string("10.0.0.1\0x", 10))), -1);
}

TEST(HexText, DigitsAndConversion) {
  EXPECT_TRUE(VT::isHexString("0aBf"));
  EXPECT_FALSE(VT::isHexString(""));
  EXPECT_FALSE(VT::isHexString("0x12"));
  // Begins with C, which is a hexadecimal digit, so looking at the first character alone would
  // accept it.
  EXPECT_FALSE(VT::isHexString("Critical="));
  VEXBuffer b;
  EXPECT_EQ(VT::hexStringToBinary("0a0B0c", b), 3u);
  EXPECT_EQ(VT::toHex(b.data(), b.length()), "0a0b0c");
  b.clear();
  // Conversion ends at zz and does not resume, so 34 is lost and the count is 1. Callers can
  // compare the count with half the text length to notice this.
  EXPECT_EQ(VT::hexStringToBinary("12zz34", b), 1u);
  b.clear();
  EXPECT_EQ(VT::hexStringToBinary("abc", b), 1u);  // the lone digit is not a byte
}

TEST(HexText, Dump) {
  std::ostringstream os;
  std::vector<uint8_t> bytes(18);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  VT::hexdump(os, bytes.data(), bytes.size(), "HEX");
  // 18 bytes make one row of 16 and a second of 2; the label stands on the first row only.
  EXPECT_EQ(os.str(), "HEX 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n    10 11\n");
  os.str("");
  VT::hexdump(os, nullptr, 0, "?");
  EXPECT_EQ(os.str(), "?\n");
}

TEST(StringToInt, WholeTextOnly) {
  long v = 0;
  EXPECT_TRUE(VT::stringToInt("160", 0, v));
  EXPECT_EQ(v, 160);
  // Base 0 reads the base from the prefix, as strtol does, so 0x10 is 16.
  EXPECT_TRUE(VT::stringToInt("0x10", 0, v));
  EXPECT_EQ(v, 16);
  EXPECT_TRUE(VT::stringToInt("-3", 10, v));
  EXPECT_EQ(v, -3);
  EXPECT_FALSE(VT::stringToInt("", 0, v));
  EXPECT_FALSE(VT::stringToInt("12a", 0, v));
  EXPECT_FALSE(VT::stringToInt("99999999999999999999999", 0, v));
}

TEST(EscapeNonPrintable, HexForEverythingElse) {
  EXPECT_EQ(VT::escapeNonPrintable("ok text"), "ok text");
  // The length of 8 is needed because the text holds a zero byte; as a C string it would end after
  // three characters.
  EXPECT_EQ(VT::escapeNonPrintable(std::string("a\nb\0c\x7f\xff\\", 8)), "a\\x0ab\\x00c\\x7f\\xff\\x5c");
}

TEST(DottedOID, WellFormedOnly) {
  using S = VT::ArcStatus;
  struct Case {
    const char* text;
    S status;
    std::vector<uint32_t> arcs;
  };
  // Dot, comma and blank each separate arcs, and blanks around the whole text are allowed. An arc
  // must fit 32 bits, so 4294967295 passes and the next number is too large. The status tells a
  // separator at the end from a doubled one and from one at the start.
  const Case cases[] = {
      {"1.2.840.113549", S::OK, {1, 2, 840, 113549}},
      {"1.2.3,4", S::OK, {1, 2, 3, 4}},
      {"1 2 3", S::OK, {1, 2, 3}},
      {" 2.5.29.37.0 ", S::OK, {2, 5, 29, 37, 0}},
      {"1.2.4294967295", S::OK, {1, 2, 4294967295u}},
      {"1.2.4294967296", S::ARC_TOO_LARGE, {}},
      {"1.2.99999999999999999999", S::ARC_TOO_LARGE, {}},
      {"1.2.3.", S::TRAILING_SEPARATOR, {}},
      {"1..2", S::EMPTY_ARC, {}},
      {"1.,2", S::EMPTY_ARC, {}},
      {".1.2", S::NO_DIGITS, {}},
      {"1.-2", S::NEGATIVE_ARC, {}},
      {"-1.2", S::NEGATIVE_ARC, {}},
      {"1.2 x", S::NO_DIGITS, {}},
      {"1.2x", S::NO_DIGITS, {}},
      {"", S::NO_DIGITS, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> arcs;
    EXPECT_EQ(VT::parseDottedOID(c.text, arcs), c.status) << c.text;
    if (c.status == S::OK) {
      EXPECT_EQ(arcs, c.arcs) << c.text;
    }
  }
}

TEST(DottedOID, StreamStopsBeforeOtherText) {
  std::istringstream is("1.2.3 Value= 04");
  std::vector<uint32_t> arcs;
  // Text after the arcs is no error for the stream reader, whereas parseDottedOID reports
  // NO_DIGITS for "1.2 x". The next word must still be whole in the stream for the caller to read.
  EXPECT_EQ(VT::readDottedArcs(is, arcs), VT::ArcStatus::OK);
  EXPECT_EQ(arcs, (std::vector<uint32_t>{1, 2, 3}));
  std::string next;
  is >> next;
  EXPECT_EQ(next, "Value=");
}

TEST(DottedOID, ValidityAndEncoding) {
  EXPECT_TRUE(VT::isValidOIDArcs({1, 2}));
  EXPECT_TRUE(VT::isValidOIDArcs({2, 999, 3}));
  EXPECT_FALSE(VT::isValidOIDArcs({1}));
  EXPECT_FALSE(VT::isValidOIDArcs({3, 1}));
  // The first two arcs share one number, 40 * first + second. Under 0 and 1 the second must stay
  // below 40, or 1.40 would give 80, the same as 2.0; under 2 it may be larger, as in 2.999.
  EXPECT_FALSE(VT::isValidOIDArcs({1, 40}));
  // 1.2 becomes 40 + 2 = 42, or 2a. 840 is 6 * 128 + 72, so it takes two bytes, 86 48, with the
  // high bit set on the first to say that more follow.
  VEXBuffer der = VT::encodeOID({1, 2, 840, 113549, 1, 1, 11});
  EXPECT_EQ(VT::toHex(der.data(), der.length()), "06092a864886f70d01010b");
  der = VT::encodeOID({2, 16, 840, 1, 113730, 4, 1});
  EXPECT_EQ(VT::toHex(der.data(), der.length()), "06096086480186f8420401");
  EXPECT_EQ(VT::dottedText({2, 5, 29, 19}), "2.5.29.19");
}

// Brackets enclose one RDN and a semicolon ends each attribute, so the result shows whether a plus
// sign joined two attributes or a comma started a new RDN.
std::string describe(const std::vector<VEXRDNText>& rdns) {
  std::string r;
  for (const auto& rdn : rdns) {
    r += "[";
    for (const auto& a : rdn) r += a.type + "=" + (a.hexValue ? "#" + VT::toHex(reinterpret_cast<const uint8_t*>(a.value.data()), a.value.size()) : a.value) + ";";
    r += "]";
  }
  return r;
}

TEST(RFC2253Name, StructureBeforeEscapes) {
  struct Case {
    const char* text;
    bool ok;
    const char* parsed;
  };
  // Splitting has to come before unescaping: in CN=a\2Cb,O=c the hex pair stands for a comma, and
  // decoding it first would cut the value in two. Likewise plain blanks around a value are
  // trimmed, but an escaped one at its end is kept. An empty value is valid, an empty name is not.
  const Case cases[] = {
      {"CN=Test CA,O=Org,C=DE", true, "[CN=Test CA;][O=Org;][C=DE;]"},
      {"CN = a , O = b", true, "[CN=a;][O=b;]"},
      {"CN=a+OU=b;O=c", true, "[CN=a;OU=b;][O=c;]"},
      {"CN=a\\,b,O=c", true, "[CN=a,b;][O=c;]"},       // escaped comma stays in its value
      {"CN=a\\2Cb,O=c", true, "[CN=a,b;][O=c;]"},      // so does a hex-escaped one
      {"CN=a\\2b\\+b", true, "[CN=a++b;]"},
      {"CN=\"a, b+c\",O=d", true, "[CN=a, b+c;][O=d;]"},
      {"CN=trailing\\ ", true, "[CN=trailing ;]"},
      {"CN=#0c026869", true, "[CN=#0c026869;]"},
      {"2.5.4.3=x", true, "[2.5.4.3=x;]"},
      {"CN=", true, "[CN=;]"},
      {"", false, ""},
      {"CN", false, ""},
      {"=x", false, ""},
      {"CN=a,", false, ""},
      {"CN=\"open", false, ""},
      {"CN=a\\", false, ""},
      {"CN=a\\zz", false, ""},
      {"CN=#0c0", false, ""},
      {"CN=a\"b", false, ""},
      {"C N=x", false, ""},
  };
  for (const Case& c : cases) {
    std::vector<VEXRDNText> rdns;
    EXPECT_EQ(VT::parseRFC2253Name(c.text, rdns), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(describe(rdns), c.parsed) << c.text;
    }
  }
}

TEST(Words, Tables) {
  EXPECT_EQ(vexasnwords::keyUsageBit("digitalSignature"), 0);
  EXPECT_EQ(vexasnwords::keyUsageBit("decipherOnly"), 8);
  // Words are matched with their exact case, and -1 means not found, because 0 is a real bit
  // number.
  EXPECT_EQ(vexasnwords::keyUsageBit("DigitalSignature"), -1);
  EXPECT_EQ(vexasnwords::extendedKeyUsageWords().size(), 8u);
  EXPECT_EQ(vexasnwords::keyPurposeNames().size(), 12u);
  EXPECT_EQ(vexasnwords::lookupNumber(vexasnwords::choiceWords(), "UniformResID"), 5);
  EXPECT_EQ(vexasnwords::lookupNumber(vexasnwords::choiceWords(), "EDIPartyName"), -1);
  EXPECT_EQ(vexasnwords::lookupNumber(vexasnwords::typeWords(), "UNIV"), 4);
  EXPECT_EQ(vexasnwords::lookupNumber(vexasnwords::typeWords(), "utf8"), -1);
  EXPECT_EQ(vexasnwords::timeUnitSeconds("DAY"), 86400);
  // An unknown unit gives 0 seconds, so a caller must test for 0 before using the result as a
  // factor.
  EXPECT_EQ(vexasnwords::timeUnitSeconds("MIN"), 0);
}

}  // namespace
