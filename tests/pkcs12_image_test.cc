// The PKCS#12 image and codec on bytes: round trips, attributes, edits,
// passwords, and bytes that are not what they claim to be.
#include <gtest/gtest.h>

#include <openssl/pkcs12.h>

#include <functional>
#include <random>
#include <set>

#include "errorof.h"
#include "pkcs12_testutil.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexp12codec.h"
#include "vexp12crypto.h"
#include "vexp12image.h"

using namespace p12test;

namespace {

using vexkmtest::errorOf;

// The friendly name is set in every case, so named("") makes a bag with an empty name, which
// differs from a bag with no name; tests that want none pass {}. A null id leaves localKeyId
// unset.
VEXP12BagAttributes named(const std::string& name, const VEXBuffer* id = nullptr) {
  VEXP12BagAttributes a;
  a.friendlyName = name;
  if (id != nullptr) a.localKeyId = *id;
  return a;
}

// The second image is built from the encoded bytes alone, so whatever a test finds in it must have
// been written out. The password has to be the one the image encodes under, or decode throws.
VEXP12Image reopen(VEXP12Image& img, const std::string& password) {
  VEXBuffer bytes = img.encode();
  return VEXP12Image::decode(bytes.data(), bytes.length(), pw(password), false);
}

// Members are initialised in the order they are declared: cert is made from key and id from cert,
// so moving one above what it depends on would read an object not yet built.
class Pkcs12Image : public ::testing::Test {
 protected:
  Pkey key = makeKey();
  VEXBuffer cert = makeCert(key.get(), "image");
  VEXBuffer id = vexp12::localKeyIdFor(cert);
};

TEST_F(Pkcs12Image, RoundTripKeepsEveryBagAndAttribute) {
  VEXP12Image img(pw("pw"), false);
  img.addCertificate(cert, named("mine", &id));
  img.addPrivateKey(pkcs8Of(key.get()), named("mine", &id));
  Pkey other = makeKey();
  img.addCertificate(makeCert(other.get(), "nameless", 2), {});
  img.addCertificate(makeCert(other.get(), "empty name", 3), named(""));
  img.addCertificate(makeCert(other.get(), "wide", 4), named("Grüße 日本 🔑"));
  Pkey reqKey = makeKey();
  // The request gets a name but no local key identifier here. Its key is already under the image's
  // password, so the password argument can stay null.
  img.addRequest(makeRequest(reqKey.get(), "req"), epkiOf(reqKey.get(), "pw"), nullptr, named("req"));

  VEXP12Image back = reopen(img, "pw");
  const VEXP12Contents& c = back.contents();
  ASSERT_EQ(c.certificates.size(), 4u);
  EXPECT_EQ(str(c.certificates[0].certificate), str(cert));
  EXPECT_EQ(str(*c.certificates[0].attributes.localKeyId), str(id));
  // This certificate was added with {}, the next one with an empty name. The two must stay apart
  // through the encoding: an absent name reads back as no value, an empty one as a value of length
  // zero.
  EXPECT_FALSE(c.certificates[1].attributes.friendlyName.has_value());
  EXPECT_FALSE(c.certificates[1].attributes.localKeyId.has_value());
  ASSERT_TRUE(c.certificates[2].attributes.friendlyName.has_value());
  EXPECT_EQ(*c.certificates[2].attributes.friendlyName, "");
  EXPECT_EQ(*c.certificates[3].attributes.friendlyName, "Grüße 日本 🔑");
  ASSERT_EQ(c.shroudedKeys.size(), 2u);
  ASSERT_EQ(c.requests.size(), 1u);
  // No identifier was given with the request, so this one was derived from the request's own
  // bytes. Its key carries the same value, which is what links the two after reopening.
  EXPECT_EQ(str(*c.requests[0].attributes.localKeyId),
            str(vexp12::localKeyIdFor(c.requests[0].certificationRequest)));
  EXPECT_NE(back.findShroudedKeyById(*c.requests[0].attributes.localKeyId), nullptr);
  EXPECT_EQ(publicKeyOfPkcs8(back.decryptKey(*back.findShroudedKey("mine"))), publicKeyOfCert(cert));
  EXPECT_EQ(back.scheme(), VEXP12Scheme::STANDARD);
}

TEST_F(Pkcs12Image, EmptyImageRoundTrips) {
  VEXP12Image img(pw("pw"), false);
  VEXP12Image back = reopen(img, "pw");
  EXPECT_TRUE(back.contents().empty());
}

TEST_F(Pkcs12Image, ForeignBagsSurviveARewrite) {
  // A file with a secret bag of some other type, made with OpenSSL directly.
  STACK_OF(PKCS12_SAFEBAG)* bags = sk_PKCS12_SAFEBAG_new_null();
  const unsigned char secret[] = "not ours";
  int nid = OBJ_create("1.3.6.1.4.1.99999.1", nullptr, nullptr);
  sk_PKCS12_SAFEBAG_push(bags, PKCS12_SAFEBAG_create_secret(nid, V_ASN1_OCTET_STRING, secret, 8));
  STACK_OF(PKCS7)* safes = sk_PKCS7_new_null();
  sk_PKCS7_push(safes, PKCS12_pack_p7data(bags));
  PKCS12* p12 = PKCS12_add_safes(safes, 0);
  PKCS12_set_mac(p12, "pw", 2, nullptr, 0, 2048, EVP_sha256());
  unsigned char* der = nullptr;
  int n = i2d_PKCS12(p12, &der);
  VEXP12Image img = VEXP12Image::decode(der, static_cast<size_t>(n), pw("pw"), false);
  // The DER buffer goes away while img is still in use, so the image must not point into the bytes
  // it was decoded from.
  OPENSSL_free(der);
  PKCS12_free(p12);
  // PKCS12_add_safes packs the safes into p12 without taking over the stack, so both stacks and
  // their elements are released here separately.
  sk_PKCS7_pop_free(safes, PKCS7_free);
  sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);

