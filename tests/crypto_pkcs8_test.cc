// PKCS#8 private keys under the password-based schemes, cross-checked with
// the openssl command line in both directions.
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <map>
#include <string>

#include "crypto_test_util.h"
#include "vexerrors.h"
#include "vexkm.h"
#include "vexkryopensslimpl.h"
#include "vexkryutility.h"

using namespace cryptotest;

namespace {
// Encrypts RSA, EC and DSA private keys under the library's password schemes and checks that they
// decrypt to the same bytes. The fixture makes the keys and a software-only factory once and
// shares them through static pointers, while temporary files belong to the single test. Most tests
// pair getEncryptedPrivateKeyInfo with getPrivateKeyInfo; the interoperability tests replace one
// side with the openssl command and exchange DER files. The others look at when the legacy
// provider gets loaded, and at the error codes for wrong passwords, malformed input and excessive
// iteration counts.
const char* kPassword = "Secr3t pass!";

// Tests that depend on the legacy provider not being loaded yet call this for a factory of their
// own, because an earlier test may already have loaded it in the shared one.
VEXKRYCompositeAlgorithmFactory softwareFactory() {
  VEXKRYCompositeAlgorithmFactory f;
  f.attachImpl(VEXKRYAttachInfo::SOFTWARE());
  return f;
}

// One key of each kind, made once for the whole suite (DSA parameters take
// a while).
class CryptoPKCS8 : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite. The map holds each key as an
  // unencrypted PrivateKeyInfo, which is the reference the decrypted results are compared with.
  static void SetUpTestSuite() {
    factory_ = new VEXKRYCompositeAlgorithmFactory(softwareFactory());
    keys_ = new std::map<std::string, VEXBuffer>;
    (*keys_)["RSA"] = VEXKRYUtility::generateKeyPair_RSA(2048, *factory_).privateKey.getPrivateKeyInfo();
    (*keys_)["EC"] = VEXKRYUtility::generateKeyPair_ECDSA(256, nullptr, *factory_).privateKey.getPrivateKeyInfo();
    (*keys_)["DSA"] = VEXKRYUtility::generateKeyPair_DSA(2048, nullptr, *factory_).privateKey.getPrivateKeyInfo();
  }
  static void TearDownTestSuite() {
    delete keys_;
    delete factory_;
  }
  // Raw pointers, so that nothing is built before main and the teardown above decides when the
  // objects go away.
  static VEXKRYCompositeAlgorithmFactory* factory_;
  static std::map<std::string, VEXBuffer>* keys_;
  // GoogleTest builds a new fixture object for each test, so file names can be reused between
  // tests without picking up old content.
  TempDir dir_;
};
VEXKRYCompositeAlgorithmFactory* CryptoPKCS8::factory_ = nullptr;
std::map<std::string, VEXBuffer>* CryptoPKCS8::keys_ = nullptr;

// The command line writes a decrypted key in its traditional form; this
// turns it back into a PrivateKeyInfo for the comparison.
const std::string kToPKCS8 = " | openssl pkcs8 -topk8 -nocrypt -inform DER -outform DER -out ";

const int kSchemes[] = {VEXKRYPBE::CURRENT, VEXKRYPBE::OLDER, VEXKRYPBE::MD2_DES};
}  // namespace

TEST_F(CryptoPKCS8, RoundTripEveryKeyUnderEveryScheme) {
  const VEXBuffer pw = VEXKRYUtility::getPasswordAsBuffer(kPassword);
  // Ties each scheme number to the algorithm identifier expected in the output. A scheme added to
  // kSchemes needs an entry here too, as at() throws for a missing key.
  const std::map<int, int> nidOf = {{VEXKRYPBE::CURRENT, NID_pbes2},
                                    {VEXKRYPBE::OLDER, NID_pbe_WithSHA1And3_Key_TripleDES_CBC},
                                    {VEXKRYPBE::MD2_DES, NID_pbeWithMD2AndDES_CBC}};
  for (const auto& [kind, pki] : *keys_) {
    for (int scheme : kSchemes) {
      VEXBuffer epki = VEXKRYUtility::getEncryptedPrivateKeyInfo(scheme, pki, pw, *factory_);
      EXPECT_EQ(schemeNid(epki), nidOf.at(scheme)) << kind << " " << scheme;
      VEXBuffer back = VEXKRYUtility::getPrivateKeyInfo(epki, pw, *factory_);
      EXPECT_TRUE(back == pki) << kind << " " << scheme;
      // A decrypted key must come back marked as sensitive, not just with the right bytes.
      EXPECT_TRUE(back.isSensitive());
    }
  }
}

