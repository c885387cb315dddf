// The token back ends and the module list in the cases a real module cannot
// be made to produce: slots without tokens, failing label reads, two tokens
// with one label, CKR_FUNCTION_FAILED, modules that do not load, tokens that
// need no PIN, a module list that makes no manager.
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "p11registrar.h"
#include "p11testenv.h"
#include "ruvpkcs11mgrlist.h"
#include "vexkm.h"
#include "vexkmpkcs11.h"

using p11test::FakeModule;
using p11test::LogCapture;
using p11test::MapRegistrar;

namespace {

// Built before any module is loaded and torn down after the exit handlers,
// like the library's registry of open databases.
MapRegistrar g_exitRegistrar;

// Each test describes its own slots on a new fake module, which can also be told to return chosen
// errors. The closing checks apply to every test here: no module reference left, and the fake
// finalised.
class Pkcs11TokenFake : public ::testing::Test {
 protected:
  // Open stores are closed before the library cleans up, since each one keeps the module loaded
  // and the counts below would not reach zero.
  void TearDown() override {
    registrar.stores.clear();
    KMPKCS11_CleanAll();
    EXPECT_EQ(0, VEXPKCS11ModuleRef::loadedModuleCount());
    EXPECT_EQ(0, fake.initialized());
  }
  std::vector<std::string> labels(int* rc) {
    // The list starts as a bad, non-null pointer. A call that fails without setting it to null
    // would make the next lines read or free that address, so each failure test also checks the
    // output argument.
    VEXKM_LabelList* list = reinterpret_cast<VEXKM_LabelList*>(1);
    *rc = KMPKCS11_GetCryptoTokenLabelList(module.c_str(), &list);
    std::vector<std::string> out = p11test::labelsOf(list);
    VEXKM_FreeLabelList(list);
    return out;
  }

  // Declared before the registrar and so destroyed after it: stores are gone before the fake
  // module is.
  FakeModule fake;
  std::string module = FakeModule::path();
  MapRegistrar registrar;
  LogCapture log;
};

TEST_F(Pkcs11TokenFake, LabelListSkipsEmptySlotsAndMarksUnreadableLabels) {
  fake.addSlot(1, true, "first");
  fake.addSlot(2, false, nullptr);                      // no token
  fake.addSlot(3, true, "broken", CKR_DEVICE_ERROR);    // label read fails
  fake.addSlot(4, true, nullptr);                       // token without a label
  fake.addSlot(5, true, "noinfo", 0, CKR_DEVICE_ERROR); // slot description unreadable
  int rc = -1;
  // Only slots 1, 3 and 4 appear, in slot order. An unreadable label is replaced by the error text
  // and a missing one by an empty string, while slots 2 and 5 are left out.
  EXPECT_EQ((std::vector<std::string>{"first", "! Token Error !", ""}), labels(&rc));
  EXPECT_EQ(0, rc);
}

// The two tokens fail with different errors but get the same text, and the call as a whole still
// succeeds with 0.
TEST_F(Pkcs11TokenFake, AllLabelsFailingStillListsEveryPresentToken) {
  fake.addSlot(1, true, "a", CKR_FUNCTION_FAILED);
  fake.addSlot(2, true, "b", CKR_GENERAL_ERROR);
  int rc = -1;
  EXPECT_EQ((std::vector<std::string>{"! Token Error !", "! Token Error !"}), labels(&rc));
  EXPECT_EQ(0, rc);
}

TEST_F(Pkcs11TokenFake, NoTokenPresentGives151AndANullList) {
  fake.addSlot(1, false, nullptr);
  int rc = -1;
  EXPECT_TRUE(labels(&rc).empty());
  // With no token present the result is the error 151 and not success with an empty list.
  EXPECT_EQ(151, rc);
}

// One row names the module function to fail, the value it returns, the code the caller must get
// and the second log line expected for it.
struct FailureCase {
  const char* name;
  const char* function;
  unsigned long rv;
  int code;
  const char* line2;
};

class Pkcs11TokenFakeFailure : public Pkcs11TokenFake,
                               public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Pkcs11TokenFakeFailure, SlotListFailureIsMappedAndLogged) {
  const FailureCase& c = GetParam();
  fake.addSlot(1, true, "tok");
  fake.setRv(c.function, c.rv);
  int rc = -1;
  EXPECT_TRUE(labels(&rc).empty());
  EXPECT_EQ(c.code, rc);
  // The first log line carries the internal error behind the code: 577903 for 142 and 577900 for
  // 140. On failure the first captured line is printed as a hint.
  EXPECT_TRUE(log.has("KMPKCS11_GetCryptoTokenLabelList() 8000, module=" + module +
                      ", errCode=" + std::to_string(c.code == 142 ? 577903 : 577900)))
      << (log.lines().empty() ? "" : log.lines().front());
  EXPECT_TRUE(log.has(c.line2));
}

