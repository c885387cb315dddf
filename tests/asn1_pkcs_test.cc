// Requests, CRLs, PKCS#8 keys and PKCS#7 messages made by the openssl
// command line: decoded, members read back, re-encoded byte for byte.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "asn1_testutil.h"

using namespace asn1test;
using namespace VEXASNStatus;

namespace {

// The files are made once and shared by the tests of this suite, because key generation is slow.
// Tests treat them as read-only and write their own results under other names, such as
// built_req.der, so they do not depend on running order.
class OpenSSLFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TempDir();
    // The steps are joined with &&, so the first failure ends the script and run reports it. Order
    // matters: empty.crl.pem is made before ee.pem is revoked and so lists nothing, while crl.pem
    // comes after and lists serial 77. The values given here, such as the subjects, the serial,
    // the seven CRL days and the challenge, are what the tests below expect to read back.
    const char* script =
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 "
        "-subj '/CN=Test CA' && "
        "openssl x509 -in ca.pem -outform DER -out ca.der && "
        "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-384 -nodes -keyout ee.key "
        "-subj '/O=Org/CN=req' -addext 'subjectAltName=DNS:a.example' -outform DER -out req.der && "
        "openssl req -new -key ee.key -subj '/CN=plain' -outform DER -out plain_req.der && "
        "openssl req -in req.der -inform DER -out req.pem && "
        "openssl x509 -req -in req.pem -CA ca.pem -CAkey ca.key -set_serial 77 -days 5 "
        "-out ee.pem && "
        "openssl x509 -in ee.pem -outform DER -out ee.der && "
        "mkdir -p ca/newcerts && touch ca/index.txt && echo 01 > ca/crlnumber && "
        "printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=ca/index.txt\\ncrlnumber=ca/crlnumber\\n"
        "default_md=sha256\\ndefault_crl_days=7\\ncrl_extensions=ext\\n[ext]\\n"
        "authorityKeyIdentifier=keyid\\n' > ca.cnf && "
        "openssl ca -config ca.cnf -gencrl -keyfile ca.key -cert ca.pem -out empty.crl.pem && "
        "openssl crl -in empty.crl.pem -outform DER -out empty.crl.der && "
        "openssl ca -config ca.cnf -keyfile ca.key -cert ca.pem -revoke ee.pem -crl_reason "
        "keyCompromise && "
        "openssl ca -config ca.cnf -gencrl -keyfile ca.key -cert ca.pem -out crl.pem && "
        "openssl crl -in crl.pem -outform DER -out crl.der && "
        "openssl pkcs8 -topk8 -nocrypt -in ee.key -outform DER -out ee.p8 && "
        "openssl pkcs8 -topk8 -nocrypt -in ca.key -outform DER -out ca.p8 && "
        "openssl pkcs8 -topk8 -in ee.key -passout pass:secret -v2 aes-256-cbc -outform DER "
        "-out ee.ep8 && "
        "openssl crl2pkcs7 -nocrl -certfile ee.pem -certfile ca.pem -outform DER -out chain.p7b && "
        "openssl crl2pkcs7 -in crl.pem -outform DER -out crl.p7b && "
        "echo hello > msg.txt && "
        "openssl spkac -key ee.key -challenge chal -digest sha256 | sed -n 's/^SPKAC=//p' | base64 -d > "
        "spkac.der && "
        "openssl smime -sign -in msg.txt -signer ca.pem -inkey ca.key -outform DER -nodetach "
        "-out signed.p7";
    ASSERT_EQ(run(*dir, script), 0) << "openssl setup failed";
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static std::vector<uint8_t> file(const char* n) { return readFile(dir->file(n)); }

