// The token back ends and the exported token functions against real
// SoftHSM2 tokens: label list (with SoftHSM2's free slot), password-required
// test, opening with the right and a wrong PIN, listing and signing through
// the opened store, PIN change and reopening, closing, and the module's
// finalisation at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "p11registrar.h"
#include "p11testenv.h"
#include "vexkm.h"
#include "vexkmpkcs11.h"
#include "vexpkcs11.h"

using p11test::LogCapture;
using p11test::MapRegistrar;

namespace {

// The tokens are made once and shared by the suite. "alpha" carries the key and certificate,
// "beta" is the one whose PIN gets changed, and "nopin" has the PIN 4444 despite its name and just
// adds to the label list. A test that changes a token has to restore it.
class Pkcs11Token : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hsm = new p11test::SoftHsm();
    hsm->initToken("alpha", "5678");
    hsm->initToken("beta", "1111");
    hsm->initToken("nopin", "4444");
    hsm->makeKey("rsa1", "rsa");
    hsm->importKey("rsa1", "alpha", "rsakey", "01", "5678");
    hsm->writeCert("rsa1", "alpha", "rsacert", "01", "5678");
  }
  static void TearDownTestSuite() {
    delete hsm;
    hsm = nullptr;
  }
  // The order matters: the exported functions first let go of this fixture's registrar, then the
  // stores still open are closed, then the library cleans up. Only after that can the module count
  // be expected to be zero, also for tests that leave a handle open.
  void TearDown() override {
    KMPKCS11_SetTokenRegistrar(nullptr);
    registrar.stores.clear();
    KMPKCS11_CleanAll();
    // Nothing of the module stays loaded or initialised after a test.
    EXPECT_EQ(0, VEXPKCS11ModuleRef::loadedModuleCount());
  }

  // Opens through the fixture's own registrar, so a test can reach the store behind a handle with
  // registrar.at() and close it with registrar.remove().
  int open(const char* label, const char* pin, VEXKM_DB_HANDLE* h, bool readOnly = false) {
    return KMPKCS11_OpenCryptoTokenWith(registrar, module.c_str(), label, pin, readOnly, h);
  }

  static p11test::SoftHsm* hsm;
  std::string module = p11test::softhsmModule();
  MapRegistrar registrar;
  LogCapture log;
};
p11test::SoftHsm* Pkcs11Token::hsm = nullptr;

TEST_F(Pkcs11Token, LabelListHasEveryTokenAndTheFreeSlot) {
  VEXKM_LabelList* list = nullptr;
  ASSERT_EQ(0, KMPKCS11_GetCryptoTokenLabelList(module.c_str(), &list));
  std::vector<std::string> labels = p11test::labelsOf(list);
  // The labels were copied into strings above, so the list can be released before they are
  // compared.
  VEXKM_FreeLabelList(list);
  // SoftHSM2's free slot holds a present, uninitialised token without a
  // label: it is listed with an empty label.
  std::sort(labels.begin(), labels.end());
  // Sorted first because the slot order is not fixed; the empty label of the free slot then comes
  // first.
  EXPECT_EQ((std::vector<std::string>{"", "alpha", "beta", "nopin"}), labels);

  list = nullptr;
  // The exported function has to show the same four tokens as the back end.
  ASSERT_EQ(0, VEXKM_GetCryptoTokenLabelList(module.c_str(), &list));
  EXPECT_EQ(4u, p11test::labelsOf(list).size());
  VEXKM_FreeLabelList(list);
}

TEST_F(Pkcs11Token, NullArgumentsAreRefused) {
  VEXKM_LabelList* list = nullptr;
  unsigned char required = 9;
  VEXKM_DB_HANDLE h = 7;
  EXPECT_EQ(66, KMPKCS11_GetCryptoTokenLabelList(nullptr, &list));
  EXPECT_EQ(66, KMPKCS11_GetCryptoTokenLabelList(module.c_str(), nullptr));
  EXPECT_EQ(66, KMPKCS11_IsPasswordRequiredCryptoToken(module.c_str(), nullptr, &required));
  EXPECT_EQ(66, KMPKCS11_IsPasswordRequiredCryptoToken(module.c_str(), "alpha", nullptr));
  EXPECT_EQ(66, open(nullptr, "5678", &h));
  EXPECT_EQ(66, KMPKCS11_OpenCryptoTokenWith(registrar, module.c_str(), "alpha", "5678", false,
                                              nullptr));
  // Token and remaining PIN are right in both calls, so the null argument is what gets refused.
  EXPECT_EQ(66, KMPKCS11_ChangeCryptoTokenPassword(module.c_str(), "beta", nullptr, "2222"));
  EXPECT_EQ(66, KMPKCS11_ChangeCryptoTokenPassword(module.c_str(), "beta", "1111", nullptr));
}

