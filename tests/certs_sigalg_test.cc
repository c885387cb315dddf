// Signature codes and their AlgorithmIdentifiers: the DER of every accepted
// code as OpenSSL's own parser reads it, the codes that are refused, the
// choice made from the key, signatures made and checked with each identifier,
// and the public key switched to RSASSA-PSS as OpenSSL loads it.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "crypto_test_util.h"
#include "vexasnoid.h"
#include "vexasnpkcs.h"
#include "vexasnutility.h"
#include "vexkm.h"
#include "vexkmcms_sigalg.h"
#include "vexkryattachinfo.h"
#include "vexkryfactory.h"
#include "vexkrykey.h"
#include "vexkryutility.h"

namespace {

using cryptotest::run;
using cryptotest::TempDir;
using cryptotest::writeFile;

// `openssl asn1parse` of DER, one "depth tag[ :value]" item per element,
// joined by " | " (offsets and lengths left out).
std::string parsed(const VEXBuffer& der) {
  TempDir dir;
  writeFile(dir.file("id.der"), der);
  std::string out;
  EXPECT_EQ(run("openssl asn1parse -inform DER -in " + dir.file("id.der"), &out), 0) << out;
  std::istringstream lines(out);
  std::string result;
  // For example, "0:d=0  hl=2 l=  13 cons: SEQUENCE" becomes "0 SEQUENCE". Lines that lack a depth
  // or a kind are skipped.
  for (std::string line; std::getline(lines, line);) {
    size_t d = line.find("d=");
    size_t kind = line.find("prim:");
    // Both markers are five characters long, so the kind + 5 below lands after either one.
    if (kind == std::string::npos) kind = line.find("cons:");
    if (d == std::string::npos || kind == std::string::npos) continue;
    // The depth runs from after "d=" to the next space, so it may have more than one digit.
    std::string depth = line.substr(d + 2, line.find(' ', d) - d - 2);
    std::string rest = line.substr(kind + 5);
    // Collapse the column padding.
    std::string item;
    // A run of spaces is only remembered, and written as one space when another character follows.
    // Leading and trailing padding therefore vanish.
    bool space = false;
    for (char c : rest) {
      if (c == ' ') {
        space = !item.empty();
        continue;
      }
      if (space) item += ' ';
      space = false;
      item += c;
    }
    if (!result.empty()) result += " | ";
    result += depth + " " + item;
  }
  return result;
}

// Without a key only nonzero codes work, since code 0 has to look at one. A refusal fails the test
// and gives an empty buffer, so the caller's comparison fails too instead of reading a half-set
// identifier.
VEXBuffer derOf(unsigned code, const VEXKRYKey* key = nullptr) {
  VEXASNAlgorithmID id;
  int rc = setAlgId(code, key, id);
  EXPECT_EQ(rc, 0) << "code " << code;
  return rc == 0 ? VEXASNUtility::getDEREncoding(id) : VEXBuffer();
}

// RSASSA-PSS parameters with one digest for the hash and MGF1, and the salt
// (as asn1parse prints it, in hex).
std::string pss(const std::string& digest, const std::string& saltHex) {
  // The fields [0], [1] and [2] are hash, mask function and salt length. There is no [3], because
  // DER leaves out a trailer at its default. For sha256 the salt "20" is 32 bytes, the length of
  // the digest.
  return "0 SEQUENCE | 1 OBJECT :rsassaPss | 1 SEQUENCE | 2 cont [ 0 ] | 3 SEQUENCE | 4 OBJECT :" +
         digest + " | 2 cont [ 1 ] | 3 SEQUENCE | 4 OBJECT :mgf1 | 4 SEQUENCE | 5 OBJECT :" + digest +
         " | 2 cont [ 2 ] | 3 INTEGER :" + saltHex;
}
// This and absent() keep two encodings apart: parameters written as NULL, and no parameters at
// all. The bytes differ, so a mix-up would change the signed identifier.
std::string withNull(const std::string& name) {
  return "0 SEQUENCE | 1 OBJECT :" + name + " | 1 NULL";
}
std::string absent(const std::string& name) { return "0 SEQUENCE | 1 OBJECT :" + name; }

// One accepted code: the identifier as parsed() prints it, the kind of key that signs with it, and
// whether the code also asks for a public key marked as RSASSA-PSS.
struct CodeCase {
  unsigned code;
  std::string asn1parse;
  VEXKRYKeyAlgorithm key;
  bool pssPublicKey;
};

const std::vector<CodeCase>& codeCases() {
  using K = VEXKRYKeyAlgorithm;
  // An identifier does not lead back to one code: 7, 8, 50 and 51 all write the same sha256 PSS
  // bytes, and 50 and 51 differ from the first two here only in the public key flag.
  static const std::vector<CodeCase> cases = {
      {1, withNull("md5WithRSAEncryption"), K::RSA, false},
      {2, withNull("sha1WithRSAEncryption"), K::RSA, false},
      {3, withNull("sha224WithRSAEncryption"), K::RSA, false},
      {4, withNull("sha256WithRSAEncryption"), K::RSA, false},
      {5, withNull("sha384WithRSAEncryption"), K::RSA, false},
      {6, withNull("sha512WithRSAEncryption"), K::RSA, false},
      // id-RSASSA-PSS is never written with NULL parameters.
      {7, pss("sha256", "20"), K::RSA, false},
      {8, pss("sha256", "20"), K::RSA, false},
      {9, pss("sha384", "30"), K::RSA, false},
      {10, absent("dsaWithSHA1"), K::DSA, false},
      {11, absent("dsa_with_SHA224"), K::DSA, false},
      {12, absent("dsa_with_SHA256"), K::DSA, false},
      {19, pss("sha512", "40"), K::RSA, false},
      {20, absent("ecdsa-with-SHA1"), K::EC, false},
      {21, absent("ecdsa-with-SHA224"), K::EC, false},
      {22, absent("ecdsa-with-SHA256"), K::EC, false},
      {23, absent("ecdsa-with-SHA384"), K::EC, false},
      {24, absent("ecdsa-with-SHA512"), K::EC, false},
      {25, withNull("1.3.6.1.4.1.99999.8.1.1.2.1"), K::DH, false},
      {26, pss("sha224", "1C"), K::RSA, false},
      {31, absent("RSA-SHA3-256"), K::RSA, false},
      {32, absent("RSA-SHA3-384"), K::RSA, false},
      {33, absent("RSA-SHA3-512"), K::RSA, false},
      {36, pss("sha3-256", "20"), K::RSA, false},
      {37, pss("sha3-384", "30"), K::RSA, false},
      {38, pss("sha3-512", "40"), K::RSA, false},
      {41, absent("ecdsa_with_SHA3-256"), K::EC, false},
      {42, absent("ecdsa_with_SHA3-384"), K::EC, false},
      {43, absent("ecdsa_with_SHA3-512"), K::EC, false},
      {50, pss("sha256", "20"), K::RSA, true},
      {51, pss("sha256", "20"), K::RSA, true},
      {52, pss("sha3-256", "20"), K::RSA, true},
  };
  return cases;
}

TEST(SignatureCodes, EachAcceptedCodeWritesTheIdentifierOpenSSLReads) {
  for (const CodeCase& c : codeCases()) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    // No key is passed, so the identifier must follow from the code alone.
    EXPECT_EQ(parsed(derOf(c.code)), c.asn1parse);
    std::optional<KMCMS_SignatureCode> entry = KMCMS_FindSignatureCode(c.code);
    // ASSERT, because the optional is dereferenced next.
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->keyAlgorithm, c.key);
    EXPECT_EQ(entry->pssPublicKey, c.pssPublicKey);
  }
}

