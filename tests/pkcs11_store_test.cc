// The token store over a real SoftHSM2 token: listing, pairing, look-up,
// insertion, removal, read-only refusal and signing with keys that stay on
// the token (verified with openssl).
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "errorof.h"
#include "p11testenv.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexpkcs11.h"
#include "vexslotdatastore.h"

using p11test::pinOf;

namespace {

using vexkmtest::errorOf;

// The length comes from the string object, so zero bytes inside DER data are kept; a literal such
// as "\x09" gives a one-byte buffer.
VEXBuffer bytes(const std::string& s) { return VEXBuffer(s.data(), s.size()); }

// Built before any module is loaded and torn down after the exit handlers,
// like the library's registry of open databases.
struct ExitHolder {
  // Members are destroyed in reverse order of declaration: first the store, then the slot, then
  // the manager it was found through. Keep this order when adding a member.
  std::unique_ptr<VEXPKCS11Manager> manager;
  std::unique_ptr<VEXSlotManager> slot;
  std::unique_ptr<VEXSlotDataStore> store;
};
// Stays empty in the test process itself. The forked child of the process-exit test fills it, so
// that its destructor runs with a store still open.
ExitHolder g_exitHolder;

// The token is made once per suite and shared by the tests, while the module connection is new for
// each test. Several tests count exactly two certificates and two private keys, so a test that
// adds objects has to delete them again. Googletest runs the suite set-up separately for the
// derived Pkcs11StoreSign, which therefore gets a token of its own.
class Pkcs11Store : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hsm = new p11test::SoftHsm();
    hsm->initToken("alpha", "5678");
    hsm->makeKey("rsa1", "rsa");
    hsm->makeKey("ec1", "ec");
    // This key is not imported, so its certificate can serve as one that the token does not hold
    // yet.
    hsm->makeKey("extra", "rsa");
    // Key and certificate get the same id but different labels, so a pairing made by label instead
    // of by id would fail the tests. The id text is hexadecimal: "01" becomes the single byte
    // 0x01.
    hsm->importKey("rsa1", "alpha", "rsakey", "01", "5678");
    hsm->writeCert("rsa1", "alpha", "rsacert", "01", "5678");
    hsm->importKey("ec1", "alpha", "eckey", "02", "5678");
    hsm->writeCert("ec1", "alpha", "eccert", "02", "5678");
  }
  static void TearDownTestSuite() {
    delete hsm;
    hsm = nullptr;
  }

  void SetUp() override {
    manager.reset(VEXPKCS11Manager::connectPKCS11(p11test::softhsmModule()));
    std::vector<unsigned long> slots;
    manager->getSlotList(slots);
    // The slot is found by its token label because the test does not choose the slot number.
    // Managers of slots that do not match are released at the end of their round.
    for (unsigned long id : slots) {
      std::unique_ptr<VEXSlotManager> s(manager->getSlotManager(id, 1));
      if (s && s->isTokenPresent() && s->getTokenLabel() == "alpha") slot = std::move(s);
    }
    // A fatal failure in SetUp keeps googletest from running the test body, so open() can
    // dereference the slot without a check.
    ASSERT_NE(nullptr, slot);
  }

  // Each call logs in through a new store, so one test can hold several at once. The PIN buffer
  // ends with this function, so the pointer to it is good only while the constructor runs.
  std::unique_ptr<VEXSlotDataStore> open(bool readOnly = false) {
    VEXBuffer pin = pinOf("5678");
    return std::make_unique<VEXSlotDataStore>(&pin, *slot, readOnly);
  }

  static p11test::SoftHsm* hsm;
  std::unique_ptr<VEXPKCS11Manager> manager;
  std::unique_ptr<VEXSlotManager> slot;
};
p11test::SoftHsm* Pkcs11Store::hsm = nullptr;

TEST_F(Pkcs11Store, WrongPinIsRefused) {
  VEXBuffer pin = pinOf("0000");
  // The login is part of construction, so a wrong PIN comes out as an exception from the
  // constructor and no store object exists afterwards.
  EXPECT_EQ(VEXErr::PKCS11_PIN_INCORRECT, errorOf([&] { VEXSlotDataStore s(&pin, *slot); }));
}