TEST_F(Pkcs11Token, NullPinIsRefusedBeforeTheModuleIsLoaded) {
  // Starts at a non-zero value so that the zero expected below proves the call cleared the handle.
  // Other tests of failing opens do the same.
  VEXKM_DB_HANDLE h = 7;
  EXPECT_EQ(66, open("alpha", nullptr, &h));
  EXPECT_EQ(0u, h);
  EXPECT_TRUE(log.lines().empty());  // no module was loaded, nothing was tried
}

TEST_F(Pkcs11Token, PasswordRequired) {
  // Each query starts from the value opposite to the expected one, so an output that was left
  // untouched would be noticed.
  unsigned char required = 0;
  EXPECT_EQ(0, KMPKCS11_IsPasswordRequiredCryptoToken(module.c_str(), "alpha", &required));
  EXPECT_EQ(1, required);
  EXPECT_TRUE(log.has("KMPKCS11_IsPasswordRequiredCryptoToken() 0120"));
  EXPECT_TRUE(log.has("KMPKCS11_IsPasswordRequiredCryptoToken() 0130"));

  required = 1;
  // No token is called "gamma": the search ends with 137 and the flag is still reset to 0.
  EXPECT_EQ(137, KMPKCS11_IsPasswordRequiredCryptoToken(module.c_str(), "gamma", &required));
  EXPECT_EQ(0, required);
  EXPECT_TRUE(log.has("RUVPKCS11MgrList::GetSlotManager() 0500"));

  VEXKM_KeyDbInfo info{};
  info.dbType = VEXKM_DBTYPE_CRYPTO_TOKEN;
  info.moduleName = module.c_str();
  info.tokenLabel = "alpha";
  required = 0;
  EXPECT_EQ(0, VEXKM_IsPasswordRequired(&info, &required));
  EXPECT_EQ(1, required);
  EXPECT_EQ(66, VEXKM_IsPasswordRequired(&info, nullptr));
  EXPECT_EQ(66, VEXKM_IsPasswordRequired(nullptr, &required));
}

TEST_F(Pkcs11Token, OpenWithTheRightPinListsAndSignsOnTheToken) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(0, open("alpha", "5678", &h));
  ASSERT_NE(0u, h);
  // The handle is only a key into the registrar; the store behind it is owned there.
  VEXSlotDataStore* store = registrar.at(h);
  ASSERT_NE(nullptr, store);
  EXPECT_TRUE(log.has("KMPKCS11_OpenCryptoToken() 0200"));

  // The factory description names the module and slot of the token.
  ASSERT_NE(nullptr, store->getAttachInfo());
  EXPECT_EQ(module, store->getAttachInfo()->modulePath());
  EXPECT_EQ("alpha", store->getAttachInfo()->tokenLabel());
  EXPECT_EQ(store->getSlotId(), store->getAttachInfo()->slotId());

  std::vector<VEXString> labels = store->listLabels();
  // The comparison depends on the order, so the labels are expected in exactly this sequence.
  EXPECT_EQ((std::vector<VEXString>{"rsacert", "rsakey"}), labels);
  auto pairs = store->listKeyPairs();
  ASSERT_EQ(1u, pairs.size());
  ASSERT_TRUE(pairs[0].certificate.has_value());
  EXPECT_EQ(hsm->certDer("rsa1"), std::string(pairs[0].certificate->der.view()));

  std::string data = "to be signed";
  VEXBuffer sig = store->sign(pairs[0].key, VEXTokenDigest::SHA256, data.data(), data.size());
  EXPECT_TRUE(hsm->opensslVerifies(hsm->pubPem("rsa1"), "sha256", data, sig.data(), sig.length()));

  // Closing the database ends the store, its session and the module.
  registrar.remove(h);
  // The closed store held the last reference to the module, so its removal alone unloads it,
  // before TearDown cleans up.
  EXPECT_EQ(0, VEXPKCS11ModuleRef::loadedModuleCount());
}

