// Module loading, slots, sessions and logins of the companion PKCS#11 layer,
// against the fake module and a real SoftHSM2 token.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <p11-kit/pkcs11.h>

#include <memory>

#include "p11testenv.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexpkcs11.h"

using p11test::FakeModule;
using p11test::pinOf;

namespace {

// Returns 0 when nothing is thrown. It catches the token layer's exception only, so a failure of
// another type fails the test instead of being compared by number.
long errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const VEXPKCS11Exception& e) {
    return e.getError();
  }
  return 0;
}

class Pkcs11FakeModule : public ::testing::Test {
 protected:
  FakeModule fake;
  VEXString path = FakeModule::path();
};

TEST_F(Pkcs11FakeModule, LoadedOnceSharedAndFinalisedWithTheLastReference) {
  fake.addSlot(1, true, "one");
  // The counts are static and kept by path, so a reference left by an earlier test in the process
  // would show here.
  ASSERT_EQ(0, VEXPKCS11ModuleRef::referenceCount(path));
  {
    std::unique_ptr<VEXPKCS11Manager> a(VEXPKCS11Manager::connectPKCS11(path));
    std::unique_ptr<VEXPKCS11Manager> b(VEXPKCS11Manager::connectPKCS11(path));
    // Both managers hold the same module object, which is why the count is 2 while C_Initialize
    // ran once.
    EXPECT_EQ(a->module().get(), b->module().get());
    EXPECT_EQ(2, VEXPKCS11ModuleRef::referenceCount(path));
    EXPECT_EQ(1, fake.initCalls());
    std::unique_ptr<VEXSlotManager> slot(a->getSlotManager(1, 1));
    ASSERT_NE(nullptr, slot);
    a.reset();
    b.reset();
    // The slot manager alone keeps the module loaded and initialised.
    EXPECT_EQ(1, VEXPKCS11ModuleRef::referenceCount(path));
    EXPECT_EQ(1, fake.initialized());
    // The label is still readable although both managers are gone, so a slot manager does not
    // depend on the manager that made it.
    EXPECT_EQ("one", slot->getTokenLabel());
  }
  EXPECT_EQ(0, VEXPKCS11ModuleRef::referenceCount(path));
  EXPECT_EQ(0, fake.initialized());
  EXPECT_EQ(1, fake.finalizeCalls());
}

TEST_F(Pkcs11FakeModule, AlreadyInitialisedModuleIsUsedAndNotFinalisedByUs) {
  fake.addSlot(1, true, "one");
  // Acts as another user of the module who has initialised it first. That user still needs it
  // after our last reference goes, so C_Finalize must not be called.
  fake.forceInitialized(true);
  {
    std::unique_ptr<VEXPKCS11Manager> m(VEXPKCS11Manager::connectPKCS11(path));
    std::vector<unsigned long> slots;
    m->getSlotList(slots);
    EXPECT_EQ(std::vector<unsigned long>{1}, slots);
  }
  EXPECT_EQ(0, fake.finalizeCalls());
  EXPECT_EQ(1, fake.initialized());
  // Puts the forced state back so that it does not reach a later test.
  fake.forceInitialized(false);
}

TEST_F(Pkcs11FakeModule, InitialiseFailureIsThrownAndNothingStaysLoaded) {
  fake.setRv("C_Initialize", CKR_GENERAL_ERROR);
  // The code names the step that failed, initialising, and not the module's CKR_GENERAL_ERROR. The
  // delete frees the manager if the connect should succeed after all.
  EXPECT_EQ(VEXErr::PKCS11_INITIALIZE, errorOf([&] {
              delete VEXPKCS11Manager::connectPKCS11(path);
            }));
  EXPECT_EQ(0, VEXPKCS11ModuleRef::referenceCount(path));
}