TEST_F(Pkcs11Store, ListsCertificatesAndKeysAndPairsThemById) {
  auto store = open();
  EXPECT_STREQ("VEXSlotDataStore", store->getInstanceName());
  EXPECT_TRUE(store->isKindOf("VEXSlotDataStore"));
  EXPECT_EQ("alpha", store->getTokenLabel());

  auto certs = store->listCertificates();
  ASSERT_EQ(2u, certs.size());
  // The order in which the token lists its objects is not assumed, so the certificate is searched
  // by label.
  auto rsaCert = std::find_if(certs.begin(), certs.end(),
                              [](const VEXTokenCertificate& c) { return c.label == "rsacert"; });
  ASSERT_NE(certs.end(), rsaCert);
  EXPECT_EQ(hsm->certDer("rsa1"), std::string(rsaCert->der.view()));
  // The length is given explicitly to compare exactly one byte, the binary form of the id "01".
  EXPECT_EQ(std::string("\x01", 1), std::string(rsaCert->id.view()));

  auto keys = store->listPrivateKeys();
  ASSERT_EQ(2u, keys.size());
  for (const VEXTokenPrivateKey& k : keys) {
    EXPECT_TRUE(k.canSign);
    EXPECT_EQ(k.label == "rsakey" ? CKK_RSA : CKK_EC, k.keyType);
  }

  auto pairs = store->listKeyPairs();
  ASSERT_EQ(2u, pairs.size());
  for (const VEXTokenKeyPair& p : pairs) {
    // Fatal on purpose: the next lines dereference the optional certificate.
    ASSERT_TRUE(p.certificate.has_value()) << p.key.label.str();
    EXPECT_EQ(p.key.id, p.certificate->id);
    EXPECT_EQ(p.key.label == "rsakey" ? "rsacert" : "eccert", p.certificate->label.str());
  }

  // Two certificates and two keys, each with a label of its own, give four entries.
  auto labels = store->listLabels();
  EXPECT_EQ(4u, labels.size());
}

TEST_F(Pkcs11Store, WithoutLoginOnlyPublicObjectsAreSeen) {
  // A null PIN opens the store without a login. PKCS#11 hides private objects from such a session,
  // so the certificates are listed and the private keys are not.
  VEXSlotDataStore store(nullptr, *slot);
  EXPECT_FALSE(store.isLoggedIn());
  EXPECT_EQ(2u, store.listCertificates().size());
  EXPECT_TRUE(store.listPrivateKeys().empty());
  // Logging in on the same store is enough; the keys appear without reopening it.
  store.loginWithPassword(pinOf("5678"));
  EXPECT_EQ(2u, store.listPrivateKeys().size());
}

TEST_F(Pkcs11Store, FindByLabelAndById) {
  auto store = open();
  auto c = store->findCertificateByLabel("eccert");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(hsm->certDer("ec1"), std::string(c->der.view()));
  // "eckey" does exist on the token, but as a key: the look-up by label is limited to the kind of
  // object asked for.
  EXPECT_FALSE(store->findCertificateByLabel("eckey").has_value());
  EXPECT_FALSE(store->findCertificateByLabel("nothing").has_value());
  auto k = store->findPrivateKeyByLabel("rsakey");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(CKK_RSA, k->keyType);
  // Goes from the key to its certificate through the shared id, as the labels "rsakey" and
  // "rsacert" differ.
  auto byId = store->findCertificateById(k->id);
  ASSERT_TRUE(byId.has_value());
  EXPECT_EQ("rsacert", byId->label);
  // An empty id finds nothing, although the token holds two keys; it does not act as a wildcard.
  EXPECT_FALSE(store->findPrivateKeyById(VEXBuffer()).has_value());
}