  // Decodes d into obj and requires both encoders to return the same bytes. obj stays decoded for
  // the caller to inspect. A failed ASSERT leaves only this helper, not the calling test, whose
  // later checks still run. The check for empty input reports a missing file as such, not as a
  // decode error.
  template <class T>
  static void roundTrip(const std::vector<uint8_t>& d, T& obj) {
    ASSERT_FALSE(d.empty());
    ASSERT_EQ(decode(d, obj), OK);
    EXPECT_EQ(der(obj), d);
    EXPECT_EQ(freshDer(obj), d);
  }
  static TempDir* dir;
};
TempDir* OpenSSLFiles::dir = nullptr;

TEST_F(OpenSSLFiles, RequestWithExtensions) {
  VEXASNCertificationRequest req;
  roundTrip(file("req.der"), req);
  const VEXASNCertificationRequestInfo& info = req.certificationRequestInfo;
  // Starts at -1 so that the expected 0, which is version 1 of a request, has to come from the
  // getter.
  long v = -1;
  ASSERT_EQ(info.version.get_value(v), OK);
  EXPECT_EQ(v, 0);
  // The subject was given as /O=Org/CN=req; the text form puts the last RDN first.
  EXPECT_EQ(info.subject.getRFC2253String(), "CN=req,O=Org");
  EXPECT_TRUE(info.subjectPKInfo.algorithm.algorithm.is_equal(VEXASNOID::VALUE_EC_ecPublicKey));
  VEXASNObjectID curve;
  // The parameters are kept undecoded, as their type depends on the algorithm. For an EC key they
  // hold the OID of the curve.
  ASSERT_EQ(info.subjectPKInfo.algorithm.parameters.decode_into(curve), OK);
  EXPECT_TRUE(curve.is_equal(VEXASNOID::VALUE_EC_secp384r1));
  // The single attribute is the extension request that -addext produced; extensionsFromAttributes
  // unpacks the subjectAltName from it.
  ASSERT_EQ(info.attributes.inner.get_child_count(), 1u);
  VEXASNx509Extensions exts;
  VEXASNUtility::extensionsFromAttributes(info.attributes.inner, exts);
  ASSERT_EQ(exts.get_child_count(), 1u);
  EXPECT_TRUE(exts.get(0)->extnID.is_equal(VEXASNOID::VALUE_SubjectAlternativeName));
  // The request's children are info, algorithm, signature.
  EXPECT_EQ(req.get_child(0), &req.certificationRequestInfo);
  EXPECT_EQ(req.get_child(2), &req.signature);
  EXPECT_EQ(req.get_child(3), nullptr);
}

TEST_F(OpenSSLFiles, RequestWithoutAttributesKeepsEmptySet) {
  VEXASNCertificationRequest req;
  roundTrip(file("plain_req.der"), req);
  // The attributes field is not optional in a request, so with no attributes an empty set is still
  // written. Dropping it would already fail the round trip.
  EXPECT_EQ(req.certificationRequestInfo.attributes.inner.get_child_count(), 0u);
}

