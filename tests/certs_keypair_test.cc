// Key pairs by key-algorithm id as `openssl pkey` reads their public keys
// (algorithm, size, curve, DH group), the size rules and refusals, keys
// from given parameters; validity periods and random serial numbers.
#include <gtest/gtest.h>

#include <ctime>
#include <set>
#include <string>

#include "crypto_test_util.h"
#include "vexasnutility.h"
#include "vexasnx509.h"
#include "vexkm.h"
#include "vexkmcms_certmaker.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_keypair.h"
#include "vexkmguard.h"

namespace {

using cryptotest::hex;
using cryptotest::run;
using cryptotest::TempDir;
using cryptotest::writeFile;

// Initialisation runs on the first call only, and the returned handle is kept in the static, so a
// test that runs alone through a filter still finds the library ready.
const VEXKRYCompositeAlgorithmFactory& factory() {
  static auto f = [] {
    EXPECT_EQ(KMCMS_InitAlgorithmFactory(), 0);
    return KMCMS_GetAlgorithmFactory();
  }();
  return *f;
}

// Expects a DER SubjectPublicKeyInfo. A failed command is recorded without stopping, so the
// caller's own text checks then fail as well and print what openssl said.
std::string pkeyText(const VEXBuffer& spki) {
  TempDir dir;
  writeFile(dir.file("k.der"), spki);
  std::string out;
  EXPECT_EQ(run("openssl pkey -pubin -inform DER -in " + dir.file("k.der") + " -noout -text", &out),
            0)
      << out;
  return out;
}

// The two text columns are read only when the code is 0. Refused rows may leave them null, but a
// successful row must fill both, because a null pointer cannot be searched for.
struct PairCase {
  const char* label;
  int id;
  unsigned size;
  bool fips;
  int code;
  const char* shows;  // in `openssl pkey -text` of the public key
  const char* alsoShows;
};

// The rows sit on both sides of each limit: RSA takes 512 and 4096 but not 511 or 4097, and FIPS
// mode refuses 1024 while taking 2048. An explicit EC size overrides the curve of the id, so id 20
// with 384 gives P-384. P-521 comes only from size 0 with ids such as 24 and 43, since 521 spelled
// out is refused for id 21.
const PairCase kPairs[] = {
    {"RsaDefaultIs2048", 4, 0, false, 0, "Public-Key: (2048 bit)", "Modulus:"},
    {"RsaIdZeroIsRsa", 0, 0, false, 0, "Public-Key: (2048 bit)", "Modulus:"},
    {"Rsa512Accepted", 1, 512, false, 0, "Public-Key: (512 bit)", "Modulus:"},
    {"Rsa4096Accepted", 5, 4096, false, 0, "Public-Key: (4096 bit)", "Modulus:"},
    {"Rsa511Refused", 4, 511, false, VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE, nullptr, nullptr},
    {"Rsa4097Refused", 4, 4097, false, VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE, nullptr, nullptr},
    {"Rsa1024RefusedInFips", 4, 1024, true, VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE, nullptr, nullptr},
    {"Rsa2048AcceptedInFips", 4, 2048, true, 0, "Public-Key: (2048 bit)", "Modulus:"},
    {"Ec20DefaultP256", 20, 0, false, 0, "Public-Key: (256 bit)", "NIST CURVE: P-256"},
    {"Ec20Size384", 20, 384, false, 0, "Public-Key: (384 bit)", "NIST CURVE: P-384"},
    {"Ec23DefaultP384", 23, 0, false, 0, "Public-Key: (384 bit)", "NIST CURVE: P-384"},
    {"Ec24DefaultP521", 24, 0, false, 0, "Public-Key: (521 bit)", "NIST CURVE: P-521"},
    {"Ec42Size256", 42, 256, false, 0, "Public-Key: (256 bit)", "NIST CURVE: P-256"},
    {"Ec43DefaultP521", 43, 0, false, 0, "Public-Key: (521 bit)", "NIST CURVE: P-521"},
    {"Ec224Refused", 22, 224, false, VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE, nullptr, nullptr},
    {"Ec521SpelledOutRefused", 21, 521, false, VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE, nullptr, nullptr},
    {"DsaDefaultIs2048", 12, 0, false, 0, "Public-Key: (2048 bit)", "Q:"},
    {"DhDefaultIsFfdhe2048", 25, 0, false, 0, "(2048 bit)", "ffdhe2048"},
    {"DhWithoutGroupRefused", 25, 1024, false, VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE, nullptr, nullptr},
    {"DilithiumRefused", 53, 0, false, VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM, nullptr, nullptr},
    {"DilithiumLastRefused", 55, 2048, false, VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM, nullptr, nullptr},
    {"KyberRefused", 56, 0, false, VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM, nullptr, nullptr},
};

class MakeKeyPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(MakeKeyPair, AlgorithmAndSizeAsOpenSSLShowsThem) {
  const PairCase& c = GetParam();
  VEXKRYKey priv;
  VEXKRYKey pub;
  // The lambda passes on the code KMCMS_MakeKeyPair returns, and the guard turns an exception into
  // a code too, so both kinds of refusal are compared in one place.
  int rc = vexkm::guard([&] {
    return KMCMS_MakeKeyPair(factory(), c.id, c.size, nullptr, priv, pub, c.fips);
  });
  ASSERT_EQ(rc, c.code);
  if (rc != 0) {
    // Refused before generating: the outputs are untouched.
    EXPECT_TRUE(priv.isNull());
    EXPECT_TRUE(pub.isNull());
    return;
  }
  ASSERT_TRUE(priv.isPrivate());
  std::string text = pkeyText(pub.getSubjectPublicKeyInfo());
  EXPECT_NE(text.find(c.shows), std::string::npos) << text;
  EXPECT_NE(text.find(c.alsoShows), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, MakeKeyPair, ::testing::ValuesIn(kPairs),
                         [](const ::testing::TestParamInfo<PairCase>& p) { return p.param.label; });

// Keys from given domain parameters share them (the public key's algorithm
// parameters are the same bytes); the DSA size is ignored then, the EC size
// is still checked, RSA ignores parameters.
TEST(MakeKeyPairWithParameters, KeysShareTheGivenParameters) {
  struct Case {
    int id;
    unsigned firstSize;
    unsigned secondSize;
    int secondCode;
  };
  // Parameters and second size disagree on purpose. DSA ignores 1234 and keeps the first key's
  // size. DH takes 1024 here, although that size is refused without parameters, and still yields a
  // 3072-bit key. EC with 224 is refused even though the parameters name P-384. RSA follows the
  // size, so the second key has 1024 bits.
  for (Case c : {Case{10, 0, 1234, 0}, Case{25, 3072, 1024, 0}, Case{22, 384, 384, 0},
                 Case{22, 384, 224, VEXKM_ERR_CRYPTO_UNSUPPORTED_MODULUS_SIZE}, Case{4, 0, 1024, 0}}) {
    SCOPED_TRACE(c.id);
    VEXKRYKey priv;
    VEXKRYKey pub;
    ASSERT_EQ(vexkm::guard([&] {
                return KMCMS_MakeKeyPair(factory(), c.id, c.firstSize, nullptr, priv, pub, false);
              }),
              0);
    VEXASNSubjectPublicKeyInfo first;
    VEXASNUtility::setDEREncoding(pub.getSubjectPublicKeyInfo(), first);
    VEXKRYKey priv2;
    VEXKRYKey pub2;
    int rc = vexkm::guard([&] {
      // The pointer leads into the decoded first key, so that object has to live until the call
      // returns.
      return KMCMS_MakeKeyPair(factory(), c.id, c.secondSize, &first.algorithm.parameters, priv2,
                               pub2, false);
    });
    ASSERT_EQ(rc, c.secondCode);
    // The expected refusal leaves no second key to compare.
    if (rc != 0) continue;
    VEXASNSubjectPublicKeyInfo second;
    VEXASNUtility::setDEREncoding(pub2.getSubjectPublicKeyInfo(), second);
    if (c.id == 4) {
      EXPECT_EQ(pub2.getKeySizeInBits(), 1024u);  // parameters ignored
      continue;
    }
    // Compares the whole algorithm identifier, so the object identifier must match as well as the
    // parameters.
    EXPECT_EQ(hex(VEXASNUtility::getDEREncoding(second.algorithm)),
              hex(VEXASNUtility::getDEREncoding(first.algorithm)));
    EXPECT_EQ(pub2.getKeySizeInBits(), pub.getKeySizeInBits());
    // Shared parameters must not mean a shared key: this fails if the call hands back the first
    // pair.
    EXPECT_NE(hex(pub2.getSubjectPublicKeyInfo()), hex(pub.getSubjectPublicKeyInfo()));
  }
}

TEST(CertificateValidity, FromYesterdayForTheGivenDays) {
  for (int days : {0, 1, 30, 3650}) {
    SCOPED_TRACE(days);
    VEXASNValidity v;
    // The clock is read before and after the call because the second may change in between. Each
    // limit below is therefore a range from the earlier reading to the later one, not a single
    // value.
    const int64_t before = std::time(nullptr);
    ASSERT_EQ(vexkm::guard([&] {
                KMCMS_MakeCertificateValidity(days, v);
                return 0;
              }),
              0);
    const int64_t after = std::time(nullptr);
    int64_t notBefore = 0;
    int64_t notAfter = 0;
    ASSERT_EQ(v.notBefore.get_value(notBefore), 0);
    ASSERT_EQ(v.notAfter.get_value(notAfter), 0);
    EXPECT_GE(notBefore, before - 86400);
    EXPECT_LE(notBefore, after - 86400);
    // Zero days stands for 365. The span counts from now, not from notBefore, so 30 days ends
    // 2,592,000 seconds ahead and the whole period, with the day before, covers 31 days.
    const int64_t span = (days == 0 ? 365 : days) * int64_t{86400};
    EXPECT_GE(notAfter, before + span);
    EXPECT_LE(notAfter, after + span);
  }
  VEXASNValidity v;
  EXPECT_EQ(vexkm::guard([&] {
              KMCMS_MakeCertificateValidity(-1, v);
              return 0;
            }),
            VEXKM_ERR_PARAMETER);
  // The negative count is refused before the output is touched, so notBefore was never set.
  EXPECT_FALSE(v.notBefore.is_present());
}

// Serials are positive, minimal DER INTEGERs of at most 20 octets with well
// over 64 random bits, and all different.
TEST(RandomSerial, PositiveMinimalAndWide) {
  // Called only for its side effect. KMCMS_MakeRandSerial takes no factory argument, so nothing
  // else in this test would initialise the library.
  factory();
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    VEXASNInteger serial;
    ASSERT_EQ(vexkm::guard([&] {
                KMCMS_MakeRandSerial(serial);
                return 0;
              }),
              0);
    VEXBuffer octets;
    ASSERT_EQ(serial.get_value(octets), 0);
    ASSERT_GE(octets.length(), 9u);  // fewer octets would hold under 64 bits
    ASSERT_LE(octets.length(), 20u);
    // The top bit of the first octet is the sign of a DER INTEGER, so 0x80 or more would make the
    // serial negative.
    ASSERT_LT(octets[0], 0x80);
    // A leading zero is allowed only where it keeps the number positive: 00 9F is minimal, while
    // 00 7F should have been just 7F.
    ASSERT_FALSE(octets[0] == 0 && octets.length() > 1 && octets[1] < 0x80) << "not minimal";
    // insert reports false for a value already in the set, so a repeated serial fails here.
    EXPECT_TRUE(seen.insert(hex(octets)).second);
  }
}

}  // namespace
