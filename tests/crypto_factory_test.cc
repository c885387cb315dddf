// The composite algorithm factory: attaching, copies, preference, key
// generation, signatures checked with openssl dgst, and the FIPS policy.
#include <openssl/evp.h>

#include <atomic>
#include <string>
#include <thread>

#include "crypto_test_util.h"
#include "vexerrors.h"
#include "vexkm.h"
#include "vexkryopensslimpl.h"
#include "vexkryutility.h"

using namespace cryptotest;

namespace {
// Gives a factory with a single provider. Returning it by value is fine because copies share their
// providers.
VEXKRYCompositeAlgorithmFactory makeFactory(const VEXKRYAttachInfo& info) {
  VEXKRYCompositeAlgorithmFactory f;
  f.attachImpl(info);
  return f;
}

// Builds the DER identifier that signData and verifyData take. For PSS the mask digest equals the
// message digest and the salt is as long as the digest, so SHA-256 gives 32, the rsa_pss_saltlen
// handed to openssl below.
VEXBuffer sigAlg(VEXKRYKeyAlgorithm key, VEXKRYDigest d, bool pss = false) {
  VEXKRYSignatureScheme s;
  s.keyAlgorithm = key;
  s.digest = d;
  s.pss = pss;
  if (pss) {
    s.mgf1Digest = d;
    s.saltLength = static_cast<int>(VEXKRY_DigestLength(d));
  }
  return s.toAlgorithmIdentifier();
}

// Converts the public key through openssl pkey, which also shows that openssl can read the
// encoding. Each call overwrites pub.der and pub.pem in dir, so the returned path stands for the
// latest key only. EXPECT is used since ASSERT cannot return from a function with a result.
std::string pem(const TempDir& dir, const VEXKRYKey& pub) {
  std::string der = dir.file("pub.der"), out = dir.file("pub.pem");
  writeFile(der, pub.getSubjectPublicKeyInfo());
  std::string log;
  EXPECT_EQ(run("openssl pkey -pubin -inform DER -in " + der + " -out " + out, &log), 0) << log;
  return out;
}
}  // namespace

TEST(CryptoFactory, EmptyFactoryRefusesWork) {
  VEXKRYCompositeAlgorithmFactory f;
  EXPECT_FALSE(f.isAttached());
  // Construction succeeds and the first piece of work fails. The code differs from that of a
  // factory whose providers all decline, which is CRYPTO_UNSUPPORTED_ALGORITHM in
  // AttachOrderIsPreference.
  EXPECT_EQ(errorOf([&] { f.randomBytes(4); }), VEXErr::CRYPTO_PROVIDER);
  EXPECT_EQ(errorOf([&] { VEXKRYUtility::generateKeyPair_RSA(2048, f); }), VEXErr::CRYPTO_PROVIDER);
}

TEST(CryptoFactory, EachProviderHasItsOwnLibraryContext) {
  VEXKRYCompositeAlgorithmFactory a = makeFactory(VEXKRYAttachInfo::SOFTWARE());
  VEXKRYCompositeAlgorithmFactory b = makeFactory(VEXKRYAttachInfo::BSAFE());
  // Both factories are alive here, so different addresses do mean different contexts.
  EXPECT_NE(a.softwareImpl().context()->get(), b.softwareImpl().context()->get());
  EXPECT_NE(a.softwareImpl().context()->get(), nullptr);
  // The name follows the descriptor, although BSAFE() is also served by a software implementation.
  EXPECT_STREQ(b.impl(0).getName(), "BSAFE");
  EXPECT_FALSE(a.isFIPS());
  VEXKRYCompositeAlgorithmFactory fips = makeFactory(VEXKRYAttachInfo::OXA(false, true));
  EXPECT_TRUE(fips.isFIPS());
  EXPECT_STREQ(fips.impl(0).getName(), "OXA (FIPS)");
}