// The RSASSA-PSS identifier built the other way: with the codec's own
// RSASSA-PSS-params object, the hash identifier's DER as [0] and as the MGF1
// parameters, the digest length as the salt, the trailer at its default.
VEXBuffer pssByCodec(const unsigned long* digestArcs, unsigned arcCount, long salt) {
  // Only the object identifier is set, so the hash identifier has no parameters, not even NULL.
  // That matches the expected trees, where nothing follows the digest's OBJECT.
  VEXASNAlgorithmID hash;
  EXPECT_EQ(hash.algorithm.set_value(digestArcs, arcCount), 0);
  const VEXBuffer hashDer = VEXASNUtility::getDEREncoding(hash);
  VEXASNRSASSAPssParms params;
  VEXASNUtility::setDEREncoding(hashDer, params.hashAlgorithm.inner);
  VEXASNAlgorithmID mgf;
  EXPECT_EQ(mgf.algorithm.set_value(VEXASNOID::VALUE_MGF1), 0);
  // The same hash bytes serve again as the parameters of MGF1, so both digests are bound to be
  // equal.
  EXPECT_EQ(mgf.parameters.set_value(hashDer.data(), hashDer.length()), 0);
  VEXASNUtility::copy(mgf, params.maskGenAlgorithm.inner);
  EXPECT_EQ(params.saltLength.inner.set_value(salt), 0);
  VEXASNAlgorithmID id;
  EXPECT_EQ(id.algorithm.set_value(VEXASNOID::VALUE_RSASSA_PSS), 0);
  EXPECT_EQ(id.parameters.set_value(params), 0);
  return VEXASNUtility::getDEREncoding(id);
}