  ASSERT_EQ(img.contents().others.size(), 1u);
  img.addCertificate(cert, named("c"));
  VEXP12Image back = reopen(img, "pw");
  ASSERT_EQ(back.contents().others.size(), 1u);
  EXPECT_EQ(str(back.contents().others[0].safeBag), str(img.contents().others[0].safeBag));
  // Stored requests travel in secret bags too; one with a different type identifier must not be
  // taken for a request.
  EXPECT_TRUE(back.contents().requests.empty());
}

TEST_F(Pkcs12Image, RemoveRenameAndFindWorkByFriendlyName) {
  // A certificate and a key share the name "a", which lets the steps below tell an edit limited to
  // one kind from an edit of all kinds. The expected counts depend on the order of the calls.
  VEXP12Image img(pw("pw"), false);
  img.addCertificate(cert, named("a", &id));
  img.addPrivateKey(pkcs8Of(key.get()), named("a", &id));
  img.addCertificate(makeCert(key.get(), "b", 2), named("b"));
  EXPECT_TRUE(img.hasName("a"));
  EXPECT_FALSE(img.hasName("a", VEXP12Image::REQUESTS));
  // Only the certificate moves to "c"; the key keeps "a". The unrestricted rename below therefore
  // finds one bag, the key, and returns 1 rather than 2.
  EXPECT_EQ(img.rename("a", "c", VEXP12Image::CERTIFICATES), 1u);
  EXPECT_NE(img.findCertificate("c"), nullptr);
  EXPECT_NE(img.findShroudedKey("a"), nullptr);
  EXPECT_EQ(img.rename("a", "c"), 1u);
  EXPECT_EQ(img.removeByName("c", VEXP12Image::SHROUDED_KEYS), 1u);
  EXPECT_EQ(img.findShroudedKey("c"), nullptr);
  EXPECT_NE(img.findCertificate("c"), nullptr);
  EXPECT_EQ(img.removeByName("nothing"), 0u);
  EXPECT_EQ(img.removeByName("c"), 1u);
  EXPECT_EQ(img.contents().certificates.size(), 1u);
}

TEST_F(Pkcs12Image, KeysAreStoredUnderTheImagePasswordAndScheme) {
  VEXP12Image img(pw("store"), false);
  // Under another password, and under a legacy algorithm: both re-encrypted.
  VEXBuffer other = pw("other");
  img.addEncryptedKey(epkiOf(key.get(), "other"), &other, named("x"));
  img.addEncryptedKey(epkiOf(key.get(), "store", NID_pbe_WithSHA1And3_Key_TripleDES_CBC), nullptr,
                      named("y"));
  for (const char* n : {"x", "y"}) {
    const VEXP12ShroudedKeyBag* k = img.findShroudedKey(n);
    ASSERT_NE(k, nullptr);
    EXPECT_TRUE(vexp12::isApprovedEncryption(k->encryptedPrivateKeyInfo)) << n;
    EXPECT_EQ(publicKeyOfPkcs8(img.decryptKey(*k)), publicKeyOf(key.get())) << n;
  }
  // Already right: kept byte for byte.
  VEXP12Image fresh(pw("store"), false);
  fresh.addPrivateKey(pkcs8Of(key.get()), named("z"));
  VEXBuffer good = fresh.contents().shroudedKeys[0].encryptedPrivateKeyInfo;
  // The bag in good comes from another image with the same password and scheme, so it already
  // meets both conditions. Encrypting it again would draw a new salt and change the bytes, which
  // the comparison would show.
  img.addEncryptedKey(good, nullptr, named("z"));
  EXPECT_EQ(str(img.findShroudedKey("z")->encryptedPrivateKeyInfo), str(good));
}