TEST(CryptoFactory, CopiesShareProvidersAndOutliveTheOriginal) {
  // Held by pointer so that the test can destroy it at a chosen moment, while its copy lives on.
  auto original = std::make_unique<VEXKRYCompositeAlgorithmFactory>(
      makeFactory(VEXKRYAttachInfo::SOFTWARE()));
  VEXKRYCompositeAlgorithmFactory copy = *original;
  // The same address shows that copying shares the implementation and does not clone it.
  EXPECT_EQ(&copy.softwareImpl(), &original->softwareImpl());
  // Made before the reset on purpose: this key belongs to the context of the factory about to go.
  VEXKRYKeyPair kp = VEXKRYUtility::generateKeyPair_ECDSA(256, nullptr, *original);
  original.reset();
  // The copy, and the key made in the original's context, still work.
  VEXBuffer alg = sigAlg(VEXKRYKeyAlgorithm::EC, VEXKRYDigest::SHA256);
  VEXBuffer sig = VEXKRYUtility::signData(kp.privateKey, alg, bytes("data"), copy);
  EXPECT_TRUE(VEXKRYUtility::verifyData(kp.publicKey, alg, bytes("data"), sig, copy));
  // Attaching to a copy leaves the other alone.
  VEXKRYCompositeAlgorithmFactory two = copy;
  two.attachImpl(VEXKRYAttachInfo::BSAFE());
  EXPECT_EQ(copy.implCount(), 1u);
  EXPECT_EQ(two.implCount(), 2u);
}

// A token implementation attached first takes its own keys; everything else
// goes on to the software provider attached after it.
namespace {
// Describes an RSA private key but carries no key bytes, as a token's key would. It reports itself
// private because signing with a public key is refused with VEXKM_ERR_VALIDATION_KEY.
class FakeTokenKey : public VEXKRYExternalKey {
 public:
  VEXKRYKeyAlgorithm algorithm() const override { return VEXKRYKeyAlgorithm::RSA; }
  unsigned keySizeInBits() const override { return 2048; }
  bool isPrivate() const override { return true; }
  VEXBuffer subjectPublicKeyInfo() const override { return {}; }
};
class FakeToken : public VEXKRYAlgorithmImpl {
 public:
  const char* getName() const override { return "token"; }
  bool isFIPS() const override { return false; }
  // This answer steers the factory: false sends the work on to the next provider. The null test
  // must come before isExternal(), since key is a pointer and some operations, such as random
  // bytes, involve no key.
  bool serves(Operation op, const VEXKRYKey* key) const override {
    return op == Operation::Sign && key != nullptr && key->isExternal();
  }
  VEXBuffer sign(const VEXKRYKey&, const VEXKRYSignatureScheme&, const VEXBuffer&) const override {
    ++signs;
    return bytes("token signature");
  }
  // Mutable because sign() is const. The test keeps its own shared_ptr to the token and reads the
  // count through it.
  mutable int signs = 0;
};
}  // namespace

TEST(CryptoFactory, AttachOrderIsPreference) {
  auto token = std::make_shared<FakeToken>();
  VEXKRYCompositeAlgorithmFactory f;
  // The token must go in first, as the factory asks its providers in the order they were attached.
  f.attachImpl(VEXKRYAttachInfo::PKCS11("/usr/lib/softhsm/libsofthsm2.so", "tok", 0, token));
  f.attachImpl(VEXKRYAttachInfo::SOFTWARE());
  VEXBuffer alg = sigAlg(VEXKRYKeyAlgorithm::RSA, VEXKRYDigest::SHA256);
  VEXKRYKey tokenKey(std::make_shared<FakeTokenKey>());
  EXPECT_TRUE(VEXKRYUtility::signData(tokenKey, alg, bytes("x"), f) == bytes("token signature"));
  EXPECT_EQ(token->signs, 1);
  // Key generation is not Sign, so the token declines it and the software provider makes the key.
  VEXKRYKeyPair soft = VEXKRYUtility::generateKeyPair_RSA(2048, f);
  VEXBuffer sig = VEXKRYUtility::signData(soft.privateKey, alg, bytes("x"), f);
  // A 2048-bit RSA signature is 2048 / 8 = 256 bytes, against the 15 of the token's fixed text.
  // The unchanged count confirms that the token was not asked to sign with a software key.
  EXPECT_EQ(sig.length(), 256u);
  EXPECT_EQ(token->signs, 1);

  // A token descriptor without an implementation serves nothing itself.
  VEXKRYCompositeAlgorithmFactory g;
  g.attachImpl(VEXKRYAttachInfo::PKCS11("/usr/lib/softhsm/libsofthsm2.so", "tok"));
  // A provider is attached, so the error is no longer CRYPTO_PROVIDER: the factory looked and
  // found none that serves random bytes.
  EXPECT_EQ(errorOf([&] { g.randomBytes(1); }), VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM);
  // The same factory works once a provider that can serve the call follows, so the idle descriptor
  // in front does not block it.
  g.attachImpl(VEXKRYAttachInfo::SOFTWARE());
  EXPECT_EQ(g.randomBytes(7).length(), 7u);
}