TEST_F(OpenSSLFiles, RequestBuiltIsAcceptedByOpenSSL) {
  VEXASNCertificationRequest orig;
  ASSERT_EQ(decode(file("req.der"), orig), OK);
  // Rebuild the info member by member and re-sign with the request's key.
  VEXASNCertificationRequest req;
  VEXASNCertificationRequestInfo& info = req.certificationRequestInfo;
  ASSERT_EQ(info.version.set_value(0L), OK);
  ASSERT_EQ(info.subject.add_attribute(VEXASNOID::VALUE_CommonName, "built request"), OK);
  // The public key must be that of ee.key, which signs below, or the request would not verify
  // against itself.
  VEXASNUtility::copy(orig.certificationRequestInfo.subjectPKInfo, info.subjectPKInfo);
  FILE* f = fopen(dir->file("ee.key").c_str(), "r");
  ASSERT_NE(f, nullptr);
  EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  fclose(f);
  ASSERT_NE(key, nullptr);
  // The signature covers exactly these bytes. der(req) must later write info the same way, or the
  // signature no longer matches.
  std::vector<uint8_t> tbs = der(info);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t sl = 0;
  ASSERT_EQ(EVP_DigestSignInit(ctx, nullptr, EVP_sha384(), nullptr, key), 1);
  // With a null buffer this only reports the largest possible size. The second call signs and sets
  // sl to the real length, which for ECDSA varies and may be smaller, so sl and not sig.size() is
  // used afterwards.
  ASSERT_EQ(EVP_DigestSign(ctx, nullptr, &sl, tbs.data(), tbs.size()), 1);
  std::vector<uint8_t> sig(sl);
  ASSERT_EQ(EVP_DigestSign(ctx, sig.data(), &sl, tbs.data(), tbs.size()), 1);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  // Has to name the digest used for signing, SHA-384.
  ASSERT_EQ(req.signatureAlgorithm.algorithm.set_value(VEXASNOID::VALUE_ECDSAWithSHA384), OK);
  // A BIT STRING is measured in bits, hence sl * 8: 102 signature bytes are 816 bits.
  ASSERT_EQ(req.signature.set_value(sig.data(), sl * 8), OK);
  std::vector<uint8_t> d = der(req);
  writeFile(dir->file("built_req.der"), d.data(), d.size());
  EXPECT_EQ(run(*dir, "openssl req -inform DER -in built_req.der -noout -verify"), 0);
  // d2i moves the pointer it is given, so a separate p is passed and d stays usable.
  const unsigned char* p = d.data();
  X509_REQ* xr = d2i_X509_REQ(nullptr, &p, static_cast<long>(d.size()));
  ASSERT_NE(xr, nullptr);
  X509_REQ_free(xr);
}

TEST_F(OpenSSLFiles, CrlWithRevokedEntry) {
  VEXASNCertificateList crl;
  roundTrip(file("crl.der"), crl);
  long v = -1;
  ASSERT_EQ(crl.tbsCertList.version.get_value(v), OK);
  // The number 1 stands for version 2, the one that allows CRL extensions.
  EXPECT_EQ(v, 1);
  EXPECT_EQ(crl.tbsCertList.issuer.getRFC2253String(), "CN=Test CA");
  EXPECT_TRUE(crl.tbsCertList.nextUpdate.is_present());
  VEXASNRevokedCertificates revoked;
  // The entries are read through get_revoked into a typed list that belongs to the caller.
  ASSERT_EQ(crl.get_revoked(revoked), OK);
  ASSERT_EQ(revoked.get_child_count(), 1u);
  long serial = 0;
  ASSERT_EQ(revoked.get(0)->userCertificate.get_value(serial), OK);
  EXPECT_EQ(serial, 77);
  EXPECT_EQ(revoked.get(0)->crlEntryExtensions.get_child_count(), 1u);  // reason code
  int64_t thisUpdate, nextUpdate;
  ASSERT_EQ(crl.tbsCertList.thisUpdate.get_value(thisUpdate), OK);
  ASSERT_EQ(crl.tbsCertList.nextUpdate.get_value(nextUpdate), OK);
  // default_crl_days is 7, so the two times lie 604800 seconds apart.
  EXPECT_EQ(nextUpdate - thisUpdate, 7 * 86400);
  // The authority key identifier from ca.cnf and the CRL number.
  EXPECT_EQ(crl.tbsCertList.crlExtensions.inner.get_child_count(), 2u);
}

TEST_F(OpenSSLFiles, CrlWithoutRevokedEntries) {
  VEXASNCertificateList crl;
  roundTrip(file("empty.crl.der"), crl);
  // With nothing revoked the list is left out altogether instead of being written as an empty
  // SEQUENCE.
  EXPECT_FALSE(crl.tbsCertList.revokedCertificates.is_present());
  EXPECT_TRUE(crl.tbsCertList.crlExtensions.is_present());
  VEXASNRevokedCertificates revoked;
  // An absent list is not an error: the call succeeds and gives no entries.
  ASSERT_EQ(crl.get_revoked(revoked), OK);
  EXPECT_EQ(revoked.get_child_count(), 0u);
}