TEST(Pkcs11ModuleLoad, FilesThatAreNoModulesAreRefused) {
  p11test::TempDir dir;
  std::string text = dir.file("notalibrary.so");
  p11test::writeFile(text, "hello", 5);
  Dl_info info{};
  // Asks the loader which file OpenSSL_version comes from. That gives a genuine library which
  // loads but has no C_GetFunctionList, so the refusal comes one step later than for the other
  // rows. dladdr returns 0 on failure.
  ASSERT_NE(0, dladdr(reinterpret_cast<void*>(&OpenSSL_version), &info));
  struct Case {
    std::string path;
    long error;
  } cases[] = {
      {dir.file("missing.so"), VEXErr::PKCS11_LOAD_MODULE},
      {text, VEXErr::PKCS11_LOAD_MODULE},
      {"", VEXErr::PKCS11_LOAD_MODULE},
      {info.dli_fname, VEXErr::PKCS11_NO_FUNCTION_LIST},  // a library without C_GetFunctionList
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.error, errorOf([&] { delete VEXPKCS11Manager::connectPKCS11(c.path); }));
  }
  // A refused file must leave no entry among the loaded modules, whichever step refused it.
  EXPECT_EQ(0, VEXPKCS11ModuleRef::loadedModuleCount());
}

TEST_F(Pkcs11FakeModule, SlotsTokensAndLabels) {
  // After the label, the arguments make reading the token's description fail (slot 9), make
  // reading the slot's description fail (slot 10), and say whether a login is needed (slot 11).
  fake.addSlot(7, true, "padded label");
  fake.addSlot(8, false, nullptr);
  fake.addSlot(9, true, "broken", CKR_FUNCTION_FAILED);
  fake.addSlot(10, true, "slotinfo", 0, CKR_DEVICE_ERROR);
  fake.addSlot(11, true, "nologin", 0, 0, false);
  std::unique_ptr<VEXPKCS11Manager> m(VEXPKCS11Manager::connectPKCS11(path));
  EXPECT_EQ(path, m->getModuleName());
  std::vector<unsigned long> slots;
  m->getSlotList(slots);
  // The list contains slots without a token and slots whose descriptions fail; such trouble shows
  // only when the slot itself is used.
  EXPECT_EQ((std::vector<unsigned long>{7, 8, 9, 10, 11}), slots);

  std::unique_ptr<VEXSlotManager> s7(m->getSlotManager(7, 1));
  EXPECT_TRUE(s7->isTokenPresent());
  // PKCS#11 labels are fixed 32-byte fields filled with blanks. The filling has to go, while the
  // blank inside the label stays.
  EXPECT_EQ("padded label", s7->getTokenLabel());
  EXPECT_TRUE(s7->isPasswordRequired());
  EXPECT_EQ(7u, s7->getSlotId());

  std::unique_ptr<VEXSlotManager> s8(m->getSlotManager(8, 1));
  EXPECT_FALSE(s8->isTokenPresent());
  EXPECT_EQ(VEXErr::PKCS11_TOKEN_NOT_PRESENT, errorOf([&] { s8->getTokenLabel(); }));

  // Only the token's description is broken here, so the slot manager is made and the failure
  // appears when the label is read.
  std::unique_ptr<VEXSlotManager> s9(m->getSlotManager(9, 0));
  EXPECT_EQ(VEXErr::PKCS11_FUNCTION_FAILED, errorOf([&] { s9->getTokenLabel(); }));

  // A slot whose description cannot be read: null unchecked, thrown checked.
  EXPECT_EQ(nullptr, std::unique_ptr<VEXSlotManager>(m->getSlotManager(10, 0)));
  // The module's CKR_DEVICE_ERROR has no number of its own at this point and becomes the general
  // one.
  EXPECT_EQ(VEXErr::PKCS11_GENERAL, errorOf([&] { delete m->getSlotManager(10, 1); }));
  // A slot that does not exist gives null even when checked; the throw is kept for slots that
  // exist but cannot be read.
  EXPECT_EQ(nullptr, std::unique_ptr<VEXSlotManager>(m->getSlotManager(99, 1)));

  std::unique_ptr<VEXSlotManager> s11(m->getSlotManager(11, 1));
  EXPECT_FALSE(s11->isPasswordRequired());
}