TEST_F(Pkcs11Store, InsertAndDeleteCertificates) {
  auto store = open();
  VEXBuffer der = bytes(hsm->certDer("extra"));
  // The id 0x09 is used by no object of the suite set-up, which takes 01 and 02.
  unsigned long h = store->insertCertificate("extracert", bytes("\x09"), der);
  // Zero is the invalid object handle in PKCS#11, so a real object has another value.
  EXPECT_NE(0u, h);
  auto c = store->findCertificateByLabel("extracert");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(der, c->der);

  // Seen by a second store on the same token, and by its own subject data.
  {
    auto other = open();
    EXPECT_TRUE(other->findCertificateByLabel("extracert").has_value());
  }
  // The label alone decides here: the call is refused although its id differs from that of the
  // stored certificate.
  EXPECT_EQ(VEXErr::PKCS11_DUPLICATE_LABEL,
            errorOf([&] { store->insertCertificate("extracert", VEXBuffer(), der); }));
  EXPECT_EQ(VEXErr::INVALID_ARGUMENT,
            errorOf([&] { store->insertCertificate("junk", VEXBuffer(), bytes("not DER")); }));
  // A complete certificate followed by one extra zero byte. It is refused only if the check
  // demands that the DER structure ends where the buffer ends, not merely that it starts well.
  VEXBuffer trailing = der;
  trailing.append(uint8_t{0});
  EXPECT_EQ(VEXErr::INVALID_ARGUMENT,
            errorOf([&] { store->insertCertificate("junk", VEXBuffer(), trailing); }));
  EXPECT_EQ(VEXErr::INVALID_ARGUMENT, errorOf([&] { store->insertCertificate("", VEXBuffer(), der); }));

  // The result is the number of objects removed. A label that is no longer there gives 0 and not
  // an error.
  EXPECT_EQ(1u, store->deleteByLabel("extracert"));
  EXPECT_FALSE(store->findCertificateByLabel("extracert").has_value());
  EXPECT_EQ(0u, store->deleteByLabel("extracert"));

  // Removal by handle, this time for a certificate inserted with an empty id. It also brings the
  // token back to the two certificates that other tests count.
  h = store->insertCertificate("again", VEXBuffer(), der);
  store->deleteObject(h);
  EXPECT_FALSE(store->findCertificateByLabel("again").has_value());
  EXPECT_EQ(2u, store->listCertificates().size());
}

TEST_F(Pkcs11Store, ReadOnlyStoreRefusesEveryWrite) {
  auto store = open(true);
  EXPECT_TRUE(store->isReadOnly());
  VEXBuffer der = bytes(hsm->certDer("extra"));
  // Reading is allowed in this mode, so a valid handle can be fetched for the delete attempt
  // below.
  auto rsaCert = store->findCertificateByLabel("rsacert");
  ASSERT_TRUE(rsaCert.has_value());
  // Every attempt would be valid on a writable store: the label is new, the objects exist and the
  // old PIN is right. The read-only mode is thus the one reason left for a refusal.
  std::function<void()> writes[] = {
      [&] { store->insertCertificate("rocert", VEXBuffer(), der); },
      [&] { store->deleteObject(rsaCert->handle); },
      [&] { store->deleteByLabel("rsacert"); },
      [&] { store->changePassword(pinOf("5678"), pinOf("8765")); },
  };
  for (auto& w : writes) EXPECT_EQ(VEXErr::DB_WRITE, errorOf(w));
  EXPECT_EQ(2u, store->listCertificates().size());
  // Reading and signing still work.
  auto key = store->findPrivateKeyByLabel("rsakey");
  ASSERT_TRUE(key.has_value());
  EXPECT_FALSE(store->sign(*key, VEXTokenDigest::SHA256, "x", 1).empty());
}

// The label names the key on the token and the file name the key pair it was imported from. Both
// digest fields must mean the same hash, or a good signature would not verify.
struct SignCase {
  const char* keyLabel;
  const char* keyFile;
  VEXTokenDigest digest;
  const char* opensslDigest;
};

class Pkcs11StoreSign : public Pkcs11Store, public ::testing::WithParamInterface<SignCase> {};

