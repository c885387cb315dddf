// PKCS#12 files move between this engine and the openssl command in both
// directions.
#include <gtest/gtest.h>

#include <algorithm>

#include "errorof.h"
#include "pkcs12_testutil.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexp12codec.h"
#include "vexp12crypto.h"
#include "vexp12datastoreimpl.h"
#include "vexp12image.h"

using namespace p12test;

namespace {

using vexkmtest::errorOf;

// Each test runs twice: with the parameter false the openssl command picks its default algorithms,
// with true it is given -legacy.
class Pkcs12OpensslMadeFiles : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    leafKey = makeKey();
    caKey1 = makeKey();
    caKey2 = makeKey();
    leaf = makeCert(leafKey.get(), "leaf", 10);
    ca1 = makeCert(caKey1.get(), "ca one", 11);
    ca2 = makeCert(caKey2.get(), "ca two", 12);
    writePem(dir.file("key.pem"), leafKey.get());
    writePem(dir.file("leaf.pem"), {&leaf});
    // ca1 twice: the file gets two byte-identical certificate bags.
    writePem(dir.file("chain.pem"), {&ca1, &ca2, &ca1});
  }

  // A failed command is reported but the path is still returned, since an ASSERT macro cannot be
  // used in a function that returns a value. Calls share one output path, so a second call in the
  // same test would replace the first file.
  std::string exportP12(std::vector<std::string> extra) {
    std::string out = dir.file("made.p12");
    std::vector<std::string> args = {"openssl", "pkcs12", "-export", "-in", dir.file("leaf.pem"),
                                     "-inkey", dir.file("key.pem"), "-passout", "pass:s3cret!",
                                     "-out", out};
    if (GetParam()) args.push_back("-legacy");
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.output;
    return out;
  }

  TempDir dir;
  Pkey leafKey, caKey1, caKey2;
  VEXBuffer leaf, ca1, ca2;
};

TEST_P(Pkcs12OpensslMadeFiles, KeyCertificateAndChainOpenWithNames) {
  // Four certificates are expected: the leaf and the three in chain.pem. The openssl command hands
  // out -caname values in order, so the third chain certificate, the repeat of ca1, gets no name.
  std::string file = exportP12({"-name", "server key", "-certfile", dir.file("chain.pem"),
                                "-caname", "first ca", "-caname", "second ca"});
  VEXP12DataStoreImpl store(file, pw("s3cret!"), true, false);
  const VEXP12Contents& c = store.contents();
  ASSERT_EQ(c.certificates.size(), 4u);
  ASSERT_EQ(c.shroudedKeys.size(), 1u);
  EXPECT_TRUE(c.keys.empty());
  EXPECT_TRUE(c.requests.empty());
  EXPECT_EQ(store.getProtectionScheme(), VEXP12Scheme::STANDARD);

  const VEXP12CertBag* mine = store.image().findCertificate("server key");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(str(mine->certificate), str(leaf));
  ASSERT_TRUE(mine->attributes.localKeyId.has_value());
  // The openssl command uses the SHA-1 of the certificate as the local key identifier.
  // localKeyIdFor has to give the same value, so that files from either side pair keys with
  // certificates alike.
  EXPECT_EQ(str(*mine->attributes.localKeyId), str(vexp12::localKeyIdFor(leaf)));

  // The chain in file order, the duplicate kept as a bag of its own.
  std::vector<std::string> chain;
  // Only the leaf has its key in the file, so a missing local key identifier marks the chain
  // certificates.
  for (const VEXP12CertBag& b : c.certificates)
    if (!b.attributes.localKeyId) chain.push_back(str(b.certificate));
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(std::count(chain.begin(), chain.end(), str(ca1)), 2);
  EXPECT_EQ(std::count(chain.begin(), chain.end(), str(ca2)), 1);
  EXPECT_NE(store.image().findCertificate("first ca"), nullptr);
  EXPECT_NE(store.image().findCertificate("second ca"), nullptr);

  const VEXP12ShroudedKeyBag& key = c.shroudedKeys[0];
  EXPECT_TRUE(key.attributes.hasName("server key"));
  EXPECT_EQ(str(*key.attributes.localKeyId), str(*mine->attributes.localKeyId));
  // Opening must leave the key as the file had it: the old algorithm is still there and is not
  // replaced on the way in.
  if (GetParam()) {
    EXPECT_FALSE(vexp12::isApprovedEncryption(key.encryptedPrivateKeyInfo));
  }
  VEXBuffer plain = store.decryptKey(key);
  EXPECT_TRUE(plain.isSensitive());
  EXPECT_EQ(publicKeyOfPkcs8(plain), publicKeyOfCert(leaf));
}