TEST(CryptoFactory, ForcedAttachFailureAttachesNothing) {
  VEXKRYCompositeAlgorithmFactory f;
  // The hook is static and not tied to f, so the next attach of whichever factory takes it. It has
  // to be used up inside this test or it would strike a later one.
  VEXKRYCompositeAlgorithmFactory::failNextAttachForTesting(VEXErr::CRYPTO_PROVIDER);
  // codeOf gives the VEXKM code where errorOf gives the VEXErr value, so the CRYPTO_PROVIDER set
  // above shows up here as VEXKM_ERR_CRYPTO.
  EXPECT_EQ(codeOf([&] { f.attachImpl(VEXKRYAttachInfo::SOFTWARE()); }), VEXKM_ERR_CRYPTO);
  EXPECT_FALSE(f.isAttached());
  f.attachImpl(VEXKRYAttachInfo::SOFTWARE());  // the hook fires once
  EXPECT_TRUE(f.isAttached());
}

// A request and the size the key must report. bits and expectBits differ where 0 asks for the
// default, and where 512 is taken to mean the 521-bit curve.
struct KeyGenCase {
  const char* name;
  VEXKRYKeyAlgorithm alg;
  unsigned bits;
  unsigned expectBits;
};

TEST(CryptoFactory, KeyGenerationByAlgorithmAndSize) {
  VEXKRYCompositeAlgorithmFactory f = makeFactory(VEXKRYAttachInfo::SOFTWARE());
  const KeyGenCase cases[] = {
      {"RSA default", VEXKRYKeyAlgorithm::RSA, 0, 2048},
      {"RSA 3072", VEXKRYKeyAlgorithm::RSA, 3072, 3072},
      {"RSA-PSS", VEXKRYKeyAlgorithm::RSAPSS, 2048, 2048},
      {"EC default", VEXKRYKeyAlgorithm::EC, 0, 256},
      {"P-384", VEXKRYKeyAlgorithm::EC, 384, 384},
      {"P-521 as 512", VEXKRYKeyAlgorithm::EC, 512, 521},
      {"DSA 1024", VEXKRYKeyAlgorithm::DSA, 1024, 1024},
      {"DH default", VEXKRYKeyAlgorithm::DH, 0, 2048},
  };
  for (const auto& c : cases) {
    VEXKRYKeyGenRequest request;
    request.algorithm = c.alg;
    request.bits = c.bits;
    VEXKRYKeyPair kp = f.generateKeyPair(request);
    EXPECT_EQ(kp.privateKey.getAlgorithm(), c.alg) << c.name;
    EXPECT_EQ(kp.privateKey.getKeySizeInBits(), c.expectBits) << c.name;
    EXPECT_TRUE(kp.privateKey.isPrivate()) << c.name;
    EXPECT_FALSE(kp.publicKey.isPrivate()) << c.name;
    // Reads the size again from the encoded public key, so the encoding is checked as well as the
    // key object.
    EXPECT_EQ(VEXKRYUtility::getKeySizeInBits(kp.publicKey.getSubjectPublicKeyInfo(), f), c.expectBits)
        << c.name;
    // The PrivateKeyInfo decodes back into the same key.
    VEXKRYKey again = VEXKRYKey::fromPrivateKeyInfo(kp.privateKey.getPrivateKeyInfo(), f);
    EXPECT_TRUE(again.getSubjectPublicKeyInfo() == kp.publicKey.getSubjectPublicKeyInfo()) << c.name;
  }
  // Sizes are not rounded to the nearest curve: 512 is accepted as a name for P-521, but 300
  // stands for none and is refused.
  EXPECT_EQ(codeOf([&] { VEXKRYUtility::generateKeyPair_ECDSA(300, nullptr, f); }), VEXKM_ERR_CRYPTO);
}