// Compares two independent ways of building the same DER, so a mistake in the expected strings
// above would not go unnoticed. The SHA-3 codes are not in this table.
TEST(SignatureCodes, PSSParametersMatchTheCodecsOwnEncoding) {
  struct Case {
    unsigned code;
    const unsigned long* arcs;
    unsigned count;
    long salt;
  };
  // The salts are digest lengths in bytes: 32, 48, 64 and 28, which the asn1parse table shows in
  // hex as 20, 30, 40 and 1C.
  const Case cases[] = {
      {7, VEXASNOID::VALUE_SHA256DigestAlgorithm, std::size(VEXASNOID::VALUE_SHA256DigestAlgorithm), 32},
      {8, VEXASNOID::VALUE_SHA256DigestAlgorithm, std::size(VEXASNOID::VALUE_SHA256DigestAlgorithm), 32},
      {9, VEXASNOID::VALUE_SHA384DigestAlgorithm, std::size(VEXASNOID::VALUE_SHA384DigestAlgorithm), 48},
      {19, VEXASNOID::VALUE_SHA512DigestAlgorithm, std::size(VEXASNOID::VALUE_SHA512DigestAlgorithm), 64},
      {26, VEXASNOID::VALUE_SHA224DigestAlgorithm, std::size(VEXASNOID::VALUE_SHA224DigestAlgorithm), 28},
      {50, VEXASNOID::VALUE_SHA256DigestAlgorithm, std::size(VEXASNOID::VALUE_SHA256DigestAlgorithm), 32},
      {51, VEXASNOID::VALUE_SHA256DigestAlgorithm, std::size(VEXASNOID::VALUE_SHA256DigestAlgorithm), 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    const VEXBuffer byCodec = pssByCodec(c.arcs, c.count, c.salt);
    EXPECT_GT(byCodec.length(), 40u);  // every field written, none left at its default
    EXPECT_EQ(cryptotest::hex(derOf(c.code)), cryptotest::hex(byCodec));
  }
}

TEST(SignatureCodes, RefusedCodesLeaveTheIdentifierUntouched) {
  // Codes outside the table give the signature-algorithm code; the Dilithium
  // and Kyber codes the unsupported-algorithm code, as no such key is made.
  std::map<unsigned, int> refused;
  // With codeCases() and the entries added below, each code from 0 to 58 is either accepted or
  // refused, so a new code must move from one list to the other. UINT_MAX tries the far end of the
  // unsigned range.
  for (unsigned c : {13u, 14u, 15u, 16u, 17u, 18u, 27u, 28u, 29u, 30u, 34u, 35u, 39u, 40u, 44u,
                     45u, 46u, 47u, 48u, 49u, 57u, 58u, 100u, 1000u, UINT_MAX})
    refused[c] = VEXKM_ERR_SIGNATURE_ALGORITHM;
  for (unsigned c = 53; c <= 56; ++c) refused[c] = VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM;
  // Code 0 without a key cannot choose.
  refused[0] = VEXKM_ERR_SIGNATURE_ALGORITHM;

  VEXASNAlgorithmID before;
  ASSERT_EQ(setAlgId(4, nullptr, before), 0);
  const VEXBuffer expected = VEXASNUtility::getDEREncoding(before);
  for (const auto& [code, rc] : refused) {
    SCOPED_TRACE("code " + std::to_string(code));
    VEXASNAlgorithmID id;
    // The identifier is first set to code 4, so anything a refused call writes or clears shows up
    // against the expected bytes.
    ASSERT_EQ(setAlgId(4, nullptr, id), 0);
    EXPECT_EQ(setAlgId(code, nullptr, id), rc);
    EXPECT_EQ(VEXASNUtility::getDEREncoding(id), expected);
    EXPECT_FALSE(KMCMS_FindSignatureCode(code).has_value());
    // The lookup, the setter and the DER function must agree: no entry for the code, and the same
    // error from both calls, also for code 0 without a key.
    EXPECT_EQ(cryptotest::codeOf([&] { KMCMS_SignatureAlgorithmDER(code, nullptr); }), rc);
  }
}

TEST(SignatureCodes, RefusalsAreTracedAndResultsDoNotDependOnTheTrace) {
  TempDir dir;
  const std::string file = dir.file("trace.log");
  VEXASNAlgorithmID id;
  ASSERT_EQ(VEXKM_StartTrace("t", file.c_str(), 3, 0), 0);
  EXPECT_EQ(setAlgId(0, nullptr, id), VEXKM_ERR_SIGNATURE_ALGORITHM);
  EXPECT_EQ(setAlgId(13, nullptr, id), VEXKM_ERR_SIGNATURE_ALGORITHM);
  EXPECT_EQ(setAlgId(4, nullptr, id), 0);
  // Tracing ends before the file is read, so the text holds all that was traced.
  VEXKM_StopTrace();
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("setAlgId(0, NULL, ...)"), std::string::npos) << text;
  EXPECT_NE(text.find("setAlgId(13) - unknown"), std::string::npos) << text;
  // The accepted code must leave no line of this form, while the two refusals above must each
  // leave theirs.
  EXPECT_EQ(text.find("setAlgId(4)"), std::string::npos) << text;
}