TEST_P(Pkcs12OpensslMadeFiles, SingleCertificateWithoutName) {
  std::string file = exportP12({});
  VEXP12DataStoreImpl store(file, pw("s3cret!"), true, false);
  ASSERT_EQ(store.contents().certificates.size(), 1u);
  EXPECT_FALSE(store.contents().certificates[0].attributes.friendlyName.has_value());
  EXPECT_EQ(store.contents().shroudedKeys.size(), 1u);
}

TEST_P(Pkcs12OpensslMadeFiles, WrongPasswordGivesInvalidPassword) {
  std::string file = exportP12({"-name", "k"});
  EXPECT_EQ(errorOf([&] { VEXP12DataStoreImpl s(file, pw("wrong"), true, false); }),
            VEXErr::DB_INVALID_PASSWORD);
  // An empty password is checked like any other and is not a request to skip the check.
  EXPECT_EQ(errorOf([&] { VEXP12DataStoreImpl s(file, pw(""), true, false); }),
            VEXErr::DB_INVALID_PASSWORD);
}

TEST_P(Pkcs12OpensslMadeFiles, WithoutMacTheKeysCheckThePassword) {
  // Without a MAC nothing at open time proves the password when the
  // certificates are not encrypted: the wrong one shows when a key is opened.
  std::string file = exportP12({"-nomac", "-name", "k"});
  VEXP12DataStoreImpl store(file, pw("s3cret!"), true, false);
  ASSERT_EQ(store.contents().certificates.size(), 1u);
  EXPECT_EQ(publicKeyOfPkcs8(store.decryptKey(store.contents().shroudedKeys.at(0))),
            publicKeyOfCert(leaf));
  // Starts at 0, so the test fails if neither the constructor nor decryptKey objects. Which of
  // them does depends on whether the certificates are encrypted, and both must give the same code.
  long code = 0;
  try {
    VEXP12DataStoreImpl wrong(file, pw("wrong"), true, false);
    code = errorOf([&] { wrong.decryptKey(wrong.contents().shroudedKeys.at(0)); });
  } catch (const VEXException& e) {
    code = e.getError();  // an encrypted certificate safe refuses at once
  }
  EXPECT_EQ(code, VEXErr::DB_INVALID_PASSWORD);
}

TEST_P(Pkcs12OpensslMadeFiles, PlainKeyBagIsReadAndWrittenBackShrouded) {
  // With both algorithms set to NONE the key lands in a plain key bag, while the file still
  // carries a MAC made with the password.
  std::string file = exportP12({"-keypbe", "NONE", "-certpbe", "NONE", "-name", "plain"});
  {
    // The inner scope ends this store before the file is opened again, so the second store can
    // only show what was written.
    VEXP12DataStoreImpl store(file, pw("s3cret!"), false, false);
    ASSERT_EQ(store.contents().keys.size(), 1u);
    EXPECT_TRUE(store.contents().keys[0].privateKeyInfo.isSensitive());
    EXPECT_EQ(publicKeyOfPkcs8(store.contents().keys[0].privateKeyInfo), publicKeyOfCert(leaf));
    // No save is called, so the rename itself has to reach the file. It also moves the key from
    // the plain list to the shrouded one, leaving no clear-text bag in the contents.
    store.rename("plain", "renamed");
    EXPECT_TRUE(store.contents().keys.empty());
    ASSERT_EQ(store.contents().shroudedKeys.size(), 1u);
  }
  VEXP12DataStoreImpl again(file, pw("s3cret!"), true, false);
  EXPECT_TRUE(again.contents().keys.empty());
  ASSERT_NE(again.image().findShroudedKey("renamed"), nullptr);
  EXPECT_TRUE(vexp12::isApprovedEncryption(again.contents().shroudedKeys[0].encryptedPrivateKeyInfo));
}