INSTANTIATE_TEST_SUITE_P(
    Map, Pkcs11TokenFakeFailure,
    ::testing::Values(FailureCase{"failed", "C_GetSlotList", CKR_FUNCTION_FAILED, 142,
                                  "KMPKCS11_GetCryptoTokenLabelList() 8020"},
                      FailureCase{"other", "C_GetSlotList", CKR_DEVICE_ERROR, 140,
                                  "KMPKCS11_GetCryptoTokenLabelList() 8030"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(Pkcs11TokenFake, ModuleThatCannotBeLoadedGives140) {
  // The directory is made for this test and nothing is written to it, so the file named in it
  // cannot exist.
  p11test::TempDir dir;
  std::string missing = dir.file("nomodule.so");
  VEXKM_LabelList* list = nullptr;
  EXPECT_EQ(140, KMPKCS11_GetCryptoTokenLabelList(missing.c_str(), &list));
  EXPECT_EQ(nullptr, list);
  EXPECT_TRUE(log.has("RUVPKCS11MgrList::addMgrByModuleName 8000, module name=" + missing +
                      ", errCode=577001"));
  EXPECT_TRUE(log.has("RUVPKCS11MgrList::addMgrByModuleName 8030"));
  EXPECT_TRUE(log.has("RUVPKCS11MgrList::addMgrByModuleName 8500, pkcs11Mgr=0"));
  unsigned char required = 0;
  // The other entry points load the module in the same way, so they must end with the same 140
  // before label or PIN play a part.
  EXPECT_EQ(140, KMPKCS11_IsPasswordRequiredCryptoToken(missing.c_str(), "x", &required));
  VEXKM_DB_HANDLE h = 0;
  EXPECT_EQ(140, KMPKCS11_OpenCryptoTokenWith(registrar, missing.c_str(), "x", "1234", false, &h));
  EXPECT_EQ(140, KMPKCS11_ChangeCryptoTokenPassword(missing.c_str(), "x", "1", "2"));
}

TEST_F(Pkcs11TokenFake, ConcurrentCallsLoadAndFinaliseTheModuleInTurn) {
  fake.addSlot(1, true, "tok");
  // Six threads with 25 calls each make 150 calls that load and release the module while others do
  // the same.
  constexpr int kThreads = 6;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        VEXKM_LabelList* list = nullptr;
        // Failures are counted per thread and checked after the joins, so no counter is shared.
        if (KMPKCS11_GetCryptoTokenLabelList(module.c_str(), &list) != 0) ++failures[t];
        VEXKM_FreeLabelList(list);
      }
    });
  for (std::thread& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(0, f);
  // Every initialisation was ours and was matched by one finalisation.
  EXPECT_EQ(fake.initCalls(), fake.finalizeCalls());
  // Without this the equality above would also hold for 0 and 0. No exact number is expected, as
  // it depends on how the threads interleave.
  EXPECT_LE(1, fake.initCalls());
}

TEST_F(Pkcs11TokenFake, TwoTokensWithOneLabelTheFirstSlotWins) {
  fake.addSlot(5, false, nullptr);
  fake.addSlot(6, true, "same");
  fake.addSlot(7, true, "same");
  RUVPKCS11MgrList list;
  VEXSlotManager* found = nullptr;
  ASSERT_EQ(0, list.GetSlotManager(module.c_str(), "same", &found));
  // The caller owns the slot manager that was found, so it is taken over at once.
  std::unique_ptr<VEXSlotManager> slot(found);
  ASSERT_NE(nullptr, slot);
  EXPECT_EQ(6u, slot->getSlotId());
  // A label that only an absent token could carry is not found.
  found = nullptr;
  // The absent token in slot 5 has no label, yet an empty search text must not match it.
  EXPECT_EQ(137, list.GetSlotManager(module.c_str(), "", &found));
  EXPECT_EQ(nullptr, found);
}

TEST_F(Pkcs11TokenFake, ModuleListKeepsOneManagerPerExactName) {
  fake.addSlot(1, true, "tok");
  RUVPKCS11MgrList list;
  VEXPKCS11Manager* a = nullptr;
  VEXPKCS11Manager* b = nullptr;
  EXPECT_EQ(0, list.addMgrByModuleName(module.c_str(), &a));
  EXPECT_TRUE(log.has("RUVPKCS11MgrList::addMgrByModuleName 8500, pkcs11Mgr=1"));
  // -1 tells that the module was already in the list; the existing manager is handed back and no
  // second one is added.
  EXPECT_EQ(-1, list.addMgrByModuleName(module.c_str(), &b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(1u, list.size());
  // A name differing in letter case names another (here: missing) module.
  std::string upper = module;
  // Only ASCII letters are changed, so the path differs from the loaded one in nothing but case.
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  EXPECT_EQ(nullptr, list.findByModuleName(upper.c_str()));
  EXPECT_EQ(140, list.addMgrByModuleName(upper.c_str(), &b));
  // Before the call b still pointed to the first manager, so this shows that a failure clears the
  // output.
  EXPECT_EQ(nullptr, b);
  EXPECT_EQ(1u, list.size());
  EXPECT_EQ(66, list.addMgrByModuleName(nullptr, &b));
  VEXSlotManager* s = nullptr;
  EXPECT_EQ(66, list.GetSlotManager(module.c_str(), nullptr, &s));
}

// A list whose module connection yields no manager.
class NullConnectList : public RUVPKCS11MgrList {
 protected:
  // Replaces the step that loads the module, which lets the list be tested with a connection that
  // returns null without throwing.
  VEXPKCS11Manager* connect(const char*) override { return nullptr; }
};

TEST_F(Pkcs11TokenFake, NullManagerIsAFailureAndNeverAppended) {
  NullConnectList list;
  VEXPKCS11Manager* m = nullptr;
  EXPECT_EQ(140, list.addMgrByModuleName(module.c_str(), &m));
  EXPECT_EQ(nullptr, m);
  EXPECT_EQ(0u, list.size());
  VEXSlotManager* s = nullptr;
  // The slot search adds the module first, so the same failure comes out of it and no slot is
  // looked at.
  EXPECT_EQ(140, list.GetSlotManager(module.c_str(), "tok", &s));
  EXPECT_EQ(nullptr, s);
}

TEST_F(Pkcs11TokenFake, SlotSearchFailureIsMapped) {
  // The fifth argument makes the slot description fail. The label list left out such a slot after
  // CKR_DEVICE_ERROR; here the search stops and reports CKR_FUNCTION_FAILED as 142.
  fake.addSlot(1, true, "tok", 0, CKR_FUNCTION_FAILED);
  RUVPKCS11MgrList list;
  VEXSlotManager* s = nullptr;
  EXPECT_EQ(142, list.GetSlotManager(module.c_str(), "tok", &s));
  EXPECT_TRUE(log.has("RUVPKCS11MgrList::GetSlotManager() 8000, errCode=577903"));
  EXPECT_TRUE(log.has("RUVPKCS11MgrList::GetSlotManager() 8020"));
}

TEST_F(Pkcs11TokenFake, TokenWithoutPinNeedsNoPasswordAndRefusesAChange) {
  // The sixth argument says that the token needs no login.
  fake.addSlot(1, true, "open", 0, 0, false);
  unsigned char required = 1;
  EXPECT_EQ(0, KMPKCS11_IsPasswordRequiredCryptoToken(module.c_str(), "open", &required));
  EXPECT_EQ(0, required);
  EXPECT_FALSE(log.has("KMPKCS11_IsPasswordRequiredCryptoToken() 0130"));
  // The change is refused with 139 before the PINs are tried, which the login count of 0 confirms.
  EXPECT_EQ(139, KMPKCS11_ChangeCryptoTokenPassword(module.c_str(), "open", "1234", "5678"));
  EXPECT_TRUE(log.has("KMPKCS11_ChangeCryptoTokenPassword() 0030"));
  EXPECT_EQ(0, fake.loginCalls());
}

TEST_F(Pkcs11TokenFake, PasswordQueryFailureLogsAndReleasesTheSlot) {
  // The label search reads the token once; the password query after it fails.
  fake.addSlot(1, true, "tok", CKR_FUNCTION_FAILED);
  // Lets one token read succeed, enough for the label search, and fails the reads after it. The
  // configured error then comes up in the password query itself.
  fake.tokenInfoFailsAfter(1, 1);
  unsigned char required = 1;
  EXPECT_EQ(142, KMPKCS11_IsPasswordRequiredCryptoToken(module.c_str(), "tok", &required));
  EXPECT_EQ(0, required);
  EXPECT_TRUE(log.has("KMPKCS11_IsPasswordRequiredCryptoToken() 0120"));
  EXPECT_TRUE(log.has("KMPKCS11_IsPasswordRequiredCryptoToken() 8000"));
  EXPECT_TRUE(log.has("KMPKCS11_IsPasswordRequiredCryptoToken() 8020"));
  // Written after the error lines. That the slot was really released is shown by the module count
  // in TearDown.
  EXPECT_TRUE(log.has("KMPKCS11_IsPasswordRequiredCryptoToken() 8080"));
}

TEST_F(Pkcs11TokenFake, FunctionFailedAtLoginGives142) {
  fake.addSlot(1, true, "tok");
  fake.setRv("C_Login", CKR_FUNCTION_FAILED);
  VEXKM_DB_HANDLE h = 9;
  EXPECT_EQ(142, KMPKCS11_OpenCryptoTokenWith(registrar, module.c_str(), "tok", "1234", false, &h));
  EXPECT_EQ(0u, h);
  EXPECT_TRUE(log.has("KMPKCS11_OpenCryptoToken() 8000, errCode=577903"));
  EXPECT_TRUE(log.has("KMPKCS11_OpenCryptoToken() 8020"));
  // The login needs a session, so one was opened before the failure and has to be closed again.
  EXPECT_EQ(0, fake.openSessions());
}

TEST_F(Pkcs11TokenFake, OpenChangeAndReopenOnTheFakeToken) {
  // The last argument is the PIN that the fake token checks at login.
  fake.addSlot(1, true, "tok", 0, 0, true, "1234");
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(0, KMPKCS11_OpenCryptoTokenWith(registrar, module.c_str(), "tok", "1234", false, &h));
  EXPECT_EQ(1, fake.loggedIn(1));
  registrar.remove(h);
  EXPECT_EQ(0, fake.openSessions());
  EXPECT_EQ(0, KMPKCS11_ChangeCryptoTokenPassword(module.c_str(), "tok", "1234", "98765"));
  // The failing open comes before the good one, which shows that the old PIN no longer works after
  // the change.
  EXPECT_EQ(16, KMPKCS11_OpenCryptoTokenWith(registrar, module.c_str(), "tok", "1234", false, &h));
  EXPECT_EQ(0, KMPKCS11_OpenCryptoTokenWith(registrar, module.c_str(), "tok", "98765", false, &h));
  // Looks through everything logged so far for both PINs, including the lines of the change and of
  // the refused open.
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(std::string::npos, line.find("98765")) << line;
    EXPECT_EQ(std::string::npos, line.find("1234")) << line;
  }
  // A too-short new PIN is the token's refusal (its own error, 140 here).
  EXPECT_EQ(140, KMPKCS11_ChangeCryptoTokenPassword(module.c_str(), "tok", "98765", "1"));
}

TEST_F(Pkcs11TokenFake, TokenLeftOpenAtProcessExitIsNotCalledAfterItsTeardown) {
  // Set before the fork so that the child inherits the description of the slot.
  fake.addSlot(1, true, "tok");
  pid_t pid = fork();
  ASSERT_NE(-1, pid);
  if (pid == 0) {
    VEXKM_DB_HANDLE h = 0;
    // The global registrar is used because std::exit does not destroy the fixture. Its destructor
    // therefore runs during the exit and meets the store that is still open.
    if (KMPKCS11_OpenCryptoTokenWith(g_exitRegistrar, module.c_str(), "tok", "1234", false, &h) != 0)
      _exit(3);
    std::exit(0);  // the token is still open and logged in when the process ends
  }
  int status = 0;
  // Waits for exactly this child, so the status read below belongs to it.
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