TEST(CryptoFactory, KeyGenerationFromDomainParameters) {
  VEXKRYCompositeAlgorithmFactory f = makeFactory(VEXKRYAttachInfo::SOFTWARE());
  TempDir dir;
  std::string log;
  // openssl writes the parameters as PEM and the second command turns them into the DER the
  // library reads. The && makes a failure of either one stop the test.
  ASSERT_EQ(run("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out " +
                    dir.file("dsa.pem") + " && openssl dsaparam -in " + dir.file("dsa.pem") +
                    " -outform DER -out " + dir.file("dsa.der"), &log), 0) << log;
  ASSERT_EQ(run("openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe3072 -out " +
                    dir.file("dh.pem") + " && openssl dhparam -in " + dir.file("dh.pem") +
                    " -outform DER -out " + dir.file("dh.der"), &log), 0) << log;
  VEXBuffer dsa = readFile(dir.file("dsa.der"));
  VEXBuffer dh = readFile(dir.file("dh.der"));
  // With bits 0 the size comes from the prime in the parameters, 1024 here.
  EXPECT_EQ(VEXKRYUtility::generateKeyPair_DSA(0, &dsa, f).privateKey.getKeySizeInBits(), 1024u);
  // 3072 can come only from the parameters, as the DH default is 2048.
  EXPECT_EQ(VEXKRYUtility::generateKeyPair_DH(0, &dh, f).privateKey.getKeySizeInBits(), 3072u);
  // ECParameters naming secp384r1.
  const unsigned char p384[] = {0x06, 0x05, 0x2b, 0x81, 0x04, 0x00, 0x22};
  VEXBuffer ec(p384, sizeof p384);
  // The call asks for 256 bits and gets 384: parameters win over the size argument.
  EXPECT_EQ(VEXKRYUtility::generateKeyPair_ECDSA(256, &ec, f).privateKey.getKeySizeInBits(), 384u);
  // X9.42 DomainParameters (p, g, q) of the same group read as DH too.
  ASSERT_EQ(run("openssl genpkey -genparam -algorithm DHX -pkeyopt dh_rfc5114:2 -out " + dir.file("dhx.pem") +
                    " && openssl pkeyparam -in " + dir.file("dhx.pem") + " -text -noout >/dev/null"
                    " && openssl asn1parse -in " + dir.file("dhx.pem") + " -out " + dir.file("dhx.der") +
                    " -noout", &log), 0) << log;
  VEXBuffer dhx = readFile(dir.file("dhx.der"));
  // The prime of this RFC 5114 group has 2048 bits.
  EXPECT_EQ(VEXKRYUtility::generateKeyPair_DH(0, &dhx, f).privateKey.getKeySizeInBits(), 2048u);
  VEXBuffer junk = bytes("\x30\x00");
  // Unreadable parameters give VEXKM_ERR_CRYPTO_ALGORITHM, while an impossible size, like the 300
  // bits in the test above, gives VEXKM_ERR_CRYPTO.
  EXPECT_EQ(codeOf([&] { VEXKRYUtility::generateKeyPair_DSA(0, &junk, f); }), VEXKM_ERR_CRYPTO_ALGORITHM);
  EXPECT_EQ(codeOf([&] { VEXKRYUtility::generateKeyPair_ECDSA(0, &junk, f); }), VEXKM_ERR_CRYPTO_ALGORITHM);
}

TEST(CryptoFactory, DilithiumAndKyberAreUnsupported) {
  VEXKRYCompositeAlgorithmFactory f = makeFactory(VEXKRYAttachInfo::SOFTWARE());
  // The calls exist but no attached provider serves them, so callers get the code for an
  // unsupported algorithm and not the one for a bad size or bad parameters.
  EXPECT_EQ(codeOf([&] { VEXKRYUtility::generateKeyPair_Dilithium(nullptr, f); }),
            VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM);
  EXPECT_EQ(codeOf([&] { VEXKRYUtility::generateKeyPair_Kyber(nullptr, f); }),
            VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM);
}

// The key, digest and pss fields steer the library, dgst and sigopts steer openssl. Both halves of
// a row must describe the same scheme or the verification fails.
struct SignCase {
  const char* name;
  VEXKRYKeyAlgorithm key;
  VEXKRYDigest digest;
  bool pss;
  const char* dgst;        // openssl dgst digest option
  const char* sigopts;     // further -sigopt arguments
};