TEST_F(Pkcs11Token, WrongPinGives16AndNoHandle) {
  VEXKM_DB_HANDLE h = 55;
  EXPECT_EQ(16, open("alpha", "wrongPIN", &h));
  EXPECT_EQ(0u, h);
  EXPECT_TRUE(registrar.stores.empty());
  // The log carries the library's internal error 577014, while the caller receives the code 16.
  EXPECT_TRUE(log.has("KMPKCS11_OpenCryptoToken() 8000, errCode=577014"));
  EXPECT_TRUE(log.has("KMPKCS11_OpenCryptoToken() 8010"));
  // PINs never reach the log.
  EXPECT_FALSE(log.anyContains("wrongPIN"));
  // The PIN would fit "alpha", but the label is looked up first and a token that is not found
  // gives 137 instead of a PIN error.
  EXPECT_EQ(137, open("gamma", "5678", &h));
}

TEST_F(Pkcs11Token, ReadOnlyOpenRefusesWrites) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(0, open("alpha", "5678", &h, true));
  VEXSlotDataStore* store = registrar.at(h);
  ASSERT_NE(nullptr, store);
  EXPECT_TRUE(store->isReadOnly());
  VEXBuffer der(hsm->certDer("rsa1").data(), hsm->certDer("rsa1").size());
  // Written out instead of using a helper: a write that goes through is reported by ADD_FAILURE,
  // and a refusal must carry the database write error.
  try {
    store->insertCertificate("new", VEXBuffer(), der);
    ADD_FAILURE() << "write accepted";
  } catch (const VEXException& e) {
    EXPECT_EQ(VEXErr::DB_WRITE, e.getError());
  }
}

TEST_F(Pkcs11Token, RegistrationFailureEndsTheStore) {
  // Makes the registrar refuse the new store. Its code 23 has to come back unchanged, with no
  // handle given out, and the store already opened must be destroyed, as the module count shows.
  registrar.addResult = 23;
  VEXKM_DB_HANDLE h = 0;
  EXPECT_EQ(23, open("alpha", "5678", &h));
  EXPECT_EQ(0u, h);
  EXPECT_TRUE(log.has("KMPKCS11_OpenCryptoToken() 0220"));
  EXPECT_EQ(0, VEXPKCS11ModuleRef::loadedModuleCount());
}

TEST_F(Pkcs11Token, FactoryFailureAfterRegistrationRemovesTheEntry) {
  // Here the registration succeeds and the step after it fails, so the entry has to be taken out
  // again and the handle reset to 0.
  registrar.failFactory = true;
  VEXKM_DB_HANDLE h = 77;
  EXPECT_EQ(65, open("alpha", "5678", &h));  // 571002 through the library's map
  EXPECT_EQ(0u, h);
  EXPECT_TRUE(registrar.stores.empty());
  EXPECT_TRUE(log.has("KMPKCS11_OpenCryptoToken() 8040"));
  EXPECT_EQ(0, VEXPKCS11ModuleRef::loadedModuleCount());
}

TEST_F(Pkcs11Token, ChangePinThenReopenWithTheNewOne) {
  // A wrong old PIN changes nothing: the next call still succeeds with 1111.
  EXPECT_EQ(16, KMPKCS11_ChangeCryptoTokenPassword(module.c_str(), "beta", "0000", "2222"));
  EXPECT_TRUE(log.has("KMPKCS11_ChangeCryptoTokenPassword() 8010"));
  EXPECT_TRUE(log.has("KMPKCS11_ChangeCryptoTokenPassword() 0500"));

  ASSERT_EQ(0, KMPKCS11_ChangeCryptoTokenPassword(module.c_str(), "beta", "1111", "2222"));
  EXPECT_TRUE(log.has("KMPKCS11_ChangeCryptoTokenPassword() 0070"));
  VEXKM_DB_HANDLE h = 0;
  // Only the new PIN may open the token now, so the old one is tried first.
  EXPECT_EQ(16, open("beta", "1111", &h));
  ASSERT_EQ(0, open("beta", "2222", &h));
  registrar.remove(h);

  // And back through the exported function.
  VEXKM_ChangeKeyDbPwdInfo info{};
  info.keyDb.dbType = VEXKM_DBTYPE_CRYPTO_TOKEN;
  info.keyDb.moduleName = module.c_str();
  info.keyDb.tokenLabel = "beta";
  info.oldPassword = "2222";
  info.newPassword = "1111";
  // Puts back the PIN that the suite set-up gave to "beta", since the token is shared with the
  // other tests.
  EXPECT_EQ(0, VEXKM_ChangeKeyDbPwdX2(&info));
  ASSERT_EQ(0, open("beta", "1111", &h));
  EXPECT_EQ(66, VEXKM_ChangeKeyDbPwdX2(nullptr));
}