TEST_F(OpenSSLFiles, PrivateKeyInfo) {
  // One EC key and one RSA key, as the parameters and the private key contents differ between the
  // two.
  for (const char* name : {"ee.p8", "ca.p8"}) {
    VEXASNPrivateKeyInfo pki;
    roundTrip(file(name), pki);
    // The secure mark must be on both the whole structure and the member that holds the key
    // itself.
    EXPECT_TRUE(pki.is_secure());
    EXPECT_TRUE(pki.privateKey.is_secure());
    EXPECT_FALSE(pki.attributes.is_present());
    const uint8_t* kp;
    size_t kl;
    ASSERT_EQ(pki.privateKey.get_value(kp, kl), OK);
    // A loose lower limit that shows real key material was read: a P-384 private value alone takes
    // 48 bytes.
    EXPECT_GT(kl, 30u);
    // OpenSSL reads the re-encoded key.
    std::vector<uint8_t> d = der(pki);
    const unsigned char* p = d.data();
    PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(d.size()));
    ASSERT_NE(p8, nullptr) << name;
    // Goes further than the parse above, which reads only the wrapper: this one also has to
    // understand the key inside the OCTET STRING.
    EVP_PKEY* k = EVP_PKCS82PKEY(p8);
    EXPECT_NE(k, nullptr);
    EVP_PKEY_free(k);
    PKCS8_PRIV_KEY_INFO_free(p8);
  }
  VEXASNPrivateKeyInfo rsa;
  ASSERT_EQ(decode(file("ca.p8"), rsa), OK);
  EXPECT_TRUE(rsa.privateKeyAlgorithm.algorithm.is_equal(VEXASNOID::VALUE_RSAEncryption));
}

TEST_F(OpenSSLFiles, PrivateKeyInfoWithAttributesKeepsThem) {
  VEXASNPrivateKeyInfo pki;
  ASSERT_EQ(decode(file("ee.p8"), pki), OK);
  // The key was decoded first and is changed now. der must write the new state; if it returned the
  // received bytes, the attribute would be missing from back.
  VEXASNAttribute* a = pki.attributes.inner.add_child();
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->type.set_value(VEXASNOID::VALUE_PKCS9_FriendlyName), OK);
  VEXASNBuffer setDer;
  VEXASNSetOf<VEXASNBMPString> vals;
  // A BMPString takes two octets per character, so these six characters become twelve.
  vals.add_child()->set_value_UTF8(std::string("my key"));
  ASSERT_EQ(VEXASNUtility::encode(vals, setDer), OK);
  // values takes the finished DER of the whole SET, tag and length included, which is why vals is
  // encoded separately first.
  ASSERT_EQ(a->values.set_value(setDer.data(), setDer.length()), OK);
  std::vector<uint8_t> d = der(pki);
  VEXASNPrivateKeyInfo back;
  ASSERT_EQ(decode(d, back), OK);
  EXPECT_TRUE(back.attributes.is_present());
  ASSERT_EQ(back.attributes.inner.get_child_count(), 1u);
  EXPECT_TRUE(back.attributes.inner.get(0)->type.is_equal(VEXASNOID::VALUE_PKCS9_FriendlyName));
  const unsigned char* p = d.data();
  PKCS8_PRIV_KEY_INFO* p8 = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(d.size()));
  ASSERT_NE(p8, nullptr);
  PKCS8_PRIV_KEY_INFO_free(p8);
}

TEST_F(OpenSSLFiles, EncryptedPrivateKeyInfo) {
  VEXASNEncryptedPrivateKeyInfo epki;
  // Only the wrapper is decoded. The password is not needed, and the encrypted data stays as it
  // is.
  roundTrip(file("ee.ep8"), epki);
  EXPECT_TRUE(epki.encryptionAlgorithm.algorithm.is_equal(VEXASNOID::VALUE_PBES2));
}