// Every signature is checked by openssl dgst -verify with the public key.
TEST(CryptoFactory, SignaturesVerifyWithOpenSSLDgst) {
  VEXKRYCompositeAlgorithmFactory f = makeFactory(VEXKRYAttachInfo::SOFTWARE());
  TempDir dir;
  // One pair per algorithm is shared by all rows, since generating RSA and DSA keys is slow.
  VEXKRYKeyPair rsa = VEXKRYUtility::generateKeyPair_RSA(2048, f);
  VEXKRYKeyPair ec = VEXKRYUtility::generateKeyPair_ECDSA(384, nullptr, f);
  VEXKRYKeyPair dsa = VEXKRYUtility::generateKeyPair_DSA(2048, nullptr, f);
  const SignCase cases[] = {
      {"RSA SHA-256", VEXKRYKeyAlgorithm::RSA, VEXKRYDigest::SHA256, false, "-sha256", ""},
      {"RSA SHA-512", VEXKRYKeyAlgorithm::RSA, VEXKRYDigest::SHA512, false, "-sha512", ""},
      {"RSA MD5", VEXKRYKeyAlgorithm::RSA, VEXKRYDigest::MD5, false, "-md5", ""},
      {"RSA SHA3-256", VEXKRYKeyAlgorithm::RSA, VEXKRYDigest::SHA3_256, false, "-sha3-256", ""},
      {"RSA-PSS SHA-256", VEXKRYKeyAlgorithm::RSA, VEXKRYDigest::SHA256, true, "-sha256",
       " -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -sigopt rsa_mgf1_md:sha256"},
      {"ECDSA SHA-384", VEXKRYKeyAlgorithm::EC, VEXKRYDigest::SHA384, false, "-sha384", ""},
      {"DSA SHA-256", VEXKRYKeyAlgorithm::DSA, VEXKRYDigest::SHA256, false, "-sha256", ""},
  };
  const VEXBuffer data = bytes("the to-be-signed bytes of a certificate");
  writeFile(dir.file("data"), data);
  for (const auto& c : cases) {
    // Whatever is neither RSA nor EC falls through to the DSA pair, so a row with another
    // algorithm needs its own branch here.
    const VEXKRYKeyPair& kp = c.key == VEXKRYKeyAlgorithm::RSA ? rsa
                              : c.key == VEXKRYKeyAlgorithm::EC ? ec
                                                                : dsa;
    VEXBuffer alg = sigAlg(c.key, c.digest, c.pss);
    // Sign through the PrivateKeyInfo form, as the key-management layer does.
    VEXBuffer sig = VEXKRYUtility::signData(kp.privateKey.getPrivateKeyInfo(), alg, data, f);
    writeFile(dir.file("sig"), sig);
    std::string log;
    // pem() runs its own openssl command while this string is being built, so the key file is
    // ready before dgst starts. The sigopts text follows the file name directly and therefore
    // begins with a space.
    EXPECT_EQ(run(std::string("openssl dgst ") + c.dgst + " -verify " + pem(dir, kp.publicKey) +
                      c.sigopts + " -signature " + dir.file("sig") + " " + dir.file("data"),
                  &log),
              0)
        << c.name << ": " << log;
    EXPECT_TRUE(VEXKRYUtility::verifyData(kp.publicKey, alg, data, sig, f)) << c.name;
    // A signature that does not match is reported as false, not as an exception.
    EXPECT_FALSE(VEXKRYUtility::verifyData(kp.publicKey, alg, bytes("other"), sig, f)) << c.name;
  }
  // A key of the wrong kind for the identifier.
  EXPECT_EQ(codeOf([&] {
              VEXKRYUtility::signData(ec.privateKey, sigAlg(VEXKRYKeyAlgorithm::RSA, VEXKRYDigest::SHA256),
                                      data, f);
            }),
            VEXKM_ERR_CRYPTO_ALGORITHM);
  // A public key cannot sign.
  EXPECT_EQ(codeOf([&] {
              VEXKRYUtility::signData(ec.publicKey, sigAlg(VEXKRYKeyAlgorithm::EC, VEXKRYDigest::SHA256),
                                      data, f);
            }),
            VEXKM_ERR_VALIDATION_KEY);
}