// The lambda turns the parameter into the suffix of the test name, so a failure shows which set of
// algorithms it belongs to.
INSTANTIATE_TEST_SUITE_P(Algorithms, Pkcs12OpensslMadeFiles, ::testing::Values(false, true),
                         [](const auto& i) { return i.param ? "legacy" : "current"; });

class Pkcs12WrittenHere : public ::testing::Test {
 protected:
  // caKey already holds a key from its member initialiser and can be used here; key is empty until
  // the first statement runs.
  void SetUp() override {
    key = makeKey();
    cert = makeCert(key.get(), "written here");
    ca = makeCert(caKey.get(), "some ca", 2);
  }

  // A file with a key and its certificate, a CA certificate and a stored
  // request, written by the engine.
  std::string writeStore(bool fips) {
    std::string file = dir.file(fips ? "fips.p12" : "plain.p12");
    // Nothing is saved explicitly: the file has to be complete once store goes out of scope at the
    // return, because callers hand the path straight to openssl or to a second store.
    VEXP12DataStoreImpl store(file, pw("pa55word"), false, true, fips);
    VEXP12BagAttributes a;
    // The name goes outside ASCII to exercise the conversion to and from the BMPString that the
    // format uses.
    a.friendlyName = "my key ü";
    // The certificate and the key get the same attributes, so name and identifier both pair them.
    a.localKeyId = vexp12::localKeyIdFor(cert);
    store.addCertificate(cert, a);
    store.addPrivateKey(pkcs8Of(key.get()), a);
    VEXP12BagAttributes caName;
    caName.friendlyName = "some ca";
    store.addCertificate(ca, caName);
    Pkey reqKey = makeKey();
    VEXP12BagAttributes reqName;
    reqName.friendlyName = "pending";
    // The request's key arrives under a different password, which is passed along so that the
    // store can open it and encrypt it again under its own.
    VEXBuffer keyPassword = pw("other");
    store.addRequest(makeRequest(reqKey.get(), "pending"), epkiOf(reqKey.get(), "other"),
                     &keyPassword, reqName);
    return file;
  }