TEST_F(CryptoPKCS8, CurrentSchemeIsPBKDF2SHA256WithAES256AndFreshSalt) {
  const VEXBuffer pw = VEXKRYUtility::getPasswordAsBuffer(kPassword);
  VEXBuffer a = VEXKRYUtility::getEncryptedPrivateKeyInfo(VEXKRYPBE::CURRENT, keys_->at("EC"), pw, *factory_);
  VEXBuffer b = VEXKRYUtility::getEncryptedPrivateKeyInfo(VEXKRYPBE::CURRENT, keys_->at("EC"), pw, *factory_);
  EXPECT_FALSE(a == b);  // salt and IV are new each time
  writeFile(dir_.file("a.der"), a);
  std::string out;
  ASSERT_EQ(run("openssl asn1parse -inform DER -in " + dir_.file("a.der"), &out), 0) << out;
  EXPECT_NE(out.find("PBES2"), std::string::npos) << out;
  EXPECT_NE(out.find("PBKDF2"), std::string::npos) << out;
  EXPECT_NE(out.find("hmacWithSHA256"), std::string::npos) << out;
  EXPECT_NE(out.find("aes-256-cbc"), std::string::npos) << out;
  char iter[32];
  // asn1parse shows integers in hexadecimal after a colon, so the iteration count is looked up in
  // that form.
  snprintf(iter, sizeof iter, "%X", VEXKRYPBE::kCurrentIterations);
  EXPECT_NE(out.find(std::string(":") + iter), std::string::npos) << out;
}

// Ours -> openssl pkcs8: the command line decrypts what we wrote.
TEST_F(CryptoPKCS8, OpenSSLReadsOurCurrentAndOlderSchemes) {
  const VEXBuffer pw = VEXKRYUtility::getPasswordAsBuffer(kPassword);
  for (const auto& [kind, pki] : *keys_) {
    // The MD2 scheme is left out here; the PBES1 test below covers that construction with other
    // digests.
    for (int scheme : {VEXKRYPBE::CURRENT, VEXKRYPBE::OLDER}) {
      VEXBuffer epki = VEXKRYUtility::getEncryptedPrivateKeyInfo(scheme, pki, pw, *factory_);
      writeFile(dir_.file("enc.der"), epki);
      std::string out;
      // The shell reports the status of the last command in the pipe. A failed decryption still
      // shows, since the second openssl then gets no key to read. The single quotes keep the space
      // and the exclamation mark of the password away from the shell.
      ASSERT_EQ(run("openssl pkcs8 -inform DER -outform DER -in " + dir_.file("enc.der") +
                        " -passin 'pass:" + kPassword + "'" + kToPKCS8 + dir_.file("plain.der"),
                    &out),
                0)
          << kind << " " << scheme << ": " << out;
      // The comparison is byte for byte, so the key must survive decryption and re-encoding by
      // openssl without any change to its DER.
      EXPECT_TRUE(readFile(dir_.file("plain.der")) == pki) << kind << " " << scheme;
    }
  }
}

// PBES1 is checked through its MD5 form, which the command line still has.
TEST_F(CryptoPKCS8, OpenSSLReadsOurPBES1) {
  const VEXBuffer pw = VEXKRYUtility::getPasswordAsBuffer(kPassword);
  for (VEXKRYDigest d : {VEXKRYDigest::MD5, VEXKRYDigest::SHA1}) {
    // Goes to the software implementation directly, because the digest can be chosen there,
    // whereas getEncryptedPrivateKeyInfo takes only a scheme number.
    VEXBuffer epki = factory_->softwareImpl().encryptPrivateKeyInfoPBES1(d, keys_->at("RSA"), pw, 2048);
    writeFile(dir_.file("enc.der"), epki);
    std::string out;
    // The default provider is named along with legacy because naming any provider turns off its
    // automatic loading. Only the first openssl needs them; the second handles an unencrypted key.
    ASSERT_EQ(run("openssl pkcs8 -provider legacy -provider default -inform DER -outform DER -in " +
                      dir_.file("enc.der") + " -passin 'pass:" + kPassword + "'" + kToPKCS8 +
                      dir_.file("plain.der"),
                  &out),
              0)
        << out;
    EXPECT_TRUE(readFile(dir_.file("plain.der")) == keys_->at("RSA"));
  }
}