TEST_F(Pkcs11FakeModule, SessionsShareOneLoginPerSlotAndCheckEveryPin) {
  fake.addSlot(3, true, "tok", 0, 0, true, "1234");
  std::unique_ptr<VEXPKCS11Manager> m(VEXPKCS11Manager::connectPKCS11(path));
  std::unique_ptr<VEXSlotManager> slot(m->getSlotManager(3, 1));
  auto a = slot->openSession(true);
  auto b = slot->openSession(false);
  EXPECT_EQ(2, fake.openSessions());

  // A refused PIN must leave the session logged out, or the next login would be taken for a
  // repeated one.
  EXPECT_EQ(VEXErr::PKCS11_PIN_INCORRECT, errorOf([&] { a->login(pinOf("0000")); }));
  EXPECT_FALSE(a->isLoggedIn());
  a->login(pinOf("1234"));
  EXPECT_TRUE(a->isLoggedIn());
  EXPECT_EQ(1, fake.loggedIn(3));

  // The slot is logged in already: a wrong PIN on the second session is
  // still refused, and the right one is accepted without a second C_Login.
  int calls = fake.loginCalls();
  EXPECT_EQ(VEXErr::PKCS11_PIN_INCORRECT, errorOf([&] { b->login(pinOf("9999")); }));
  // The PIN is checked without the module: the number of C_Login calls stays the same for the
  // wrong PIN and for the right one.
  b->login(pinOf("1234"));
  EXPECT_EQ(calls, fake.loginCalls());

  a.reset();  // b still holds the login
  EXPECT_EQ(1, fake.loggedIn(3));
  // In PKCS#11 a login covers all sessions of the application with the token, so logging out early
  // would cut off the others. The token is logged out only now, when the second of the two holders
  // lets go.
  b->logout();
  EXPECT_EQ(0, fake.loggedIn(3));
  b.reset();
  EXPECT_EQ(0, fake.openSessions());
}

TEST_F(Pkcs11FakeModule, SetPinNeedsAReadWriteSessionAndUpdatesTheLogin) {
  fake.addSlot(3, true, "tok", 0, 0, true, "1234");
  std::unique_ptr<VEXPKCS11Manager> m(VEXPKCS11Manager::connectPKCS11(path));
  std::unique_ptr<VEXSlotManager> slot(m->getSlotManager(3, 1));
  auto ro = slot->openSession(false);
  // The kind of session is what refuses this: the old PIN is correct and the new one is accepted
  // further down.
  EXPECT_EQ(VEXErr::PKCS11_READ_ONLY, errorOf([&] { ro->setPIN(pinOf("1234"), pinOf("5555")); }));
  auto rw = slot->openSession(true);
  rw->login(pinOf("1234"));
  EXPECT_EQ(VEXErr::PKCS11_PIN_INCORRECT,
            errorOf([&] { rw->setPIN(pinOf("1111"), pinOf("5555")); }));
  // An unacceptable new PIN has a different code from a wrong old one, so a caller can tell which
  // of the two to ask for again.
  EXPECT_EQ(VEXErr::PKCS11_INVALID_PIN, errorOf([&] { rw->setPIN(pinOf("1234"), pinOf("5")); }));
  rw->setPIN(pinOf("1234"), pinOf("5555"));
  // The shared login now answers to the new PIN only.
  EXPECT_EQ(VEXErr::PKCS11_PIN_INCORRECT, errorOf([&] { ro->login(pinOf("1234")); }));
  // ro has not logged in before: it joins the login held by rw, so the stored PIN must have
  // changed together with the token's.
  ro->login(pinOf("5555"));
}

TEST_F(Pkcs11FakeModule, FunctionFailedFromTheModuleKeepsItsNumber) {
  fake.addSlot(3, true, "tok");
  fake.setRv("C_GetSlotList", CKR_FUNCTION_FAILED);
  std::unique_ptr<VEXPKCS11Manager> m(VEXPKCS11Manager::connectPKCS11(path));
  std::vector<unsigned long> slots;
  // CKR_FUNCTION_FAILED keeps a number of its own. The session failure below shows the other case:
  // CKR_SESSION_COUNT is reported under the number for sessions.
  EXPECT_EQ(VEXErr::PKCS11_FUNCTION_FAILED, errorOf([&] { m->getSlotList(slots); }));
  // 0 is CKR_OK and lifts the failure set above, so that the slot can be reached and only
  // C_OpenSession fails.
  fake.setRv("C_GetSlotList", 0);
  fake.setRv("C_OpenSession", CKR_SESSION_COUNT);
  std::unique_ptr<VEXSlotManager> slot(m->getSlotManager(3, 1));
  EXPECT_EQ(VEXErr::PKCS11_SESSION, errorOf([&] { slot->openSession(true); }));
}

