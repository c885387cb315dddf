// A native key database shared by two processes while one of them changes
// its password: the other process's handles and opens must see "wrong
// password" or "busy", never a damaged database, and must write nothing under
// a password the database no longer has.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "frame_util.h"
#include "vexkm.h"

namespace {

using frametest::runInChild;

// The labels of a handle's key database, or the failure's code in rc.
std::vector<std::string> keyLabels(VEXKM_DB_HANDLE h, int& rc) {
  VEXKM_LabelList* list = nullptr;
  rc = VEXKM_GetKeyDbLabelList(h, &list);
  std::vector<std::string> out;
  for (const VEXKM_LabelList* l = list; l != nullptr; l = l->next) out.emplace_back(l->label);
  VEXKM_FreeLabelList(list);
  return out;
}

class ApiKeyDbProcess : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(VEXKM_Init(), 0); }
  frametest::TempDir dir;
  const std::string kdb = dir.file("shared.kdb");
};

// A handle opened before another process changed the password writes
// nothing: its calls fail with "wrong password" and the database keeps what
// it had, readable under the new password only.
TEST_F(ApiKeyDbProcess, HandleOpenedBeforeAPasswordChangeWritesNothing) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(kdb.c_str(), "Before-pw-1", 0, 1, 0, 0, &h), 0);
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  ASSERT_EQ(VEXKM_OpenKeyDbMode2(kdb.c_str(), "Before-pw-1", "rw", &h), 0);

  ASSERT_EQ(runInChild([&] { return VEXKM_ChangeKeyDbPwd2(kdb.c_str(), "Before-pw-1", "After-pw-2", 0); }), 0);

  EXPECT_EQ(VEXKM_StoreCATrust(h, 1), VEXKM_ERR_DATABASE_INVALID_PASSWORD);
  int rc = -1;
  EXPECT_TRUE(keyLabels(h, rc).empty());
  EXPECT_EQ(rc, VEXKM_ERR_DATABASE_INVALID_PASSWORD);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);

  EXPECT_EQ(VEXKM_OpenKeyDb2(kdb.c_str(), "Before-pw-1", &h), VEXKM_ERR_DATABASE_INVALID_PASSWORD);
  ASSERT_EQ(VEXKM_OpenKeyDbMode2(kdb.c_str(), "After-pw-2", "ro", &h), 0);
  EXPECT_TRUE(keyLabels(h, rc).empty()) << "nothing was written under the old password";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

// Opens (and a listing through each open handle) racing a child that flips
// the password back and forth: each outcome is success, "wrong password" or
// "busy", whatever moment the change commits at.
TEST_F(ApiKeyDbProcess, OpensRacingPasswordChangesSeeNoDamage) {
  const char* pw[2] = {"Race-pw-1", "Race-pw-2"};
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(kdb.c_str(), pw[0], 0, 1, 0, 0, &h), 0);
  ASSERT_EQ(VEXKM_StoreCATrust(h, 1), 0);  // records in every change's rewrite
  int rc = -1;
  const size_t stored = keyLabels(h, rc).size();
  ASSERT_EQ(rc, 0);
  ASSERT_GT(stored, 0u);
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    // Each change either commits or finds the database busy; anything else
    // is a failure of the child.
    int cur = 0, exitCode = 0;
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(2);
    for (int i = 0; i < 10 && exitCode == 0; ++i) {
      int r = VEXKM_ChangeKeyDbPwd2(kdb.c_str(), pw[cur], pw[1 - cur], 0);
      if (r == 0)
        cur = 1 - cur;
      else if (r != VEXKM_ERR_DATABASE_BUSY)
        exitCode = 10;
    }
    _exit(exitCode);
  }
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);

  std::map<int, int> opens, listings;
  int status = 0;
  for (int i = 0; waitpid(child, &status, WNOHANG) == 0; ++i) {
    VEXKM_DB_HANDLE x = 0;
    int r = VEXKM_OpenKeyDbMode2(kdb.c_str(), pw[0], i % 2 ? "ro" : "rw", &x);
    ++opens[r];
    if (r == 0) {
      int lr = -1;
      std::vector<std::string> labels = keyLabels(x, lr);
      ++listings[lr];
      if (lr == 0) {
        EXPECT_EQ(labels.size(), stored);
      }
      EXPECT_EQ(VEXKM_CloseKeyDb(x), 0);
    }
  }
  ASSERT_TRUE(WIFEXITED(status)) << "the child died";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a password change failed otherwise than busy";

  std::string seen;
  for (auto [code, n] : opens) seen += " open " + std::to_string(code) + " x" + std::to_string(n);
  for (auto [code, n] : listings) seen += " list " + std::to_string(code) + " x" + std::to_string(n);
  for (auto [code, n] : opens)
    EXPECT_TRUE(code == 0 || code == VEXKM_ERR_DATABASE_INVALID_PASSWORD || code == VEXKM_ERR_DATABASE_BUSY)
        << seen;
  for (auto [code, n] : listings)
    EXPECT_TRUE(code == 0 || code == VEXKM_ERR_DATABASE_INVALID_PASSWORD || code == VEXKM_ERR_DATABASE_BUSY)
        << seen;
  EXPECT_EQ(opens.count(VEXKM_ERR_DATABASE_CORRUPTION), 0u) << seen;

  // Whichever password the set ended with, it opens and lists in full.
  int last = -1;
  for (const char* p : pw) {
    if (VEXKM_OpenKeyDbMode2(kdb.c_str(), p, "ro", &h) != 0) continue;
    keyLabels(h, last);
    EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
    break;
  }
  EXPECT_EQ(last, 0);
}

}  // namespace