// openssl pkcs8 -> ours: we decrypt what the command line wrote.
TEST_F(CryptoPKCS8, WeReadOpenSSLOutput) {
  const VEXBuffer pw = VEXKRYUtility::getPasswordAsBuffer(kPassword);
  const char* const kOptions[] = {
      "-v2 aes-256-cbc -v2prf hmacWithSHA256",
      "-v2 aes-128-cbc",                      // PBKDF2 with its default PRF
      "-v1 PBE-SHA1-3DES",                    // the older scheme
      "-v2 des-ede3-cbc",
      "-provider legacy -provider default -v1 PBE-MD5-DES",
      "-provider legacy -provider default -v1 PBE-SHA1-DES",
      "-provider legacy -provider default -v2 des-cbc",   // needs our legacy load
      "-provider legacy -provider default -v1 PBE-SHA1-RC2-40",
  };
  for (const auto& [kind, pki] : *keys_) {
    // The plain key is written once for each kind, while enc.der is overwritten for each option.
    // With three keys and eight options this makes 24 files to decrypt.
    writeFile(dir_.file("plain.der"), pki);
    for (const char* opt : kOptions) {
      std::string out;
      ASSERT_EQ(run(std::string("openssl pkcs8 -topk8 ") + opt + " -inform DER -outform DER -in " +
                        dir_.file("plain.der") + " -out " + dir_.file("enc.der") +
                        " -passout 'pass:" + kPassword + "'",
                    &out),
                0)
          << opt << ": " << out;
      // A fresh factory each time, so that the legacy provider is loaded on
      // demand where the scheme needs it.
      VEXKRYCompositeAlgorithmFactory fresh = softwareFactory();
      VEXBuffer back = VEXKRYUtility::getPrivateKeyInfo(readFile(dir_.file("enc.der")), pw, fresh);
      EXPECT_TRUE(back == pki) << kind << " " << opt;
    }
  }
}

// The order matters: the two schemes that must do without the legacy provider run first, in both
// directions, on one new factory. Only then does the MD2 scheme run on the same factory, so the
// flag can be seen to change from false to true.
TEST_F(CryptoPKCS8, LegacyProviderIsLoadedOnlyForOldAlgorithms) {
  const VEXBuffer pw = VEXKRYUtility::getPasswordAsBuffer(kPassword);
  VEXKRYCompositeAlgorithmFactory f = softwareFactory();
  VEXBuffer epki = VEXKRYUtility::getEncryptedPrivateKeyInfo(VEXKRYPBE::CURRENT, keys_->at("EC"), pw, f);
  VEXKRYUtility::getPrivateKeyInfo(epki, pw, f);
  epki = VEXKRYUtility::getEncryptedPrivateKeyInfo(VEXKRYPBE::OLDER, keys_->at("EC"), pw, f);
  VEXKRYUtility::getPrivateKeyInfo(epki, pw, f);
  EXPECT_FALSE(f.softwareImpl().context()->legacyLoaded());
  // Encrypting is enough to trigger the load, so the result is not decrypted.
  epki = VEXKRYUtility::getEncryptedPrivateKeyInfo(VEXKRYPBE::MD2_DES, keys_->at("EC"), pw, f);
  EXPECT_TRUE(f.softwareImpl().context()->legacyLoaded());
}

// A wrong password gives a wrong key, and the decrypted noise has valid CBC padding by chance
// about once in 256 tries. The same code is expected then, so the mapping cannot rest on the
// padding check alone.
TEST_F(CryptoPKCS8, WrongPasswordMapsToInvalidPassword) {
  const VEXBuffer pw = VEXKRYUtility::getPasswordAsBuffer(kPassword);
  const VEXBuffer wrong = VEXKRYUtility::getPasswordAsBuffer("not the password");
  for (int scheme : kSchemes) {
    VEXBuffer epki = VEXKRYUtility::getEncryptedPrivateKeyInfo(scheme, keys_->at("RSA"), pw, *factory_);
    EXPECT_EQ(codeOf([&] { VEXKRYUtility::getPrivateKeyInfo(epki, wrong, *factory_); }),
              VEXKM_ERR_DATABASE_INVALID_PASSWORD)
        << scheme;
  }
}