TEST(CryptoFactory, SignatureIdentifiersRoundTrip) {
  struct Case {
    VEXKRYKeyAlgorithm key;
    VEXKRYDigest d;
    bool pss;
    const char* hexDer;
  };
  const Case cases[] = {
      // sha256WithRSAEncryption, NULL parameters
      {VEXKRYKeyAlgorithm::RSA, VEXKRYDigest::SHA256, false, "300d06092a864886f70d01010b0500"},
      // ecdsa-with-SHA256, no parameters
      {VEXKRYKeyAlgorithm::EC, VEXKRYDigest::SHA256, false, "300a06082a8648ce3d040302"},
      // id-RSASSA-PSS, SHA-256, MGF1-SHA-256, salt 32
      {VEXKRYKeyAlgorithm::RSA, VEXKRYDigest::SHA256, true,
       "304106092a864886f70d01010a3034a00f300d06096086480165030402010500"
       "a11c301a06092a864886f70d010108300d06096086480165030402010500a203020120"},
  };
  for (const auto& c : cases) {
    VEXBuffer der = sigAlg(c.key, c.d, c.pss);
    VEXKRYSignatureScheme back = VEXKRYSignatureScheme::fromAlgorithmIdentifier(der);
    EXPECT_EQ(back.keyAlgorithm, c.key);
    EXPECT_EQ(back.digest, c.d);
    EXPECT_EQ(back.pss, c.pss);
    // Exact bytes are compared for the plain schemes only. PSS parameters have more than one
    // accepted encoding, since the hash identifiers may carry NULL or omit it, so that row is
    // checked by decoding.
    if (!c.pss) {
      EXPECT_EQ(hex(der), c.hexDer);
    }
  }
  // The PSS form as RFC 4055 writes it (hash identifiers with NULL) reads
  // back with its digest, mask digest and salt.
  VEXKRYSignatureScheme pss = VEXKRYSignatureScheme::fromAlgorithmIdentifier(unhex(cases[2].hexDer));
  EXPECT_TRUE(pss.pss);
  EXPECT_EQ(pss.digest, VEXKRYDigest::SHA256);
  EXPECT_EQ(pss.mgf1Digest, VEXKRYDigest::SHA256);
  EXPECT_EQ(pss.saltLength, 32);
  // id-RSASSA-PSS with NULL parameters: the RFC 4055 defaults.
  VEXKRYSignatureScheme defaults =
      VEXKRYSignatureScheme::fromAlgorithmIdentifier(unhex("300d06092a864886f70d01010a0500"));
  EXPECT_EQ(defaults.digest, VEXKRYDigest::SHA1);
  EXPECT_EQ(defaults.saltLength, 20);
  // Unknown OID (1.2.3.4) and junk.
  EXPECT_EQ(errorOf([] { VEXKRYSignatureScheme::fromAlgorithmIdentifier(unhex("300506032a0304")); }),
            VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM);
  // A SEQUENCE announcing three bytes with none behind it, so the failure is one of parsing and
  // has a different code.
  EXPECT_EQ(errorOf([] { VEXKRYSignatureScheme::fromAlgorithmIdentifier(unhex("3003")); }),
            VEXErr::CRYPTO_ALGORITHM_PARAMS);
}

TEST(CryptoFactory, DefaultSignatureAlgorithmOfAKey) {
  VEXKRYCompositeAlgorithmFactory f = makeFactory(VEXKRYAttachInfo::SOFTWARE());
  // The bytes of sha256WithRSAEncryption, as in the round-trip table. The EC key below gets
  // ecdsa-with-SHA256 in the same way.
  EXPECT_EQ(hex(VEXKRYUtility::selectDefaultSigAlg(VEXKRYUtility::generateKeyPair_RSA(2048, f).privateKey)),
            "300d06092a864886f70d01010b0500");
  EXPECT_EQ(hex(VEXKRYUtility::selectDefaultSigAlg(VEXKRYUtility::generateKeyPair_ECDSA(256, nullptr, f).privateKey)),
            "300a06082a8648ce3d040302");
  // Diffie-Hellman keys agree on secrets and cannot sign, so there is no default to choose.
  EXPECT_EQ(codeOf([&] { VEXKRYUtility::selectDefaultSigAlg(VEXKRYUtility::generateKeyPair_DH(0, nullptr, f).privateKey); }),
            VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM);
}