TEST_F(Pkcs12Image, BadInputToEditsIsRefusedAndChangesNothing) {
  VEXP12Image img(pw("store"), false);
  VEXBuffer wrong = pw("wrong");
  // All cases edit the same image, so an edit that failed halfway would leave a bag behind and
  // break the emptiness check. Malformed input gives INVALID_ARGUMENT; a well-formed key that the
  // password does not open gives DB_INVALID_PASSWORD.
  struct Case {
    const char* what;
    std::function<void()> edit;
    long code;
  } cases[] = {
      {"certificate garbage", [&] { img.addCertificate(bytes("junk"), {}); }, VEXErr::INVALID_ARGUMENT},
      {"certificate is a key", [&] { img.addCertificate(pkcs8Of(key.get()), {}); }, VEXErr::INVALID_ARGUMENT},
      {"name not UTF-8", [&] { img.addCertificate(cert, named("bad \xC3(")); }, VEXErr::INVALID_ARGUMENT},
      {"name with a lone surrogate", [&] { img.addCertificate(cert, named("\xED\xA0\x80")); },
       VEXErr::INVALID_ARGUMENT},
      {"key garbage", [&] { img.addPrivateKey(bytes("junk"), {}); }, VEXErr::INVALID_ARGUMENT},
      {"encrypted key garbage", [&] { img.addEncryptedKey(bytes("junk"), nullptr, {}); }, VEXErr::INVALID_ARGUMENT},
      {"encrypted key wrong password", [&] { img.addEncryptedKey(epkiOf(key.get(), "other"), &wrong, {}); },
       VEXErr::DB_INVALID_PASSWORD},
      {"request garbage", [&] { img.addRequest(cert, epkiOf(key.get(), "store"), nullptr, {}); },
       VEXErr::INVALID_ARGUMENT},
      {"request key wrong password",
       [&] { img.addRequest(makeRequest(key.get(), "r"), epkiOf(key.get(), "other"), nullptr, {}); },
       VEXErr::DB_INVALID_PASSWORD},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf(c.edit), c.code) << c.what;
    EXPECT_TRUE(img.contents().empty()) << c.what;
  }
}

TEST_F(Pkcs12Image, ChangePasswordReencryptsEveryKey) {
  VEXP12Image img(pw("old"), false);
  img.addCertificate(cert, named("a", &id));
  img.addPrivateKey(pkcs8Of(key.get()), named("a", &id));
  Pkey reqKey = makeKey();
  img.addRequest(makeRequest(reqKey.get(), "r"), epkiOf(reqKey.get(), "old"), nullptr, named("r"));

  // Both refusals must leave the first password in place, or the valid change further down would
  // fail. An empty new password is turned down here although an image can be constructed with one.
  EXPECT_EQ(errorOf([&] { img.changePassword(pw("not old"), pw("new")); }), VEXErr::DB_INVALID_PASSWORD);
  EXPECT_EQ(errorOf([&] { img.changePassword(pw("old"), pw("")); }), VEXErr::INVALID_ARGUMENT);
  EXPECT_EQ(str(img.password()), "old");

  img.changePassword(pw("old"), pw("new"));
  VEXBuffer bytesNew = img.encode();
  EXPECT_EQ(errorOf([&] { VEXP12Image::decode(bytesNew.data(), bytesNew.length(), pw("old"), false); }),
            VEXErr::DB_INVALID_PASSWORD);
  VEXP12Image back = VEXP12Image::decode(bytesNew.data(), bytesNew.length(), pw("new"), false);
  // The loop covers the stored private key and the request's key. Each is also tried directly with
  // the old password, since the refusal at decode speaks for the file as a whole and not for the
  // single keys.
  for (const VEXP12ShroudedKeyBag& k : back.contents().shroudedKeys) {
    EXPECT_FALSE(back.decryptKey(k).empty());
    EXPECT_EQ(errorOf([&] { vexp12::decryptPrivateKeyInfo(k.encryptedPrivateKeyInfo, vexp12::Password(pw("old"))); }),
              VEXErr::DB_INVALID_PASSWORD);
  }
}