// ------------------------------------------------------------------ SoftHSM2

class Pkcs11SoftHsmManager : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so both tests share one token "alpha" with the PIN "5678" and
  // must leave that PIN as it is.
  static void SetUpTestSuite() {
    hsm = new p11test::SoftHsm();
    hsm->initToken("alpha", "5678");
  }
  static void TearDownTestSuite() {
    delete hsm;
    hsm = nullptr;
  }
  static p11test::SoftHsm* hsm;
};
p11test::SoftHsm* Pkcs11SoftHsmManager::hsm = nullptr;

TEST_F(Pkcs11SoftHsmManager, TokensAndTheFreeSlot) {
  std::unique_ptr<VEXPKCS11Manager> m(VEXPKCS11Manager::connectPKCS11(p11test::softhsmModule()));
  std::vector<unsigned long> slots;
  m->getSlotList(slots);
  ASSERT_EQ(2u, slots.size());  // the initialised token and SoftHSM2's free slot
  std::vector<std::string> labels;
  for (unsigned long id : slots) {
    std::unique_ptr<VEXSlotManager> s(m->getSlotManager(id, 1));
    ASSERT_NE(nullptr, s);
    ASSERT_TRUE(s->isTokenPresent());
    labels.push_back(s->getTokenLabel().str());
    if (labels.back() == "alpha") {
      EXPECT_TRUE(s->isPasswordRequired());
      EXPECT_TRUE(s->isTokenInitialized());
      EXPECT_EQ("SoftHSM project", s->getTokenInfo().manufacturer);
    } else {
      // The free slot does report a token, but one that is not initialised, and its label is empty
      // once the filling is removed.
      EXPECT_FALSE(s->isTokenInitialized());
    }
  }
  // The order matters too: the initialised token comes first, which the next test relies on when
  // it takes the first slot.
  EXPECT_EQ((std::vector<std::string>{"alpha", ""}), labels);
}

TEST_F(Pkcs11SoftHsmManager, LoginWrongAndRightPinAndFinaliseAtTheEnd) {
  {
    std::unique_ptr<VEXPKCS11Manager> m(
        VEXPKCS11Manager::connectPKCS11(p11test::softhsmModule()));
    std::vector<unsigned long> slots;
    m->getSlotList(slots);
    // at(0) is the slot of "alpha"; on an empty list it throws instead of reading past the end.
    std::unique_ptr<VEXSlotManager> s(m->getSlotManager(slots.at(0), 1));
    auto session = s->openSession(true);
    EXPECT_EQ(VEXErr::PKCS11_PIN_INCORRECT, errorOf([&] { session->login(pinOf("0000")); }));
    session->login(pinOf("5678"));
    EXPECT_TRUE(session->isLoggedIn());
  }
  // Leaving the block destroys the session, then the slot manager, then the manager, and the last
  // reference unloads the module.
  EXPECT_EQ(0, VEXPKCS11ModuleRef::loadedModuleCount());
  // The module is finalised: a fresh look at it finds it uninitialised.
  void* dl = dlopen(SOFTHSM2_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, dl);
  auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(dl, "C_GetFunctionList"));
  CK_FUNCTION_LIST* fn = nullptr;
  ASSERT_EQ(CKR_OK, getList(&fn));
  CK_INFO info;
  // C_GetInfo works only between C_Initialize and C_Finalize, unlike C_GetFunctionList, which may
  // be called at any time. The answer therefore shows the module's state without changing it.
  EXPECT_EQ(CKR_CRYPTOKI_NOT_INITIALIZED, fn->C_GetInfo(&info));
  dlclose(dl);
}

}  // namespace