class SignatureKeys : public ::testing::Test {
 protected:
  // Runs once for the suite, because generating these keys is slow. The implementation is attached
  // first, as each generator is handed the factory. The last argument of the second RSA call makes
  // a key restricted to RSASSA-PSS.
  static void SetUpTestSuite() {
    factory_ = new VEXKRYCompositeAlgorithmFactory;
    factory_->attachImpl(VEXKRYAttachInfo::SOFTWARE());
    rsa_ = new VEXKRYKeyPair(VEXKRYUtility::generateKeyPair_RSA(2048, *factory_));
    rsaPss_ = new VEXKRYKeyPair(VEXKRYUtility::generateKeyPair_RSA(2048, *factory_, true));
    ec_ = new VEXKRYKeyPair(VEXKRYUtility::generateKeyPair_ECDSA(256, nullptr, *factory_));
    dsa_ = new VEXKRYKeyPair(VEXKRYUtility::generateKeyPair_DSA(2048, nullptr, *factory_));
  }
  static void TearDownTestSuite() {
    // The keys go before the factory they were made with.
    delete dsa_;
    delete ec_;
    delete rsaPss_;
    delete rsa_;
    delete factory_;
  }
  static const VEXKRYKeyPair& pairFor(VEXKRYKeyAlgorithm k) {
    switch (k) {
      case VEXKRYKeyAlgorithm::EC: return *ec_;
      case VEXKRYKeyAlgorithm::DSA: return *dsa_;
      // Covers RSA, but would also return the RSA pair for DH. The signing test skips DH before it
      // calls this.
      default: return *rsa_;
    }
  }
  static VEXKRYCompositeAlgorithmFactory* factory_;
  static VEXKRYKeyPair* rsa_;
  static VEXKRYKeyPair* rsaPss_;
  static VEXKRYKeyPair* ec_;
  static VEXKRYKeyPair* dsa_;
};
VEXKRYCompositeAlgorithmFactory* SignatureKeys::factory_ = nullptr;
VEXKRYKeyPair* SignatureKeys::rsa_ = nullptr;
VEXKRYKeyPair* SignatureKeys::rsaPss_ = nullptr;
VEXKRYKeyPair* SignatureKeys::ec_ = nullptr;
VEXKRYKeyPair* SignatureKeys::dsa_ = nullptr;