TEST_P(Pkcs11StoreSign, SignatureVerifiesWithOpenssl) {
  const SignCase& c = GetParam();
  auto store = open();
  auto key = store->findPrivateKeyByLabel(c.keyLabel);
  ASSERT_TRUE(key.has_value());
  std::string data = "data signed on the token, never leaving it";
  VEXBuffer sig = store->sign(*key, c.digest, data.data(), data.size());
  // The public key comes from the original key file and not from the token, so this also proves
  // that the label led to the right private key.
  EXPECT_TRUE(hsm->opensslVerifies(hsm->pubPem(c.keyFile), c.opensslDigest, data, sig.data(),
                                   sig.length()));
  // A changed message does not verify.
  EXPECT_FALSE(hsm->opensslVerifies(hsm->pubPem(c.keyFile), c.opensslDigest, data + "!",
                                    sig.data(), sig.length()));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Pkcs11StoreSign,
    ::testing::Values(SignCase{"rsakey", "rsa1", VEXTokenDigest::SHA256, "sha256"},
                      SignCase{"rsakey", "rsa1", VEXTokenDigest::SHA1, "sha1"},
                      SignCase{"rsakey", "rsa1", VEXTokenDigest::SHA512, "sha512"},
                      SignCase{"eckey", "ec1", VEXTokenDigest::SHA256, "sha256"},
                      SignCase{"eckey", "ec1", VEXTokenDigest::SHA384, "sha384"}),
    [](const auto& testCase) {
      // Googletest accepts only letters, digits and underscores in these names and needs them
      // unique: the first case becomes "rsa1_sha256".
      return std::string(testCase.param.keyFile) + "_" + testCase.param.opensslDigest;
    });

TEST_F(Pkcs11Store, PublicKeyOfATokenKeyMatchesItsFile) {
  auto store = open();
  for (const char* name : {"rsakey", "eckey"}) {
    SCOPED_TRACE(name);
    auto key = store->findPrivateKeyByLabel(name);
    ASSERT_TRUE(key.has_value());
    VEXBuffer spki = store->getPublicKeyInfo(*key);
    std::string file = std::string(name) == "rsakey" ? "rsa1" : "ec1";
    // The openssl tool's DER of the same public key.
    ASSERT_EQ(0, p11test::run(hsm->dir(), "openssl pkey -pubin -in " + hsm->pubPem(file) +
                                              " -outform DER -out " + hsm->dir().file(file + ".spki")));
    // Compared byte for byte, so the algorithm identifier and its parameters have to match as well
    // as the key itself.
    EXPECT_EQ(p11test::readFile(hsm->dir().file(file + ".spki")), std::string(spki.view()));
  }
}

TEST_F(Pkcs11Store, KeyPairsMadeOnTheTokenSignAndVerify) {
  auto store = open();
  struct Made {
    const char* label;
    VEXTokenPrivateKey key;
  };
  // The ids 0x10 and 0x11 keep clear of the imported keys. The calls run in the order written, as
  // the elements of a braced list are evaluated from left to right.
  std::vector<Made> made = {
      {"genrsa", store->generateRsaKeyPair("genrsa", bytes("\x10"), 2048)},
      {"genec", store->generateEcKeyPair("genec", bytes("\x11"), "P-256")},
  };
  for (const Made& m : made) {
    SCOPED_TRACE(m.label);
    EXPECT_TRUE(m.key.canSign);
    EXPECT_EQ(std::string(m.label) == "genrsa" ? CKK_RSA : CKK_EC, m.key.keyType);
    // No key file exists for a pair made on the token, so its public key is read from the token,
    // written as DER and turned into the PEM file used for the verification.
    VEXBuffer spki = store->getPublicKeyInfo(m.key);
    std::string der = hsm->dir().file(std::string(m.label) + ".spki.der");
    std::string pem = hsm->dir().file(std::string(m.label) + ".pub.pem");
    p11test::writeFile(der, spki.data(), spki.length());
    ASSERT_EQ(0, p11test::run(hsm->dir(), "openssl pkey -pubin -inform DER -in " + der +
                                              " -out " + pem));
    std::string data = "made and used on the token";
    VEXBuffer sig = store->sign(m.key, VEXTokenDigest::SHA256, data.data(), data.size());
    EXPECT_TRUE(hsm->opensslVerifies(pem, "sha256", data, sig.data(), sig.length()));
  }
  EXPECT_EQ(VEXErr::PKCS11_DUPLICATE_LABEL,
            errorOf([&] { store->generateEcKeyPair("genec", VEXBuffer(), "P-256"); }));
  // The label is unused in this case and the next, so the refusal is due to the curve name or to
  // the key size of 512 bits.
  EXPECT_EQ(VEXErr::INVALID_ARGUMENT,
            errorOf([&] { store->generateEcKeyPair("other", VEXBuffer(), "no-such-curve"); }));
  EXPECT_EQ(VEXErr::INVALID_ARGUMENT,
            errorOf([&] { store->generateRsaKeyPair("small", VEXBuffer(), 512); }));
  {
    auto ro = open(true);
    EXPECT_EQ(VEXErr::DB_WRITE,
              errorOf([&] { ro->generateRsaKeyPair("rokey", VEXBuffer(), 2048); }));
  }
  // Each pair is a private and a public object.
  EXPECT_EQ(2u, store->deleteByLabel("genrsa"));
  EXPECT_EQ(2u, store->deleteByLabel("genec"));
  EXPECT_EQ(2u, store->listPrivateKeys().size());
}