TEST_F(Pkcs12Image, FipsSchemeWritesPbmac1AndReadsBackAsFips) {
  VEXP12Image img(pw("pw"), true);
  img.addCertificate(cert, named("a", &id));
  img.addEncryptedKey(epkiOf(key.get(), "pw", NID_pbe_WithSHA1And3_Key_TripleDES_CBC), nullptr,
                      named("a", &id));
  VEXBuffer bytesOut = img.encode();
  // The codec is given no FIPS flag, so the scheme it reports comes from the bytes alone.
  VEXP12Codec::Decoded d = VEXP12Codec::decode(bytesOut.data(), bytesOut.length(), pw("pw"));
  EXPECT_TRUE(d.hasMac);
  EXPECT_EQ(d.scheme, VEXP12Scheme::FIPS);
  EXPECT_TRUE(vexp12::isApprovedEncryption(d.contents.shroudedKeys.at(0).encryptedPrivateKeyInfo));
  EXPECT_EQ(errorOf([&] { VEXP12Codec::decode(bytesOut.data(), bytesOut.length(), pw("pX")); }),
            VEXErr::DB_INVALID_PASSWORD);

  // An ordinary image switched to FIPS writes PBMAC1 from then on.
  VEXP12Image plain(pw("pw"), false);
  plain.setFips(true);
  VEXBuffer b = plain.encode();
  EXPECT_EQ(VEXP12Codec::decode(b.data(), b.length(), pw("pw")).scheme, VEXP12Scheme::FIPS);
}

TEST_F(Pkcs12Image, EmptyPasswordNeverCrashes) {
  // openssl writes files under an empty password; they open.
  TempDir dir;
  writePem(dir.file("k.pem"), key.get());
  writePem(dir.file("c.pem"), {&cert});
  RunResult r = run({"openssl", "pkcs12", "-export", "-in", dir.file("c.pem"), "-inkey",
                     dir.file("k.pem"), "-passout", "pass:", "-out", dir.file("e.p12")});
  ASSERT_EQ(r.status, 0) << r.output;
  VEXBuffer file = readFile(dir.file("e.p12"));
  VEXP12Image img = VEXP12Image::decode(file.data(), file.length(), pw(""), false);
  ASSERT_EQ(img.contents().certificates.size(), 1u);
  EXPECT_EQ(publicKeyOfPkcs8(img.decryptKey(img.contents().shroudedKeys.at(0))), publicKeyOfCert(cert));
  EXPECT_EQ(errorOf([&] { VEXP12Image::decode(file.data(), file.length(), pw("x"), false); }),
            VEXErr::DB_INVALID_PASSWORD);
  // Our own image under an empty password round-trips as well.
  VEXP12Image mine(pw(""), false);
  mine.addCertificate(cert, {});
  VEXP12Image back = reopen(mine, "");
  EXPECT_EQ(back.contents().certificates.size(), 1u);
}

TEST_F(Pkcs12Image, HugeIterationCountsAreRefusedWithoutDerivingKeys) {
  // An EncryptedPrivateKeyInfo asking for 2^30 PBKDF2 iterations.
  X509_ALGOR* pbe = PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), 1 << 30, nullptr, 16, nullptr, NID_hmacWithSHA256);
  // The count is 1,073,741,824. Building the structure derives nothing: it only records the count,
  // with a generated salt and IV.
  ASSERT_NE(pbe, nullptr);
  X509_SIG* sig = X509_SIG_new();
  X509_ALGOR* alg = nullptr;
  ASN1_OCTET_STRING* digest = nullptr;
  X509_SIG_getm(sig, &alg, &digest);
  // X509_ALGOR_set0 takes ownership of the OID copy and of the parameter value. The value is
  // moved, not copied, so pbe must let go of its pointer before it is freed, or the same memory
  // would be freed twice.
  X509_ALGOR_set0(alg, OBJ_dup(pbe->algorithm), pbe->parameter->type, pbe->parameter->value.ptr);
  pbe->parameter->value.ptr = nullptr;
  X509_ALGOR_free(pbe);
  ASN1_OCTET_STRING_set(digest, reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16);
  unsigned char* der = nullptr;
  int n = i2d_X509_SIG(sig, &der);
  VEXBuffer epki(der, static_cast<size_t>(n));
  OPENSSL_free(der);
  X509_SIG_free(sig);
  EXPECT_EQ(errorOf([&] { vexp12::decryptPrivateKeyInfo(epki, vexp12::Password(pw("pw"))); }),
            VEXErr::DB_CORRUPT);

  // A PFX whose MAC asks for as many.
  STACK_OF(PKCS7)* safes = sk_PKCS7_new_null();
  PKCS12* p12 = PKCS12_add_safes(safes, 0);
  // PKCS12_setup_mac fills in the MAC parameters and computes no digest, so the test does not pay
  // for the iterations. PKCS12_set_mac would run them all.
  ASSERT_EQ(PKCS12_setup_mac(p12, 1 << 30, nullptr, 8, EVP_sha256()), 1);
  der = nullptr;
  n = i2d_PKCS12(p12, &der);
  std::string pfx(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  PKCS12_free(p12);
  sk_PKCS7_free(safes);
  EXPECT_EQ(errorOf([&] {
              VEXP12Codec::decode(reinterpret_cast<const uint8_t*>(pfx.data()), pfx.size(), pw("pw"));
            }),
            VEXErr::DB_INVALID_FILE_TYPE);
}

