// Browser key-generation answers (SPKAC) from openssl spkac taken apart by
// VEXKM_DecodeSignedPublicKeyAndChallenge, and certificates issued for a
// subject and a public key (VEXKM_IssueCertWithSubjectInfo), Diffie-Hellman
// keys included, judged by openssl verify.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "catestkit.h"
#include "vexkm.h"

namespace {

using catest::Bytes;

// Holds the outcome of one decode call in containers that own their bytes, so nothing from the
// library outlives the call. rc starts at -1, so an object that was never filled cannot pass for
// success, which is 0.
struct Decoded {
  int rc = -1;
  Bytes publicKey;
  std::string challenge;
  Bytes signature;
};

// Asks for all three outputs at once and copies each one before the library's buffers are released
// with VEXKM_Free. The challenge is copied as a C string, so the copy would end at the first NUL.
Decoded decode(const Bytes& der) {
  Decoded d;
  unsigned char* pub = nullptr;
  uint32_t pubLen = 0;
  char* challenge = nullptr;
  unsigned char* sig = nullptr;
  uint32_t sigLen = 0;
  d.rc = VEXKM_DecodeSignedPublicKeyAndChallenge(der.data(), static_cast<uint32_t>(der.size()), &pub, &pubLen,
                                                 &challenge, &sig, &sigLen);
  d.publicKey = catest::bytesOf(pub, pubLen);
  if (challenge != nullptr) d.challenge = challenge;
  d.signature = catest::bytesOf(sig, sigLen);
  // A failed call must hand back nothing to free. The pointers start out null, so this catches a
  // call that sets an output and then fails without resetting it.
  if (d.rc != 0) {
    EXPECT_EQ(pub, nullptr);
    EXPECT_EQ(challenge, nullptr);
    EXPECT_EQ(sig, nullptr);
  }
  VEXKM_Free(pub);
  VEXKM_Free(challenge);
  VEXKM_Free(sig);
  return d;
}

// A correctly signed SPKAC whose challenge holds a NUL, made with OpenSSL's
// own SPKI functions (the command line cannot put a NUL into a challenge).
Bytes spkacWithNul(const std::string& keyFile) {
  Bytes out;
  FILE* f = std::fopen(keyFile.c_str(), "r");
  if (f == nullptr) return out;
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  NETSCAPE_SPKI* spki = NETSCAPE_SPKI_new();
  const char text[] = "hel\0lo";
  // The array holds seven bytes with its terminator, so sizeof text - 1 passes six and the inner
  // NUL counts; strlen would have stopped at 3. Challenge and key are set before signing because
  // the signature covers both.
  if (key != nullptr && spki != nullptr && ASN1_STRING_set(spki->spkac->challenge, text, sizeof text - 1) == 1 &&
      NETSCAPE_SPKI_set_pubkey(spki, key) == 1 && NETSCAPE_SPKI_sign(spki, key, EVP_sha256()) > 0) {
    unsigned char* der = nullptr;
    // Given a null pointer, i2d allocates the buffer itself, hence the OPENSSL_free. If any step
    // fails, out stays empty, and the caller asserts against that.
    int n = i2d_NETSCAPE_SPKI(spki, &der);
    if (n > 0) out.assign(der, der + n);
    OPENSSL_free(der);
  }
  NETSCAPE_SPKI_free(spki);
  EVP_PKEY_free(key);
  return out;
}

class SpkacTest : public catest::CaTest {
 protected:
  // Needs name.key in the kit's directory first. The tool prints SPKAC= and one long base64 line,
  // so sed drops the prefix and -A reads the rest as a single line. The challenge stands in single
  // quotes in the shell and must not contain one.
  Bytes spkac(const std::string& name, const std::string& challenge) {
    kit.must("openssl spkac -digest sha256 -key " + name + ".key -challenge '" + challenge + "' | sed 's/^SPKAC=//' | "
             "openssl base64 -d -A > " + name + ".spkac");
    return kit.der(name + ".spkac");
  }
  Bytes publicKey(const std::string& name) {
    kit.must("openssl pkey -in " + name + ".key -pubout -outform DER -out " + name + ".pub");
    return kit.der(name + ".pub");
  }
  // Signs with the stored key labelled "ca", so makeStoredCa has to run before this. The item's
  // fields are plain char*, which is why the literals are cast.
  int issueFor(const Bytes& pub, const unsigned char* serial, uint32_t serialLength, const std::string& file) {
    VEXKM_DNItem dn{};
    dn.commonName = const_cast<char*>("subject user");
    dn.orgName = const_cast<char*>("Test");
    dn.countryName = const_cast<char*>("US");
    return VEXKM_IssueCertWithSubjectInfoSig(db, &dn, pub.data(), static_cast<uint32_t>(pub.size()), "ca", 2,
                                             serial, serialLength, 30, 0, kit.path(file).c_str(), 1, nullptr,
                                             nullptr);
  }
};

TEST_F(SpkacTest, OpensslSpkacGivesItsKeyAndChallengeAndATamperedOneIsRefused) {
  for (const char* kind : {"rsa", "ec"}) {
    SCOPED_TRACE(kind);
    const std::string name = std::string("browser-") + kind;
    kit.key(name, kind);
    Bytes der = spkac(name, "hello");
    Decoded d = decode(der);
    ASSERT_EQ(d.rc, 0);
    EXPECT_TRUE(d.publicKey == publicKey(name));
    EXPECT_EQ(d.challenge, "hello");
    EXPECT_FALSE(d.signature.empty());

    Bytes tampered = der;
    const std::string hello = "hello";
    // The challenge is stored as plain text inside the DER, so a byte search finds it. Replacing
    // one letter keeps every length field valid: the structure still parses and only the signature
    // check can fail.
    auto at = std::search(tampered.begin(), tampered.end(), hello.begin(), hello.end());
    ASSERT_NE(at, tampered.end());
    at[4] = 'p';  // "hellp": what was signed no longer matches
    EXPECT_EQ(decode(tampered).rc, VEXKM_ERR_VALIDATION_KEY_SIGNATURE);
  }
  // An empty challenge is an empty text; only the challenge asked for.
  kit.key("quiet", "ec");
  Bytes der = spkac("quiet", "");
  char* challenge = nullptr;
  // Outputs that are not wanted may be null. The empty challenge must still come back as an
  // allocated "", not as a null pointer.
  ASSERT_EQ(VEXKM_DecodeSignedPublicKeyAndChallenge(der.data(), static_cast<uint32_t>(der.size()), nullptr,
                                                    nullptr, &challenge, nullptr, nullptr),
            0);
  ASSERT_NE(challenge, nullptr);
  EXPECT_STREQ(challenge, "");
  VEXKM_Free(challenge);
  EXPECT_EQ(VEXKM_DecodeSignedPublicKeyAndChallenge(nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            VEXKM_ERR_NULL_PARAMETER);
}

TEST_F(SpkacTest, AChallengeWithANulIsRefused) {
  kit.key("nul", "ec");
  Bytes der = spkacWithNul(kit.path("nul.key"));
  ASSERT_FALSE(der.empty());
  // The signature is good, so the refusal is due to the NUL alone. A caller reading the challenge
  // as a C string would see just "hel".
  EXPECT_EQ(decode(der).rc, VEXKM_ERR_PARAMETER);
}

TEST_F(SpkacTest, SubjectKeysFromSpkacAndDiffieHellmanAreIssued) {
  makeStoredCa("rsa");
  kit.key("browser", "ec");
  Decoded d = decode(spkac("browser", "hello"));
  ASSERT_EQ(d.rc, 0);
  // Serial bytes: a leading zero dropped, the sign octet kept.
  const unsigned char serial[] = {0x00, 0x00, 0x80, 0x01};
  ASSERT_EQ(issueFor(d.publicKey, serial, sizeof serial, "browser.pem"), 0);
  kit.must("openssl verify -CAfile ca.pem browser.pem");
  kit.must("openssl x509 -in browser.pem -noout -serial -subject -pubkey");
  std::string out = kit.lastOutput();
  EXPECT_NE(out.find("serial=8001"), std::string::npos) << out;
  EXPECT_NE(out.find("subject user"), std::string::npos) << out;

  kit.must("openssl genpkey -algorithm DH -pkeyopt group:ffdhe2048 -out dh.key");
  // A Diffie-Hellman key cannot sign, so it cannot vouch for itself in an SPKAC; its public key is
  // passed in directly. This call also covers issuing without a caller's serial.
  ASSERT_EQ(issueFor(publicKey("dh"), nullptr, 0, "dh.pem"), 0);
  kit.must("openssl verify -CAfile ca.pem dh.pem");

  // Nothing is left of this serial once its leading zeros are dropped, and zero is refused.
  const unsigned char zero[] = {0x00, 0x00};
  EXPECT_EQ(issueFor(d.publicKey, zero, sizeof zero, "zero.pem"), VEXKM_ERR_PARAMETER);
  // One octet over the limit of 20. The top bit of 0x11 is clear, so no sign octet is involved and
  // the length alone causes the refusal.
  unsigned char big[21];
  std::memset(big, 0x11, sizeof big);
  EXPECT_EQ(issueFor(d.publicKey, big, sizeof big, "big.pem"), VEXKM_ERR_PARAMETER);
  unsigned char top[20];
  std::memset(top, 0xff, sizeof top);  // needs a 21st, sign octet
  EXPECT_EQ(issueFor(d.publicKey, top, sizeof top, "top.pem"), VEXKM_ERR_PARAMETER);
  // The null subject must be reported even though the key length of 1 could not describe a real
  // key either.
  EXPECT_EQ(VEXKM_IssueCertWithSubjectInfo(db, nullptr, d.publicKey.data(), 1, "ca", 2, nullptr, 0, 30,
                                           "x.pem", 0, nullptr, nullptr),
            VEXKM_ERR_NULL_PARAMETER);
}

}  // namespace
