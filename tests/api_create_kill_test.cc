// A native key database creation killed at random moments, seen through the
// shared library: whatever the moment, the name holds nothing, a complete
// database with every default CA, or an unfinished set that refuses to open
// and that the next creation replaces. Afterwards VEXKM_RemoveKeyDb leaves
// the directory empty (journals included).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "frame_util.h"
#include "vexkm.h"

namespace {

constexpr const char* kPassword = "Kill-pw-1";

std::vector<std::string> keyLabels(VEXKM_DB_HANDLE h) {
  VEXKM_LabelList* list = nullptr;
  EXPECT_EQ(VEXKM_GetKeyDbLabelList(h, &list), 0);
  std::vector<std::string> out;
  for (const VEXKM_LabelList* l = list; l != nullptr; l = l->next) out.emplace_back(l->label);
  VEXKM_FreeLabelList(list);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + " ";
  return s;
}

class ApiCreateKill : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(VEXKM_Init(), 0); }
  frametest::TempDir dir;
  std::string kdb = dir.file("kill.kdb");
};

TEST_F(ApiCreateKill, EveryKilledCreateLeavesNothingACompleteSetOrAReplaceableOne) {
  // The reference: an uninterrupted creation, timed to spread the kills over it.
  VEXKM_DB_HANDLE h = 0;
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(VEXKM_CreateNewKeyDb(kdb.c_str(), kPassword, 0, &h), 0);
  auto full = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  const std::vector<std::string> defaults = keyLabels(h);
  ASSERT_FALSE(defaults.empty());
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  ASSERT_EQ(VEXKM_RemoveKeyDb(kdb.c_str()), 0);
  ASSERT_TRUE(listDir(dir.path()).empty());

  std::mt19937 rng(std::random_device{}());
  // Most kills fall after the key derivation, where the files are made.
  std::uniform_int_distribution<long> early(0, full.count() / 3), late(full.count() / 3, full.count() * 6 / 5);
  std::map<std::string, int> outcomes;
  constexpr int kTrials = 60;
  for (int trial = 0; trial < kTrials; ++trial) {
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      VEXKM_DB_HANDLE child = 0;
      int rc = VEXKM_CreateNewKeyDb(kdb.c_str(), kPassword, 0, &child);
      _exit(rc == 0 ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(trial % 3 == 0 ? early(rng) : late(rng)));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "trial " << trial << ": the creation failed by itself";

    std::string outcome;
    std::vector<std::string> left = listDir(dir.path());
    if (left.empty()) {
      outcome = "name free";
    } else {
      int rc = VEXKM_OpenKeyDb2(kdb.c_str(), kPassword, &h);
      if (rc == 0) {
        ASSERT_EQ(keyLabels(h), defaults) << "trial " << trial << ": opens partial; files " << joined(left);
        ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
        outcome = WIFEXITED(status) ? "finished" : "complete";
      } else {
        // Nothing opens that is not a whole database (the companions are
        // placed before the key database); the next creation takes the name
        // over.
        bool keyDbThere = std::find(left.begin(), left.end(), "kill.kdb") != left.end();
        ASSERT_EQ(rc, keyDbThere ? VEXKM_ERR_DATABASE_INVALID_FILE_TYPE : VEXKM_ERR_KEYDB_NOT_EXIST)
            << "trial " << trial << ": files " << joined(left);
        ASSERT_EQ(h, 0u);
        rc = VEXKM_CreateNewKeyDb(kdb.c_str(), kPassword, 0, &h);
        ASSERT_EQ(rc, 0) << "trial " << trial << ": blocks create; files " << joined(left);
        EXPECT_EQ(keyLabels(h), defaults);
        ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
        outcome = "unfinished, replaced";
      }
    }
    ++outcomes[outcome];
    ASSERT_EQ(VEXKM_RemoveKeyDb(kdb.c_str()), 0);
    ASSERT_EQ(joined(listDir(dir.path())), "") << "trial " << trial << " (" << outcome << ")";
  }
  std::string summary;
  for (const auto& [what, n] : outcomes) summary += what + ": " + std::to_string(n) + "; ";
  RecordProperty("outcomes", summary);
  std::printf("%d killed creations (full creation %ld us): %s\n", kTrials, static_cast<long>(full.count()),
              summary.c_str());
}

}  // namespace