TEST_F(Pkcs11Token, SecondOpenOfAnOpenTokenChecksItsPin) {
  VEXKM_DB_HANDLE a = 0, b = 0;
  ASSERT_EQ(0, open("alpha", "5678", &a));
  // In PKCS#11 a login counts for the whole application, and a second C_Login reports that the
  // user is already logged in. The PIN of a later open therefore needs a check of its own, or any
  // text would be accepted here.
  EXPECT_EQ(16, open("alpha", "wrongPIN", &b));
  EXPECT_EQ(0u, b);
  ASSERT_EQ(0, open("alpha", "5678", &b));
  EXPECT_NE(a, b);
  // Ending the first store must not log the token out under the second one. The private key is
  // visible only with a login, so counting it shows that the login is still there.
  registrar.remove(a);
  // The second store keeps its login after the first one closed.
  EXPECT_EQ(1u, registrar.at(b)->listPrivateKeys().size());
}

TEST_F(Pkcs11Token, StoresOfOneTokenWorkFromSeveralThreads) {
  constexpr int kThreads = 4;
  std::vector<VEXKM_DB_HANDLE> handles(kThreads);
  // All stores are opened before the threads start, so the threads only look up handles and do not
  // change the registrar.
  for (VEXKM_DB_HANDLE& h : handles) ASSERT_EQ(0, open("alpha", "5678", &h));
  // Each thread writes its own element. With int these are separate memory locations, whereas the
  // packed bits of a vector<bool> would be a data race.
  std::vector<int> verified(kThreads, 0);
  std::string data = "signed from many threads";
  std::vector<std::thread> threads;
  // Every thread has three places of its own: thread 2 writes its second signature to index 2 * 3
  // + 1 = 7.
  std::vector<VEXBuffer> sigs(kThreads * 3);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      VEXSlotDataStore* store = registrar.at(handles[t]);
      auto key = store->findPrivateKeyByLabel("rsakey");
      if (!key) return;
      for (int i = 0; i < 3; ++i)
        sigs[t * 3 + i] = store->sign(*key, VEXTokenDigest::SHA256, data.data(), data.size());
      // Reached after all three signatures, so a thread that did not find the key leaves 0 and is
      // reported by the main thread after the joins.
      verified[t] = 1;
    });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(1, verified[t]);
  // PKCS#1 v1.5 is deterministic: every thread made the same, valid signature.
  for (const VEXBuffer& s : sigs) EXPECT_EQ(sigs[0], s);
  // One verification covers all twelve signatures, as they were just found equal.
  EXPECT_TRUE(hsm->opensslVerifies(hsm->pubPem("rsa1"), "sha256", data, sigs[0].data(),
                                   sigs[0].length()));
}

TEST_F(Pkcs11Token, ExportedOpenChecksItsArguments) {
  VEXKM_OpenKeyDbInfo info{};
  info.keyDb.dbType = VEXKM_DBTYPE_CRYPTO_TOKEN;
  info.keyDb.moduleName = module.c_str();
  info.keyDb.tokenLabel = "alpha";
  VEXKM_DB_HANDLE h = 0;
  EXPECT_EQ(66, VEXKM_OpenKeyDbX2(nullptr, &h));
  EXPECT_EQ(66, VEXKM_OpenKeyDbX2(&info, nullptr));
  // The structure was zeroed at its definition, so the password is still null here; module, label
  // and handle are already good.
  EXPECT_EQ(66, VEXKM_OpenKeyDbX2(&info, &h));  // no PIN
  info.password = "5678";
  info.openMode = "ro";
  info.reserved[3] = 1;  // "ro" keeps the token read-only all the same
  ASSERT_EQ(0, VEXKM_OpenKeyDbX2(&info, &h));
  EXPECT_NE(0u, h);
  // This test sets no registrar of its own, so the store is not in the fixture's map and has to be
  // closed through the library.
  KMPKCS11_UnregisterTokenStore(h);
}