TEST_F(OpenSSLFiles, PKCS7CertificateChain) {
  VEXASNPKCS7 p7;
  roundTrip(file("chain.p7b"), p7);
  ASSERT_TRUE(p7.contentType.is_equal(VEXASNOID::VALUE_PKCS7_SignedData));
  const VEXASNSignedData& sd = p7.content.inner.signedData;
  // The alternative is chosen from contentType during decoding, and signedData may be read because
  // this one is selected.
  EXPECT_EQ(p7.content.inner.selected(), VEXASNPKCS7Content::SIGNED_DATA);
  long v = -1;
  ASSERT_EQ(sd.version.get_value(v), OK);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(sd.certificates.get_child_count(), 2u);
  VEXASNx509Certificate ee, ca;
  ASSERT_EQ(decode(file("ee.der"), ee), OK);
  ASSERT_EQ(decode(file("ca.der"), ca), OK);
  // Received (chain) order is kept.
  EXPECT_EQ(sd.certificates.get(0)->compare(ee), 0);
  EXPECT_EQ(sd.certificates.get(1)->compare(ca), 0);
  EXPECT_FALSE(sd.crls.is_present());
}

TEST_F(OpenSSLFiles, PKCS7WithCrlAndSignedMessage) {
  VEXASNPKCS7 crlOnly;
  // Made by crl2pkcs7 without certificates, so the message carries just the CRL.
  roundTrip(file("crl.p7b"), crlOnly);
  EXPECT_EQ(crlOnly.content.inner.signedData.crls.get_child_count(), 1u);
  VEXASNPKCS7 signedMsg;
  roundTrip(file("signed.p7"), signedMsg);
  const VEXASNSignedData& sd = signedMsg.content.inner.signedData;
  ASSERT_EQ(sd.signerInfos.get_child_count(), 1u);
  // openssl smime signs attributes along with the content unless told not to, so they must be
  // found here.
  EXPECT_TRUE(sd.signerInfos.get(0)->authenticatedAttributes.is_present());
  EXPECT_EQ(sd.contentInfo.content.inner.selected(), 0);
  const uint8_t* dp;
  size_t dl;
  ASSERT_EQ(sd.contentInfo.content.inner.data.get_value(dp, dl), OK);
  // Only the first five characters are compared, since openssl smime turns the line end of msg.txt
  // into CR LF before signing.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(dp), dl).substr(0, 5), "hello");
}

TEST_F(OpenSSLFiles, PKCS7ContentNotMatchingItsTypeIsAnError) {
  // contentType signedData, content an OCTET STRING.
  std::vector<uint8_t> bad = {0x30, 0x12, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d,
                              0x01, 0x07, 0x02, 0xa0, 0x05, 0x04, 0x03, 'a', 'b', 'c'};
  VEXASNPKCS7 p7;
  // The OCTET STRING is valid in itself; the error is that signedData calls for a SEQUENCE.
  EXPECT_EQ(decode(bad, p7), CONTENT_TYPE_MISMATCH);
  // contentType data with the same content is fine.
  bad[12] = 0x01;
  VEXASNPKCS7 data;
  ASSERT_EQ(decode(bad, data), OK);
  EXPECT_EQ(data.content.inner.selected(), VEXASNPKCS7Content::DATA);
  // An unknown type keeps its content as raw bytes.
  bad[12] = 0x09;
  VEXASNPKCS7 other;
  ASSERT_EQ(decode(bad, other), OK);
  EXPECT_EQ(other.content.inner.selected(), VEXASNPKCS7Content::OTHER);
  EXPECT_EQ(der(other), bad);
  // Encoding refuses a selected alternative that contradicts the type.
  VEXASNPKCS7 built;
  ASSERT_EQ(built.contentType.set_value(VEXASNOID::VALUE_PKCS7_SignedData), OK);
  ASSERT_EQ(built.content.inner.data.set_value("x", 1), OK);
  // Both parts are valid alone, but data is selected under the signedData type. Encoding must
  // report the conflict, as decoding would otherwise refuse our own output.
  ASSERT_EQ(built.content.inner.select(VEXASNPKCS7Content::DATA), OK);
  VEXASNBuffer out;
  EXPECT_EQ(VEXASNUtility::encode(built, out), CONTENT_TYPE_MISMATCH);
}