TEST_F(Pkcs11Store, SignDigestChecksTheDigestLength) {
  auto store = open();
  auto key = store->findPrivateKeyByLabel("rsakey");
  ASSERT_TRUE(key.has_value());
  // 20 bytes is the length of a SHA-1 digest, while SHA-256 needs 32. The same buffer is therefore
  // refused for one and signed for the other.
  unsigned char hash[20] = {};
  EXPECT_EQ(VEXErr::INVALID_ARGUMENT,
            errorOf([&] { store->signDigest(*key, VEXTokenDigest::SHA256, hash, sizeof hash); }));
  EXPECT_FALSE(store->signDigest(*key, VEXTokenDigest::SHA1, hash, sizeof hash).empty());
}

TEST_F(Pkcs11Store, NothingStaysLoadedAfterTheStoresGo) {
  {
    auto store = open();
    // Manager and slot go first while the store stays open, which shows that the store holds its
    // own reference to the module.
    manager.reset();
    slot.reset();
    // The store alone keeps the module.
    EXPECT_LT(0, VEXPKCS11ModuleRef::referenceCount(p11test::softhsmModule()));
    EXPECT_EQ(2u, store->listCertificates().size());
  }
  EXPECT_EQ(0, VEXPKCS11ModuleRef::loadedModuleCount());
}

TEST_F(Pkcs11Store, StoreLeftOpenAtProcessExitEndsWithoutCallingTheModule) {
  // The module has to be unloaded before the fork: PKCS#11 does not let a child go on using the
  // initialisation of its parent. The child then connects from a clean start.
  manager.reset();
  slot.reset();
  ASSERT_EQ(0, VEXPKCS11ModuleRef::loadedModuleCount());
  pid_t pid = fork();
  ASSERT_NE(-1, pid);
  if (pid == 0) {
    g_exitHolder.manager.reset(VEXPKCS11Manager::connectPKCS11(p11test::softhsmModule()));
    std::vector<unsigned long> slots;
    g_exitHolder.manager->getSlotList(slots);
    for (unsigned long id : slots) {
      std::unique_ptr<VEXSlotManager> s(g_exitHolder.manager->getSlotManager(id, 1));
      if (s && s->isTokenPresent() && s->getTokenLabel() == "alpha") g_exitHolder.slot = std::move(s);
    }
    // _exit skips exit handlers and static destructors, so a failed preparation reports its own
    // code, 3 or 4, without entering the teardown under test.
    if (!g_exitHolder.slot) _exit(3);
    VEXBuffer pin = pinOf("5678");
    g_exitHolder.store = std::make_unique<VEXSlotDataStore>(&pin, *g_exitHolder.slot);
    if (g_exitHolder.store->listCertificates().size() != 2) _exit(4);
    // std::exit runs the exit handlers and destroys static objects, g_exitHolder among them, but
    // does not unwind the stack.
    std::exit(0);  // the store is still open when the process ends
  }
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  // A crash during the teardown ends the child by a signal, which is told apart here from an
  // ordinary exit code.
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
