// Malformed encodings: each gives its status and never a crash; nothing
// is read beyond the input; failed list decodes leave the list empty.
#include "asn1_testutil.h"

using namespace asn1test;
using namespace VEXASNStatus;

namespace {

// One table row. decode must return status for bytes; name is only printed when a check fails.
struct Case {
  const char* name;
  std::vector<uint8_t> bytes;
  int status;
};

// Decoded as a SEQUENCE { INTEGER, BOOLEAN OPTIONAL } and as primitives.
class Pair : public VEXASNSequence {
 public:
  // Children are registered in encoding order, n before flag. flag has to be optional, or the
  // short row 30 03 02 01 05, which holds no BOOLEAN, could not decode to OK.
  Pair() {
    flag.set_optional(true);
    register_child(&n);
    register_child(&flag);
  }
  VEXASNInteger n;
  VEXASNBoolean flag;
};

// Returns 2 + 2 * depth bytes, since each pass puts a two-byte header in front: nested(1) is 30 02
// 30 00. The last pass writes 2 * depth as a single length octet, so depth may be at most 63. At
// 64 the octet would become 0x80, which means an indefinite length, and a test would no longer
// meet the error it asks for.
std::vector<uint8_t> nested(size_t depth) {
  // depth SEQUENCEs around an empty one, lengths kept short-form.
  std::vector<uint8_t> v = {0x30, 0x00};
  for (size_t i = 0; i < depth; ++i) {
    std::vector<uint8_t> o = {0x30, static_cast<uint8_t>(v.size())};
    o.insert(o.end(), v.begin(), v.end());
    v.swap(o);
  }
  return v;
}

TEST(Malformed, SequenceTable) {
  // The status tells which rule failed first, so a row should break just one. In "member runs past
  // parent" the outer contents are 02 02 05; the INTEGER claims two octets, and the second, 06, is
  // in the input but outside the parent, hence TRUNCATED. In "high-form low tag" 1f 02 spells tag
  // number 2 in the long form, which must not pass as an INTEGER. In "non-minimal negative
  // INTEGER" ff 85 is refused because 85 alone is already the same negative number.
  const std::vector<Case> cases = {
      {"valid", {0x30, 0x03, 0x02, 0x01, 0x05}, OK},
      {"valid with optional", {0x30, 0x06, 0x02, 0x01, 0x05, 0x01, 0x01, 0xff}, OK},
      {"empty input", {}, TRUNCATED},
      {"identifier only", {0x30}, TRUNCATED},
      {"length beyond input", {0x30, 0x05, 0x02, 0x01, 0x05}, TRUNCATED},
      {"long length beyond input", {0x30, 0x82, 0x01, 0x00, 0x02, 0x01, 0x05}, TRUNCATED},
      {"huge length", {0x30, 0x88, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, TRUNCATED},
      {"length of length cut", {0x30, 0x82, 0x01}, TRUNCATED},
      {"indefinite length", {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00}, INDEFINITE_LENGTH},
      {"non-minimal long length", {0x30, 0x81, 0x03, 0x02, 0x01, 0x05}, BAD_LENGTH},
      {"leading zero length octet", {0x30, 0x82, 0x00, 0x03, 0x02, 0x01, 0x05}, BAD_LENGTH},
      {"reserved length 0xff", {0x30, 0xff, 0x02, 0x01, 0x05}, BAD_LENGTH},
      {"wrong outer tag", {0x31, 0x03, 0x02, 0x01, 0x05}, BAD_TAG},
      {"wrong member tag", {0x30, 0x03, 0x04, 0x01, 0x05}, BAD_TAG},
      {"primitive SEQUENCE", {0x10, 0x03, 0x02, 0x01, 0x05}, BAD_CONSTRUCTION},
      {"constructed INTEGER", {0x30, 0x05, 0x22, 0x03, 0x02, 0x01, 0x05}, BAD_CONSTRUCTION},
      {"trailing bytes inside", {0x30, 0x05, 0x02, 0x01, 0x05, 0x05, 0x00}, TRAILING_DATA},
      {"trailing junk inside", {0x30, 0x09, 0x02, 0x01, 0x05, 0x01, 0x01, 0xff, 0x05, 0x00, 0x00},
       TRAILING_DATA},
      {"trailing bytes after", {0x30, 0x03, 0x02, 0x01, 0x05, 0x00}, TRAILING_DATA},
      {"member runs past parent", {0x30, 0x03, 0x02, 0x02, 0x05, 0x06}, TRUNCATED},
      {"empty INTEGER", {0x30, 0x02, 0x02, 0x00}, BAD_VALUE},
      {"non-minimal INTEGER", {0x30, 0x04, 0x02, 0x02, 0x00, 0x05}, BAD_VALUE},
      {"non-minimal negative INTEGER", {0x30, 0x04, 0x02, 0x02, 0xff, 0x85}, BAD_VALUE},
      {"BOOLEAN 0x01", {0x30, 0x06, 0x02, 0x01, 0x05, 0x01, 0x01, 0x01}, BAD_VALUE},
      {"BOOLEAN two octets", {0x30, 0x07, 0x02, 0x01, 0x05, 0x01, 0x02, 0xff, 0xff}, BAD_VALUE},
      {"high-form low tag", {0x30, 0x04, 0x1f, 0x02, 0x01, 0x05}, BAD_TAG},
      {"end-of-contents as member", {0x30, 0x02, 0x00, 0x00}, BAD_TAG},
  };
  for (const Case& c : cases) {
    // A new object for each row, so that a flag read by one row cannot leak into the next.
    Pair p;
    EXPECT_EQ(decode(c.bytes, p), c.status) << c.name;
    if (c.status == OK) {
      // DER has one encoding for a value, so whatever is accepted has to come back as the same
      // bytes.
      EXPECT_EQ(der(p), c.bytes) << c.name;
    }
  }
}

TEST(Malformed, PrimitiveTable) {
  struct P {
    const char* name;
    std::vector<uint8_t> bytes;
    int status;
    // Allocates the object the row is decoded into; the caller owns it. A function pointer lets
    // rows for different classes share one table.
    VEXASNObject* (*make)();
  };
  // These lambdas capture nothing, so they convert to the plain function pointer in P. The
  // explicit return type is needed: a lambda returning the derived pointer type would not convert.
  auto oid = []() -> VEXASNObject* { return new VEXASNObjectID; };
  auto bits = []() -> VEXASNObject* { return new VEXASNBitString; };
  auto named = []() -> VEXASNObject* { return new VEXASNNamedBits; };
  auto null = []() -> VEXASNObject* { return new VEXASNNull; };
  auto utf8 = []() -> VEXASNObject* { return new VEXASNUTF8String; };
  auto bmp = []() -> VEXASNObject* { return new VEXASNBMPString; };
  auto utc = []() -> VEXASNObject* { return new VEXASNUTCTime; };
  auto gen = []() -> VEXASNObject* { return new VEXASNGeneralizedTime; };
  auto any = []() -> VEXASNObject* { return new VEXASNAny; };
  // Some rows differ from a good one by a single rule. For BIT STRING, 04 f0 declares four unused
  // bits and they are zero, while f1 sets one of them. Named bits must drop trailing zeros: 00 80
  // spells eight bits, 07 80 only the one that is set. The long OID arc has eleven groups of seven
  // bits, the top one holding 1, so it needs 71 bits. A time of the wrong shape gives BAD_TIME, a
  // well-formed one with an impossible day or month INVALID_DATE.
  const std::vector<P> cases = {
      {"oid ok", {0x06, 0x03, 0x55, 0x04, 0x03}, OK, oid},
      {"oid empty", {0x06, 0x00}, BAD_VALUE, oid},
      {"oid unfinished arc", {0x06, 0x02, 0x55, 0x84}, BAD_VALUE, oid},
      {"oid non-minimal arc", {0x06, 0x03, 0x55, 0x80, 0x03}, BAD_VALUE, oid},
      {"oid arc beyond 64 bits",
       {0x06, 0x0c, 0x55, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01},
       BAD_VALUE, oid},
      {"bit string ok", {0x03, 0x02, 0x04, 0xf0}, OK, bits},
      {"bit string empty", {0x03, 0x00}, BAD_VALUE, bits},
      {"bit string unused 8", {0x03, 0x02, 0x08, 0x00}, BAD_VALUE, bits},
      {"bit string unused bits set", {0x03, 0x02, 0x04, 0xf1}, BAD_VALUE, bits},
      {"bit string no data, unused", {0x03, 0x01, 0x03}, BAD_VALUE, bits},
      {"named bits trailing zero", {0x03, 0x02, 0x00, 0x80}, BAD_VALUE, named},
      {"named bits minimal", {0x03, 0x02, 0x07, 0x80}, OK, named},
      {"null with contents", {0x05, 0x01, 0x00}, BAD_VALUE, null},
      {"utf8 overlong", {0x0c, 0x02, 0xc0, 0xaf}, BAD_STRING, utf8},
      {"utf8 surrogate", {0x0c, 0x03, 0xed, 0xa0, 0x80}, BAD_STRING, utf8},
      {"utf8 cut", {0x0c, 0x02, 0xe2, 0x82}, BAD_STRING, utf8},
      {"bmp odd length", {0x1e, 0x03, 0x00, 0x41, 0x00}, BAD_STRING, bmp},
      {"utc ok", {0x17, 0x0d, '2', '5', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}, OK, utc},
      {"utc no seconds", {0x17, 0x0b, '2', '5', '0', '1', '0', '1', '0', '0', '0', '0', 'Z'}, BAD_TIME, utc},
      {"utc offset", {0x17, 0x11, '2', '5', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', '+', '0', '1', '0', '0'}, BAD_TIME, utc},
      {"utc month 13", {0x17, 0x0d, '2', '5', '1', '3', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}, INVALID_DATE, utc},
      {"utc feb 30", {0x17, 0x0d, '2', '4', '0', '2', '3', '0', '0', '0', '0', '0', '0', '0', 'Z'}, INVALID_DATE, utc},
      {"gen fraction trailing zero", {0x18, 0x11, '2', '0', '5', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', '.', '0', 'Z'}, BAD_TIME, gen},
      {"gen ok", {0x18, 0x0f, '2', '0', '5', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}, OK, gen},
      {"any ok", {0x30, 0x03, 0x02, 0x01, 0x01}, OK, any},
      {"any inner indefinite", {0x30, 0x04, 0x30, 0x80, 0x00, 0x00}, INDEFINITE_LENGTH, any},
      {"any inner truncated", {0x30, 0x03, 0x02, 0x05, 0x01}, TRUNCATED, any},
      {"any constructed octet string", {0x24, 0x03, 0x04, 0x01, 0x00}, BAD_CONSTRUCTION, any},
  };
  for (const P& c : cases) {
    // Owns what make returned, so the object is freed at the end of each pass even when a check
    // fails.
    std::unique_ptr<VEXASNObject> o(c.make());
    EXPECT_EQ(decode(c.bytes, *o), c.status) << c.name;
    if (c.status == OK) {
      EXPECT_EQ(der(*o), c.bytes) << c.name;
    }
  }
}

TEST(Malformed, NestingDepthIsBounded) {
  // A list of lists of ... nested deeper than the bound.
  VEXASNAny any;
  // The bound plus 5 must stay within the 63 levels that nested can express with short lengths.
  EXPECT_EQ(decode(nested(VEXASNObject::kMaxDepth + 5), any), TOO_DEEP);
  // Eleven SEQUENCEs in 22 bytes, well formed, so moderate nesting is still accepted.
  EXPECT_EQ(decode(nested(10), any), OK);
  // Here the outermost SEQUENCE is taken by the list and the rest by its element. The bound has to
  // hold across that step too, and the half-read element must not stay in the list.
  struct Deep : public VEXASNSequenceOf<VEXASNAny> {
    using VEXASNSequenceOf<VEXASNAny>::VEXASNSequenceOf;
  } list;
  EXPECT_EQ(decode(nested(VEXASNObject::kMaxDepth + 5), list), TOO_DEEP);
  EXPECT_EQ(list.get_child_count(), 0u);
}

TEST(Malformed, DeepRecursionThroughNamesNeverCrashes) {
  // Thousands of nested SEQUENCE headers with long lengths.
  std::vector<uint8_t> v;
  const size_t depth = 5000;
  for (size_t i = 0; i < depth; ++i) {
    // Bytes that follow this four-byte header. The first is 4999 * 4 = 19996, or 0x4e1c, which
    // fits the two length octets. For the innermost 64 headers rest is below 256, so their first
    // length octet is zero, which is not minimal.
    size_t rest = (depth - i - 1) * 4;
    v.push_back(0x30);
    v.push_back(0x82);
    v.push_back(static_cast<uint8_t>(rest >> 8));
    v.push_back(static_cast<uint8_t>(rest));
  }
  v[2] = 0x4e;  // keep sizes consistent is not needed: each header must fail cleanly
  VEXASNx509Certificate cert;
  // Only failure is asserted, not a given status, because the input breaks several rules and which
  // one is met first depends on the type being decoded.
  EXPECT_NE(decode(v, cert), OK);
  VEXASNAny any;
  EXPECT_NE(decode(v, any), OK);
}

TEST(Malformed, FailedListDecodeLeavesListEmpty) {
  // SEQUENCE OF INTEGER with a bad second element.
  VEXASNSequenceOf<VEXASNInteger> list;
  std::vector<uint8_t> bad = {0x30, 0x09, 0x02, 0x01, 0x01, 0x02, 0x02, 0x00, 0x01, 0x02, 0x01};
  // Length of the contents without the two header bytes: 11 - 2 = 9.
  bad[1] = static_cast<uint8_t>(bad.size() - 2);
  // The first element, 1, is good; the second, 02 02 00 01, has a needless leading zero. Decoding
  // must stop there: the last two bytes are a cut INTEGER and would give TRUNCATED instead of
  // BAD_VALUE.
  EXPECT_EQ(decode(bad, list), BAD_VALUE);
  EXPECT_EQ(list.get_child_count(), 0u);
  // A good decode afterwards works.
  std::vector<uint8_t> good = {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02};
  // The same list object is used again, so nothing of the failed decode may remain. A leftover
  // element would make the count 3.
  ASSERT_EQ(decode(good, list), OK);
  EXPECT_EQ(list.get_child_count(), 2u);
  EXPECT_EQ(der(list), good);
}

TEST(Malformed, ElementConsumingNothingIsAnError) {
  // A list whose elements are OPTIONAL would loop forever on a foreign tag.
  struct Opt : public VEXASNInteger {
    // Opt has no default constructor, so an element the list creates from a security type is
    // optional from the start.
    explicit Opt(VEXASNSecurityType s) : VEXASNInteger(s) { set_optional(true); }
  };
  VEXASNSequenceOf<Opt> list;
  // The contents are a NULL, 05 00. An optional INTEGER accepts its absence and consumes no bytes,
  // so the position never moves; the list must notice this and stop.
  std::vector<uint8_t> d = {0x30, 0x02, 0x05, 0x00};
  EXPECT_EQ(decode(d, list), NO_PROGRESS);
  EXPECT_EQ(list.get_child_count(), 0u);
}

TEST(Malformed, SetOfOrderIsChecked) {
  VEXASNSetOf<VEXASNInteger> set;
  // DER sorts the elements of a SET OF by their encoded bytes, so 02 01 03 has to come before 02
  // 01 05.
  std::vector<uint8_t> unsorted = {0x31, 0x06, 0x02, 0x01, 0x05, 0x02, 0x01, 0x03};
  EXPECT_EQ(decode(unsorted, set), SET_ORDER);
  EXPECT_EQ(set.get_child_count(), 0u);
  std::vector<uint8_t> sorted = {0x31, 0x06, 0x02, 0x01, 0x03, 0x02, 0x01, 0x05};
  ASSERT_EQ(decode(sorted, set), OK);
  EXPECT_EQ(der(set), sorted);
  // Elements added out of order are written in DER order.
  VEXASNSetOf<VEXASNInteger> built;
  built.add_child()->set_value(5L);
  built.add_child()->set_value(3L);
  EXPECT_EQ(der(built), sorted);
  // A lenient set keeps the received order.
  VEXASNPKCS7Certificates certs;
  VEXASNSetOf<VEXASNInteger> lenient;
  // Must be set before decoding, as the order is checked while the elements are read.
  lenient.set_lenient_order(true);
  ASSERT_EQ(decode(unsorted, lenient), OK);
  // The writer must not sort either: 5 stays ahead of 3.
  EXPECT_EQ(freshDer(lenient), unsorted);
}

TEST(Malformed, DefaultValueEncodedIsRejected) {
  // Extension with critical FALSE written out (DER leaves it out).
  std::vector<uint8_t> ext = {0x30, 0x0b, 0x06, 0x03, 0x55, 0x1d, 0x13, 0x01, 0x01, 0x00,
                              0x04, 0x01, 0x00};
  // 13 bytes less the header gives 11: five for the OID, three for the BOOLEAN and three for the
  // OCTET STRING.
  ext[1] = static_cast<uint8_t>(ext.size() - 2);
  VEXASNx509Extension e;
  EXPECT_EQ(decode(ext, e), DEFAULT_ENCODED);
  std::vector<uint8_t> ok = {0x30, 0x08, 0x06, 0x03, 0x55, 0x1d, 0x13, 0x04, 0x01, 0x00};
  ok[1] = static_cast<uint8_t>(ok.size() - 2);
  VEXASNx509Extension e2;
  ASSERT_EQ(decode(ok, e2), OK);
  // The absent field has to read as its default, FALSE, and stay absent when written.
  EXPECT_FALSE(e2.is_critical());
  EXPECT_EQ(der(e2), ok);
  // Version v1 written explicitly in a TBS is not DER either.
  VEXASNVersion v;
  // The [0] wrapper holds INTEGER 0, which stands for v1, the default.
  std::vector<uint8_t> v1 = {0xa0, 0x03, 0x02, 0x01, 0x00};
  EXPECT_EQ(decode(v1, v), DEFAULT_ENCODED);
}

TEST(Malformed, TruncationAtEveryPositionOfACertificate) {
  TempDir dir;
  ASSERT_EQ(run(dir, "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                     "-keyout k.pem -outform DER -out c.der -days 2 -subj /CN=t"),
            0);
  std::vector<uint8_t> d = readFile(dir.file("c.der"));
  ASSERT_FALSE(d.empty());
  // n stops one short of the full size, so each input is a true prefix. The outer length then
  // promises more bytes than there are, and no prefix may decode.
  for (size_t n = 0; n < d.size(); ++n) {
    // Copy into an exactly sized heap block so ASan catches any over-read.
    std::unique_ptr<uint8_t[]> cut(new uint8_t[n == 0 ? 1 : n]);
    std::memcpy(cut.get(), d.data(), n);
    VEXASNx509Certificate cert;
    EXPECT_NE(VEXASNUtility::decode(VEXASNCBuffer(cut.get(), n), cert), OK) << n;
  }
  // Every single-byte corruption either fails or re-encodes to itself.
  for (size_t i = 0; i < d.size(); ++i) {
    std::vector<uint8_t> m = d;
    // Flips two bits, so 0x30 becomes 0x71. The mask is not zero, so m differs from d at each
    // position.
    m[i] ^= 0x41;
    VEXASNx509Certificate cert;
    // Success is possible, for instance when the changed byte lies inside the signature value. The
    // object must then give back the changed bytes; silently repairing them would hide that the
    // input was different.
    if (decode(m, cert) == OK) {
      EXPECT_EQ(der(cert), m) << i;
      EXPECT_EQ(freshDer(cert), m) << i;
    }
  }
}

TEST(Malformed, SetDEREncodingThrows) {
  std::vector<uint8_t> bad = {0x30, 0x80, 0x00, 0x00};
  VEXASNx509Certificate cert;
  try {
    // This entry point reports failure by throwing instead of returning a status; the exception
    // carries the same code.
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(bad.data(), bad.size()), cert);
    // Reached only when nothing was thrown; without it the test would pass in that case.
    FAIL() << "no exception";
  } catch (const VEXASNException& e) {
    EXPECT_EQ(e.getError(), INDEFINITE_LENGTH);
  }
}

}  // namespace
