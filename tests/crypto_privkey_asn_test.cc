// The private-key functions on ASN.1 records: both schemes decrypt, every
// database kind encrypts under the current scheme, a wrong password is 16,
// and a signature verifies with OpenSSL.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "crypto_test_util.h"
#include "vexasnutility.h"
#include "vexkm.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_privkey_asn.h"
#include "vexkmguard.h"
#include "vexkryfactory.h"
#include "vexkryscheme.h"
#include "vexkryutility.h"

namespace {
// Checks the private-key functions that take and return ASN.1 records instead of DER buffers. The
// fixture starts the algorithm factory, generates one RSA key and keeps it both as DER and as a
// parsed record; tests pass in the record and compare results with the DER. Encryption and
// decryption share the password built here on first use. The signing test leaves the verification
// to OpenSSL, so that an error shared by the library's signing and verifying code could not hide.
const VEXBuffer& password() {
  static const VEXBuffer pw = VEXKRYUtility::getPasswordAsBuffer("Str0ng pass!");
  return pw;
}

class CryptoPrivKeyAsn : public ::testing::Test {
 protected:
  // The factory has to be initialised before it is fetched, and the key generation needs it.
  static void SetUpTestSuite() {
    ASSERT_EQ(KMCMS_InitAlgorithmFactory(), 0);
    auto factory = KMCMS_GetAlgorithmFactory();
    VEXBuffer der = VEXKRYUtility::generateKeyPair_RSA(2048, *factory).privateKey.getPrivateKeyInfo();
    der_ = new VEXBuffer(der);
    key_ = new VEXASNPrivateKeyInfo;
    VEXASNUtility::setDEREncoding(VEXASNCBuffer(der), *key_);
  }
  static void TearDownTestSuite() {
    delete key_;
    delete der_;
  }
  static VEXASNPrivateKeyInfo* key_;
  static VEXBuffer* der_;
};
VEXASNPrivateKeyInfo* CryptoPrivKeyAsn::key_ = nullptr;
VEXBuffer* CryptoPrivKeyAsn::der_ = nullptr;

// Encodes the record to DER, the form in which the shared helper reads the algorithm identifier.
int schemeNid(const VEXASNEncryptedPrivateKeyInfo& epki) {
  return cryptotest::schemeNid(VEXASNUtility::getDEREncoding(epki));
}

TEST_F(CryptoPrivKeyAsn, EveryKindEncryptsUnderTheCurrentSchemeAndDecryptsBack) {
  // The kind must not influence the scheme: all seven values, -1 included, have to give PBES2.
  for (int kind : {-1, 0, 1, 5, 7, 8, 9}) {
    SCOPED_TRACE(kind);
    VEXASNEncryptedPrivateKeyInfo epki;
    KMCMS_GetEncryptedPrivateKeyInfo(*key_, password(), epki, kind);
    EXPECT_EQ(schemeNid(epki), NID_pbes2);
    VEXASNPrivateKeyInfo back;
    KMCMS_GetPrivateKeyInfo(epki, password(), back);
    // Comparing encodings covers the whole record, so a field lost on the way would show.
    EXPECT_EQ(VEXASNUtility::getDEREncoding(back), *der_);
  }
}

TEST_F(CryptoPrivKeyAsn, OlderSchemeDecryptsWithTheSamePassword) {
  VEXASNEncryptedPrivateKeyInfo epki;
  KMCMS_GetEncryptedPrivateKeyInfoDeprecated(*key_, password(), epki);
  EXPECT_EQ(schemeNid(epki), NID_pbe_WithSHA1And3_Key_TripleDES_CBC);
  VEXASNPrivateKeyInfo back;
  // No scheme is passed in; the same function that reads the current scheme has to find the older
  // one from the record.
  KMCMS_GetPrivateKeyInfo(epki, password(), back);
  EXPECT_EQ(VEXASNUtility::getDEREncoding(back), *der_);
}

TEST_F(CryptoPrivKeyAsn, WrongPasswordMapsToInvalidPassword) {
  VEXASNEncryptedPrivateKeyInfo epki;
  KMCMS_GetEncryptedPrivateKeyInfo(*key_, password(), epki, 1);
  const VEXBuffer wrong = VEXKRYUtility::getPasswordAsBuffer("not it");
  // guard turns the failure into a return code. The 0 would come back only if the wrong password
  // were accepted.
  int rc = vexkm::guard([&] {
    VEXASNPrivateKeyInfo back;
    KMCMS_GetPrivateKeyInfo(epki, wrong, back);
    return 0;
  });
  EXPECT_EQ(rc, VEXKM_ERR_DATABASE_INVALID_PASSWORD);
}

TEST_F(CryptoPrivKeyAsn, SignatureVerifiesWithOpenSSL) {
  VEXKRYSignatureScheme scheme;  // SHA-256 with RSA
  VEXASNAlgorithmID alg;
  VEXASNUtility::setDEREncoding(VEXASNCBuffer(scheme.toAlgorithmIdentifier()), alg);
  const char text[] = "data to be signed";
  // Leaves out the terminating zero, so 17 bytes are signed and verified.
  VEXBuffer data(text, sizeof(text) - 1);
  VEXASNBitString signature;
  KMCMS_SignData(*key_, data, alg, signature);
  VEXBuffer sigBytes;
  size_t bits = 0;
  ASSERT_EQ(signature.get_value(sigBytes, bits), 0);
  // The bit count must cover whole bytes: a 2048-bit RSA signature has 256 bytes and no unused
  // bits.
  ASSERT_EQ(bits, sigBytes.length() * 8);

  // d2i_AutoPrivateKey moves the pointer it is given, hence the local copy.
  const unsigned char* p = der_->data();
  EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der_->length()));
  ASSERT_NE(pkey, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, pkey), 1);
  // Only 1 means a valid signature; OpenSSL reports a mismatch or an error with other values.
  EXPECT_EQ(EVP_DigestVerify(ctx, sigBytes.data(), sigBytes.length(), data.data(), data.length()), 1);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
}
}  // namespace