TEST(CryptoFactory, DigestsIncludingMD2) {
  VEXKRYCompositeAlgorithmFactory f = makeFactory(VEXKRYAttachInfo::SOFTWARE());
  // The same value as the RFC 1319 vector for "abc" in the digest record tests, reached here
  // through the factory.
  EXPECT_EQ(hex(VEXKRYUtility::digestData(VEXKRYDigest::MD2, bytes("abc"), f)),
            "da853b0d3f88d99b30283a69e6ded6bb");
  EXPECT_EQ(hex(VEXKRYUtility::digestData(VEXKRYDigest::MD5, bytes("abc"), f)),
            "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(hex(VEXKRYUtility::digestData(VEXKRYDigest::SHA256, bytes("abc"), f)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto md = f.makeDigestAlgorithm(VEXKRYDigest::SHA1);
  // Split input, "a" then "bc", must equal the digest of "abc".
  md->update("a", 1);
  md->update("bc", 2);
  EXPECT_EQ(hex(md->final()), "a9993e364706816aba3e25717850c26c9cd0d89d");
  md->update("abc", 3);  // final restarted the digest
  // Had the earlier input been kept, this would be the digest of "abcabc".
  EXPECT_EQ(hex(md->final()), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(CryptoFactory, RandomBytes) {
  VEXKRYCompositeAlgorithmFactory f = makeFactory(VEXKRYAttachInfo::SOFTWARE());
  VEXBuffer a = VEXKRYUtility::generateRandomData(32, nullptr, f);
  VEXBuffer seed = bytes("some seed");
  VEXBuffer b = VEXKRYUtility::generateRandomData(32, &seed, f);
  EXPECT_EQ(a.length(), 32u);
  // Two independent 32-byte values agree with a chance of 1 in 2^256, so this cannot fail by luck.
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a.isSensitive());
  // Asking for nothing gives an empty buffer, not an error.
  EXPECT_EQ(VEXKRYUtility::generateRandomData(0, nullptr, f).length(), 0u);
}

// FIPS mode: only approved algorithms and sizes; each refusal is a crypto
// code the key-management layer maps (39 algorithm, 32 size).
TEST(CryptoFIPSPolicy, RefusesWhatIsNotApproved) {
  // The software factory makes the inputs the FIPS one would refuse to make, a 1024-bit key and a
  // key encrypted under an old scheme, so that using them can be tested too.
  VEXKRYCompositeAlgorithmFactory soft = makeFactory(VEXKRYAttachInfo::SOFTWARE());
  VEXKRYCompositeAlgorithmFactory fips = makeFactory(VEXKRYAttachInfo::OXA(false, true));
  VEXKRYKeyPair rsa = VEXKRYUtility::generateKeyPair_RSA(2048, fips);
  VEXKRYKeyPair rsa1024 = VEXKRYUtility::generateKeyPair_RSA(1024, soft);
  const VEXBuffer data = bytes("data");
  const VEXBuffer pw = VEXKRYUtility::getPasswordAsBuffer("pw");
  const VEXBuffer pki = rsa.privateKey.getPrivateKeyInfo();
  // For a forbidden algorithm. A forbidden size gives the plain VEXKM_ERR_CRYPTO instead.
  const int kAlg = VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM;

  // SHA-1 is refused here for signing, yet makeDigestAlgorithm accepts it further down: approval
  // depends on the operation, not on the digest alone.
  for (VEXKRYDigest d : {VEXKRYDigest::MD5, VEXKRYDigest::SHA1, VEXKRYDigest::MD2})
    EXPECT_EQ(codeOf([&] { VEXKRYUtility::signData(rsa.privateKey, sigAlg(VEXKRYKeyAlgorithm::RSA, d), data, fips); }),
              kAlg) << VEXKRY_DigestName(d);
  EXPECT_EQ(codeOf([&] { VEXKRYUtility::generateKeyPair_RSA(1024, fips); }), VEXKM_ERR_CRYPTO);
  EXPECT_EQ(codeOf([&] { VEXKRYUtility::generateKeyPair_DSA(1024, nullptr, fips); }), VEXKM_ERR_CRYPTO);
  // The size is checked when a key is used as well as when it is made, so a short key from another
  // factory does not slip in. The scheme itself, RSA with SHA-256, is approved.
  EXPECT_EQ(codeOf([&] {
              VEXKRYUtility::signData(rsa1024.privateKey,
                                      sigAlg(VEXKRYKeyAlgorithm::RSA, VEXKRYDigest::SHA256), data, fips);
            }),
            VEXKM_ERR_CRYPTO);
  EXPECT_EQ(codeOf([&] { fips.makeDigestAlgorithm(VEXKRYDigest::MD5); }), kAlg);
  EXPECT_EQ(codeOf([&] { fips.makeDigestAlgorithm(VEXKRYDigest::MD2); }), kAlg);
  EXPECT_EQ(codeOf([&] { VEXKRYUtility::getEncryptedPrivateKeyInfo(VEXKRYPBE::OLDER, pki, pw, fips); }), kAlg);
  EXPECT_EQ(codeOf([&] { VEXKRYUtility::getEncryptedPrivateKeyInfo(VEXKRYPBE::MD2_DES, pki, pw, fips); }), kAlg);
  // Keys stored under old schemes are not read in FIPS mode either.
  VEXBuffer old = VEXKRYUtility::getEncryptedPrivateKeyInfo(VEXKRYPBE::OLDER, pki, pw, soft);
  EXPECT_EQ(codeOf([&] { VEXKRYUtility::getPrivateKeyInfo(old, pw, fips); }), kAlg);
  // Comes after the refused attempts on purpose: none of them may have loaded the legacy
  // algorithms into this context on the way to failing.
  EXPECT_FALSE(fips.softwareImpl().context()->legacyLoaded());

  // What is approved works.
  EXPECT_NO_THROW(VEXKRYUtility::signData(rsa.privateKey, sigAlg(VEXKRYKeyAlgorithm::RSA, VEXKRYDigest::SHA256), data, fips));
  EXPECT_NO_THROW(VEXKRYUtility::signData(rsa.privateKey, sigAlg(VEXKRYKeyAlgorithm::RSA, VEXKRYDigest::SHA384, true), data, fips));
  EXPECT_NO_THROW(VEXKRYUtility::generateKeyPair_ECDSA(521, nullptr, fips));
  EXPECT_NO_THROW(fips.makeDigestAlgorithm(VEXKRYDigest::SHA1));
  VEXBuffer cur = VEXKRYUtility::getEncryptedPrivateKeyInfo(VEXKRYPBE::CURRENT, pki, pw, fips);
  // Decrypting must give back the very bytes that went in.
  EXPECT_TRUE(VEXKRYUtility::getPrivateKeyInfo(cur, pw, fips) == pki);
  // Outside FIPS mode the same MD5 signature is made.
  EXPECT_NO_THROW(VEXKRYUtility::signData(rsa.privateKey, sigAlg(VEXKRYKeyAlgorithm::RSA, VEXKRYDigest::MD5), data, soft));
}

// A thread that used a factory's context may end after the factory did.
TEST(CryptoFactory, ThreadsOutliveTheFactoryTheyUsed) {
  auto f = std::make_unique<VEXKRYCompositeAlgorithmFactory>(makeFactory(VEXKRYAttachInfo::SOFTWARE()));
  // Fixes the order between the threads: 0 at the start, 1 once the worker has used the factory, 2
  // once the factory is gone.
  std::atomic<int> step{0};
  std::thread t([&] {
    // OpenSSL keeps random generators per thread and library context, and cleans them up when the
    // thread ends. These calls make the worker hold such state.
    EXPECT_EQ(f->randomBytes(16).length(), 16u);
    VEXKRYUtility::generateKeyPair_ECDSA(256, nullptr, *f);
    step = 1;
    while (step.load() != 2) std::this_thread::yield();
  });
  while (step.load() != 1) std::this_thread::yield();
  // The worker is still spinning here, so its exit is certain to come after the factory's end.
  // Setting step to 2 any earlier would let the thread finish first and test nothing.
  f.reset();
  step = 2;
  // The lambda holds f and step by reference, so they must outlive the thread. Destroying a
  // std::thread that was not joined would also end the program.
  t.join();
  // There is no value to compare: reaching this line without a crash is the result.
  SUCCEED();
}