TEST_F(OpenSSLFiles, PKCS7BuiltIsReadByOpenSSL) {
  VEXASNSignedDataContentInfo ci;
  VEXASNSignedData& sd = ci.content.inner;
  ASSERT_EQ(sd.version.set_value(1L), OK);
  ASSERT_EQ(sd.contentInfo.contentType.set_value(VEXASNOID::VALUE_PKCS7_Data), OK);
  for (const char* n : {"ca.der", "ee.der"})
    ASSERT_EQ(decode(file(n), *sd.certificates.add_child()), OK);
  // No signer is added, yet PKCS#7 requires the signerInfos field. This call lets the empty set
  // count as a value, so it is written.
  sd.signerInfos.set_value_valid();
  std::vector<uint8_t> d = der(ci);
  const unsigned char* p = d.data();
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(d.size()));
  ASSERT_NE(p7, nullptr);
  // Read through OpenSSL's own structure, so the two certificates are counted independently of our
  // decoder.
  EXPECT_EQ(sk_X509_num(p7->d.sign->cert), 2);
  PKCS7_free(p7);
  VEXASNPKCS7 back;
  ASSERT_EQ(decode(d, back), OK);
  // Our output is also read back through the general PKCS7 type, which has to find signedData from
  // the content type.
  EXPECT_EQ(back.content.inner.signedData.certificates.get_child_count(), 2u);
  writeFile(dir->file("built.p7b"), d.data(), d.size());
  EXPECT_EQ(run(*dir, "openssl pkcs7 -inform DER -in built.p7b -print_certs -noout"), 0);
}

TEST_F(OpenSSLFiles, SignedPublicKeyAndChallenge) {
  VEXASNSignedPublicKeyAndChallenge spkac;
  roundTrip(file("spkac.der"), spkac);
  EXPECT_EQ(spkac.publicKeyAndChallenge.challenge.to_string(), "chal");
  EXPECT_TRUE(spkac.publicKeyAndChallenge.spki.algorithm.algorithm.is_equal(
      VEXASNOID::VALUE_EC_ecPublicKey));
}

// Uses no fixture, as it needs no files. A new object holds the default of each field, and DER
// leaves defaults out, so it encodes as an empty SEQUENCE.
TEST(PSSParams, FreshObjectHoldsDefaultsAndEncodesEmpty) {
  VEXASNRSASSAPssParms pss;
  EXPECT_EQ(der(pss), (std::vector<uint8_t>{0x30, 0x00}));
  long salt = 0, trailer = 0;
  ASSERT_EQ(pss.saltLength.inner.get_value(salt), OK);
  ASSERT_EQ(pss.trailerField.inner.get_value(trailer), OK);
  EXPECT_EQ(salt, 20);
  EXPECT_EQ(trailer, 1);
  EXPECT_TRUE(pss.hashAlgorithm.inner.algorithm.is_equal(VEXASNOID::VALUE_SHA1DigestAlgorithm));
  ASSERT_EQ(pss.saltLength.inner.set_value(32L), OK);
  std::vector<uint8_t> d = der(pss);
  // Only the changed field appears: a2 is tag [2] with 3 bytes, holding INTEGER 0x20, which is 32.
  EXPECT_EQ(d, (std::vector<uint8_t>{0x30, 0x05, 0xa2, 0x03, 0x02, 0x01, 0x20}));
  VEXASNRSASSAPssParms back;
  ASSERT_EQ(decode(d, back), OK);
  ASSERT_EQ(back.saltLength.inner.get_value(salt), OK);
  EXPECT_EQ(salt, 32);
  // The trailer was not in the bytes, so decoding must supply its default of 1.
  ASSERT_EQ(back.trailerField.inner.get_value(trailer), OK);
  EXPECT_EQ(trailer, 1);
}

}  // namespace