TEST_F(Pkcs11Token, ExportedOpenHonoursTheModeForTokens) {
  // Sends the stores of the exported open to the fixture's registrar, where their read-only state
  // can be examined.
  KMPKCS11_SetTokenRegistrar(&registrar);
  VEXKM_OpenKeyDbInfo info{};
  info.keyDb.dbType = VEXKM_DBTYPE_CRYPTO_TOKEN;
  info.keyDb.moduleName = module.c_str();
  info.keyDb.tokenLabel = "alpha";
  info.password = "5678";
  struct Case {
    const char* mode;
    bool reservedSet;
    int rc;
    bool readOnly;
  } cases[] = {
      {nullptr, false, 0, false}, {"rw", false, 0, false}, {"ro", false, 0, true},
      {"ro", true, 0, true},  // read-only whatever the reserved bytes say
      {"xx", true, 0, false}, // the mode is not used while reserved bytes are set
      {"xx", false, 0, false}, // a token takes no mode: other texts open it read-write
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode ? c.mode : "null") + (c.reservedSet ? " reserved" : ""));
    info.openMode = c.mode;
    // Written in every round, also with 0, because the structure is reused and a byte set by one
    // case would carry over into the next.
    info.reserved[100] = c.reservedSet ? 1 : 0;
    VEXKM_DB_HANDLE h = 0;
    ASSERT_EQ(c.rc, VEXKM_OpenKeyDbX2(&info, &h));
    if (c.rc != 0) {
      EXPECT_EQ(0u, h);
      continue;
    }
    ASSERT_NE(nullptr, registrar.at(h));
    EXPECT_EQ(c.readOnly, registrar.at(h)->isReadOnly());
    registrar.remove(h);
  }
  info.password = "wrongPIN";
  info.openMode = "rw";
  VEXKM_DB_HANDLE h = 0;
  EXPECT_EQ(16, VEXKM_OpenKeyDbX2(&info, &h));
  EXPECT_EQ(0u, h);
  KMPKCS11_SetTokenRegistrar(nullptr);
}

TEST_F(Pkcs11Token, OtherKindsGoToTheKeyDatabaseFunctions) {
  ASSERT_EQ(VEXKM_OK, VEXKM_Init());  // the file opens need the algorithm factory
  VEXKM_KeyDbInfo info{};
  // Type 1 is handled as a database file, so the missing path decides the result although module
  // and label would name a real token.
  info.dbType = 1;
  info.fileName = "/nonexistent/x.kdb";
  info.moduleName = module.c_str();  // not looked at for database files
  info.tokenLabel = "alpha";
  unsigned char required = 7;
  EXPECT_EQ(VEXKM_ERR_KEYDB_NOT_EXIST, VEXKM_IsPasswordRequired(&info, &required));
  // A key-ring file is never taken for a token either.
  info.dbType = VEXKM_DBTYPE_WEBDB;
  int rc = VEXKM_IsPasswordRequired(&info, &required);
  // Either code shows that the request went to the file functions; a token query would have
  // succeeded for "alpha".
  EXPECT_TRUE(rc == VEXKM_ERR_KEYDB_NOT_EXIST || rc == VEXKM_ERR_INVALID_DATABASE_TYPE) << rc;

  VEXKM_OpenKeyDbInfo fileOpen{};
  fileOpen.keyDb = info;
  // The copied structure still holds the key-ring type set above, so the type is put back to 1.
  fileOpen.keyDb.dbType = 1;
  fileOpen.password = "5678";
  VEXKM_DB_HANDLE h = 9;
  EXPECT_EQ(VEXKM_ERR_KEYDB_NOT_EXIST, VEXKM_OpenKeyDbX2(&fileOpen, &h));
  EXPECT_EQ(0u, h);
  VEXKM_ChangeKeyDbPwdInfo change{};
  change.keyDb = fileOpen.keyDb;
  // This is the real PIN of "alpha". If the request were wrongly sent to the token, the change
  // would succeed and the open below would fail.
  change.oldPassword = "5678";
  change.newPassword = "1234";
  EXPECT_EQ(VEXKM_ERR_KEYDB_NOT_EXIST, VEXKM_ChangeKeyDbPwdX2(&change));
  // The token's PIN did not change.
  ASSERT_EQ(0, open("alpha", "5678", &h));
  registrar.remove(h);
}

}  // namespace