TEST_F(SignatureKeys, CodeZeroChoosesFromTheKey) {
  // The table of defaults: RSA and EC keys get SHA-256, whereas a DSA key gets dsaWithSHA1 even at
  // 2048 bits.
  EXPECT_EQ(parsed(derOf(0, &rsa_->privateKey)), withNull("sha256WithRSAEncryption"));
  EXPECT_EQ(parsed(derOf(0, &ec_->privateKey)), absent("ecdsa-with-SHA256"));
  EXPECT_EQ(parsed(derOf(0, &dsa_->privateKey)), absent("dsaWithSHA1"));
  // A key restricted to RSASSA-PSS gets the crypto layer's own default.
  EXPECT_EQ(parsed(derOf(0, &rsaPss_->privateKey)), pss("sha256", "20"));
  // The key is not read for a non-zero code: an EC key does not change code 4.
  EXPECT_EQ(derOf(4, &ec_->privateKey), derOf(4));
}

TEST_F(SignatureKeys, EverySigningCodeSignsAndVerifiesWithItsIdentifier) {
  // The lengths, here 19 and 20 below, count the characters without the closing zero byte.
  const VEXBuffer data("signed by each code", 19);
  for (const CodeCase& c : codeCases()) {
    // Skips just code 25, the one DH entry.
    if (c.key == VEXKRYKeyAlgorithm::DH) continue;  // DH keys cannot sign
    SCOPED_TRACE("code " + std::to_string(c.code));
    const VEXKRYKeyPair& pair = pairFor(c.key);
    // Signing and verifying are given the identifier's DER, not the code, so this shows that the
    // encoded parameters are enough for the crypto layer. Codes 50 to 52 sign with the ordinary
    // RSA key.
    VEXBuffer alg = derOf(c.code);
    VEXBuffer sig;
    ASSERT_NO_THROW(sig = VEXKRYUtility::signData(pair.privateKey, alg, data, *factory_));
    EXPECT_TRUE(VEXKRYUtility::verifyData(pair.publicKey, alg, data, sig, *factory_));
    VEXBuffer other("signed by each code!", 20);
    // One added character must make the check fail; without this a verifier that accepts
    // everything would pass.
    EXPECT_FALSE(VEXKRYUtility::verifyData(pair.publicKey, alg, other, sig, *factory_));
  }
}

TEST_F(SignatureKeys, PublicKeyMarkedPSSLoadsInOpenSSLAsRSAPSS) {
  VEXASNSubjectPublicKeyInfo spki;
  VEXASNUtility::setDEREncoding(rsa_->publicKey.getSubjectPublicKeyInfo(), spki);
  // Saved beforehand because the call changes spki in place. Only the algorithm may change; the
  // key bits must stay the same.
  const VEXBuffer bitsBefore = VEXASNUtility::getDEREncoding(spki.subjectPublicKey);
  ASSERT_EQ(KMCMS_MarkPublicKeyPSS(spki), 0);
  VEXBuffer der = VEXASNUtility::getDEREncoding(spki);
  EXPECT_EQ(VEXASNUtility::getDEREncoding(spki.subjectPublicKey), bitsBefore);

  std::string tree = parsed(der);
  // rfind with position 0 is a starts-with test. BIT STRING directly after the OBJECT shows that
  // no parameters are left, neither the NULL of a plain RSA key nor PSS ones, so the key is not
  // tied to one digest.
  EXPECT_EQ(tree.rfind("0 SEQUENCE | 1 SEQUENCE | 2 OBJECT :rsassaPss | 1 BIT STRING", 0), 0u)
      << tree;
  TempDir dir;
  writeFile(dir.file("pub.der"), der);
  std::string out;
  ASSERT_EQ(run("openssl pkey -pubin -inform DER -in " + dir.file("pub.der") + " -noout -text", &out), 0)
      << out;
  // Only an RSA-PSS key prints its parameter restrictions.
  EXPECT_NE(out.find("PSS parameter restrictions"), std::string::npos) << out;
}

}  // namespace