TEST_F(CryptoPKCS8, EmptyPasswordWorks) {
  const VEXBuffer empty = VEXKRYUtility::getPasswordAsBuffer("");
  VEXBuffer epki = VEXKRYUtility::getEncryptedPrivateKeyInfo(VEXKRYPBE::CURRENT, keys_->at("EC"), empty, *factory_);
  EXPECT_TRUE(VEXKRYUtility::getPrivateKeyInfo(epki, empty, *factory_) == keys_->at("EC"));
}

TEST_F(CryptoPKCS8, BadInputGetsClearCodes) {
  const VEXBuffer pw = VEXKRYUtility::getPasswordAsBuffer(kPassword);
  // Not a key.
  EXPECT_EQ(codeOf([&] {
              // The input must be recognised as a private key before it is encrypted; otherwise
              // the mistake would only surface at decryption.
              VEXKRYUtility::getEncryptedPrivateKeyInfo(VEXKRYPBE::CURRENT, bytes("junk"), pw, *factory_);
            }),
            VEXKM_ERR_VALIDATION_KEY);
  // Unknown scheme number.
  EXPECT_EQ(codeOf([&] { VEXKRYUtility::getEncryptedPrivateKeyInfo(7, keys_->at("EC"), pw, *factory_); }),
            VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM);
  // Not an EncryptedPrivateKeyInfo, and one cut short.
  EXPECT_EQ(codeOf([&] { VEXKRYUtility::getPrivateKeyInfo(bytes("\x30\x03\x02\x01\x00"), pw, *factory_); }),
            VEXKM_ERR_ASN);
  VEXBuffer epki = VEXKRYUtility::getEncryptedPrivateKeyInfo(VEXKRYPBE::CURRENT, keys_->at("EC"), pw, *factory_);
  // Without its last three bytes the outer SEQUENCE announces more content than there is. The
  // password is right, so the expected code is the one for bad ASN.1 and not the one for an
  // invalid password.
  VEXBuffer cut(epki.data(), epki.length() - 3);
  EXPECT_EQ(codeOf([&] { VEXKRYUtility::getPrivateKeyInfo(cut, pw, *factory_); }), VEXKM_ERR_ASN);
}

// An EncryptedPrivateKeyInfo whose parameters ask for 20 million
// iterations: refused at once as bad parameters, nothing is derived.
TEST_F(CryptoPKCS8, HugeIterationCountsAreRefusedBeforeAnyWork) {
  unsigned char salt[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Both OpenSSL helpers only build the algorithm identifier and derive no key, so the huge count
  // costs nothing here. The null IV makes OpenSSL pick a random one.
  X509_ALGOR* pbes2 = PKCS5_pbe2_set_iv_ex(EVP_aes_256_cbc(), 20000000, salt, 8, nullptr,
                                           NID_hmacWithSHA256, nullptr);
  X509_ALGOR* pbes1 = PKCS5_pbe_set_ex(NID_pbeWithMD2AndDES_CBC, 20000000, salt, 8, nullptr);
  ASSERT_NE(pbes2, nullptr);
  ASSERT_NE(pbes1, nullptr);
  for (X509_ALGOR* alg : {pbes2, pbes1}) {
    X509_SIG* sig = X509_SIG_new();
    X509_ALGOR* a = nullptr;
    ASN1_OCTET_STRING* os = nullptr;
    // a and os point into sig and are released with it. X509_ALGOR_copy duplicates alg, which is
    // why the two originals are freed separately after the loop.
    X509_SIG_getm(sig, &a, &os);
    ASSERT_EQ(X509_ALGOR_copy(a, alg), 1);
    // The salt bytes double as the encrypted data. Their content does not matter, because the
    // count has to be refused before anything is decrypted.
    ASSERT_EQ(ASN1_OCTET_STRING_set(os, salt, 8), 1);
    // A null pointer makes i2d_X509_SIG allocate the output, which then has to be released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    int len = i2d_X509_SIG(sig, &der);
    VEXBuffer epki(der, static_cast<size_t>(len));
    OPENSSL_free(der);
    X509_SIG_free(sig);
    // Compares the VEXErr code from errorOf, not the VEXKM_ERR code that codeOf gives in the tests
    // above.
    EXPECT_EQ(errorOf([&] {
                VEXKRYUtility::getPrivateKeyInfo(epki, VEXKRYUtility::getPasswordAsBuffer("x"), *factory_);
              }),
              VEXErr::CRYPTO_ALGORITHM_PARAMS);
  }
  X509_ALGOR_free(pbes2);
  X509_ALGOR_free(pbes1);
}