class Pkcs12Garbage : public ::testing::Test {
 protected:
  void SetUp() override {
    Pkey key = makeKey();
    VEXP12Image img(pw("pw"), false);
    VEXBuffer cert = makeCert(key.get(), "g");
    img.addCertificate(cert, named("g"));
    img.addPrivateKey(pkcs8Of(key.get()), named("g"));
    good = img.encode();
    certificate = cert;
  }
  // Gives the error code of a decode under the right password, or 0 when it succeeds, so a nonzero
  // result comes from the bytes and not from the password.
  long decodeCode(const std::string& b) {
    return errorOf([&] {
      VEXP12Codec::decode(reinterpret_cast<const uint8_t*>(b.data()), b.size(), pw("pw"));
    });
  }
  VEXBuffer good, certificate;
};

TEST_F(Pkcs12Garbage, BytesThatAreNoPfxGiveInvalidFileType) {
  std::string g = str(good);
  std::string withTail = g + '\0';
  // The inputs differ in how far a parser gets. The certificate is a proper SEQUENCE with the
  // wrong contents, and the cut files keep a header whose length runs past the end. The trailing
  // byte leaves the PFX itself intact, yet the length must still match exactly.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"text", "hello, world"},
      {"pem", "-----BEGIN PKCS12-----\nMIIB\n-----END PKCS12-----\n"},
      {"certificate", str(certificate)},
      {"half", g.substr(0, g.size() / 2)},
      {"header only", g.substr(0, 4)},
      {"all but last byte", g.substr(0, g.size() - 1)},
      {"trailing byte", withTail},
      {"zeros", std::string(64, '\0')},
      {"sequence of nothing", std::string("\x30\x00", 2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeCode(c.bytes), VEXErr::DB_INVALID_FILE_TYPE) << c.what;
    EXPECT_FALSE(VEXP12Codec::isPfx(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()))
        << c.what;
  }
  EXPECT_TRUE(VEXP12Codec::isPfx(good.data(), good.length()));
  EXPECT_EQ(errorOf([] { VEXP12Codec::decode(nullptr, 10, pw("pw")); }), VEXErr::DB_INVALID_FILE_TYPE);
}

TEST_F(Pkcs12Garbage, FlippedBytesGiveACodeNeverACrash) {
  // Damage can show in the outer structure, in the MAC or in the encrypted contents, hence several
  // acceptable codes.
  const std::set<long> expected = {VEXErr::DB_INVALID_FILE_TYPE, VEXErr::DB_INVALID_PASSWORD,
                                   VEXErr::DB_CORRUPT, VEXErr::CRYPTO_UNSUPPORTED_ALGORITHM};
  std::string g = str(good);
  std::mt19937 rng(12345);
  for (size_t i = 0; i < g.size(); i += 7) {
    std::string b = g;
    // The mask is 1 to 255 and never 0, so the byte is sure to change. A draw of 255, for example,
    // gives 255 % 255 = 0 and a mask of 1, which turns 0x30 into 0x31.
    b[i] = static_cast<char>(b[i] ^ (1 + rng() % 255));
    long code = decodeCode(b);
    // Success is accepted as well, because a flip may land where it does not stop the file from
    // decoding.
    if (code != 0) {
      EXPECT_TRUE(expected.count(code)) << "offset " << i << " code " << code;
    }
  }
  // The undamaged bytes must still decode, or the loop could have passed on a file that was bad
  // from the start.
  EXPECT_EQ(decodeCode(g), 0);
}

}  // namespace