  RunResult info(const std::string& file, std::vector<std::string> extra) {
    std::vector<std::string> args = {"openssl", "pkcs12", "-in", file, "-passin", "pass:pa55word"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(args);
  }

  TempDir dir;
  Pkey key, caKey = makeKey();
  VEXBuffer cert, ca;
};

TEST_F(Pkcs12WrittenHere, OpensslReadsCertificatesAndNames) {
  std::string file = writeStore(false);
  RunResult r = info(file, {"-info", "-nokeys"});
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<std::string> certs = certsInPem(r.output);
  // The request is not a certificate, so only the two that were added may appear.
  ASSERT_EQ(certs.size(), 2u);
  EXPECT_NE(std::find(certs.begin(), certs.end(), str(cert)), certs.end());
  EXPECT_NE(std::find(certs.begin(), certs.end(), str(ca)), certs.end());
  // openssl 3.0 prints BMPString names one byte per character (Latin-1),
  // later versions as UTF-8.
  EXPECT_TRUE(r.output.find("friendlyName: my key \xFC") != std::string::npos ||
              r.output.find("friendlyName: my key ü") != std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("friendlyName: some ca"), std::string::npos);
  EXPECT_NE(r.output.find("MAC: sha256"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("PBES2, PBKDF2, AES-256-CBC"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("hmacWithSHA256"), std::string::npos);
  // The stored request travels as a secret bag of our own type.
  EXPECT_NE(r.output.find("Secret bag"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(vexp12::kRequestSecretTypeOid), std::string::npos) << r.output;
}

TEST_F(Pkcs12WrittenHere, OpensslReadsTheKeyAndItMatchesTheCertificate) {
  std::string file = writeStore(false);
  // The -nodes option prints the keys unencrypted, which the public-key comparison needs.
  RunResult r = info(file, {"-nocerts", "-nodes"});
  ASSERT_EQ(r.status, 0) << r.output;
  // Two keys: the certificate's and the request's; the first is ours.
  std::string pub = publicKeyOfPemKey(r.output);
  EXPECT_EQ(pub, publicKeyOf(key.get()));
  EXPECT_EQ(pub, publicKeyOfCert(cert));
}

// The -info report without its PEM blocks: base64 text of random keys could
// hold any short algorithm name by chance.
std::string withoutPem(const std::string& text) {
  // The BEGIN test comes before the append and the END test after it, so both marker lines are
  // dropped along with what lies between them. A line "a", a PEM block and a line "b" give just
  // "a" and "b", each with a newline.
  std::string out;
  bool inPem = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline ends where the text ends; pos then becomes text.size() + 1 and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (line.rfind("-----BEGIN", 0) == 0) inPem = true;
    if (!inPem) out += line + "\n";
    if (line.rfind("-----END", 0) == 0) inPem = false;
    pos = end + 1;
  }
  return out;
}

TEST_F(Pkcs12WrittenHere, FipsFileUsesApprovedAlgorithmsOnly) {
  std::string file = writeStore(true);
  // The -nomacver option keeps openssl from checking the MAC, as not every openssl can verify
  // PBMAC1. The engine still checks it when the file is reopened below.
  RunResult r = info(file, {"-info", "-nokeys", "-nomacver"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("PBMAC1"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("PBES2, PBKDF2, AES-256-CBC"), std::string::npos) << r.output;
  const std::string report = withoutPem(r.output);
  // The search is case-sensitive, so both spellings of SHA-1 are listed.
  for (const char* weak : {"sha1", "SHA1", "3DES", "RC2", "DES-EDE", "pbeWithSHA1"})
    EXPECT_EQ(report.find(weak), std::string::npos) << weak << "\n" << r.output;
  // A second run lets the keys out, since -nokeys held back the one needed for the comparison
  // below.
  RunResult keys = info(file, {"-info", "-nocerts", "-nodes", "-nomacver"});
  ASSERT_EQ(keys.status, 0) << keys.output;
  EXPECT_EQ(publicKeyOfPemKey(keys.output), publicKeyOf(key.get()));
  const std::string keyReport = withoutPem(keys.output);
  for (const char* weak : {"sha1", "SHA1", "3DES", "RC2"})
    EXPECT_EQ(keyReport.find(weak), std::string::npos) << weak << "\n" << keys.output;

  VEXP12DataStoreImpl back(file, pw("pa55word"), true, false);
  EXPECT_EQ(back.getProtectionScheme(), VEXP12Scheme::FIPS);
  EXPECT_EQ(back.contents().certificates.size(), 2u);
  // Only the last character differs, so a check that looked at just the start of the password
  // would let it through.
  EXPECT_EQ(errorOf([&] { VEXP12DataStoreImpl s(file, pw("pa55wore"), true, false); }),
            VEXErr::DB_INVALID_PASSWORD);
}

TEST_F(Pkcs12WrittenHere, ReadsBackItsOwnFile) {
  std::string file = writeStore(false);
  VEXP12DataStoreImpl back(file, pw("pa55word"), true, false);
  const VEXP12Contents& c = back.contents();
  ASSERT_EQ(c.certificates.size(), 2u);
  // One key belongs to the certificate and the other to the request. They sit in the same list and
  // are told apart by name or identifier.
  ASSERT_EQ(c.shroudedKeys.size(), 2u);
  ASSERT_EQ(c.requests.size(), 1u);
  const VEXP12RequestBag& req = c.requests[0];
  EXPECT_TRUE(req.attributes.hasName("pending"));
  // The request's key is found by the request's local key identifier and is
  // now under the store's password.
  const VEXP12ShroudedKeyBag* reqKey = back.image().findShroudedKeyById(*req.attributes.localKeyId);
  ASSERT_NE(reqKey, nullptr);
  EXPECT_TRUE(reqKey->attributes.hasName("pending"));
  EXPECT_FALSE(back.decryptKey(*reqKey).empty());
  const VEXP12ShroudedKeyBag* k = back.image().findShroudedKey("my key ü");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(publicKeyOfPkcs8(back.decryptKey(*k)), publicKeyOfCert(cert));
}

}  // namespace
