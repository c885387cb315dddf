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
#include "keylabels.h"
#include "vexkm.h"

namespace {

constexpr const char* kPassword = "Kill-pw-1";

using vexkmtest::keyLabels;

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

// Has the child ended? (It stays to be reaped.)
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

class ApiCreateKill : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(VEXKM_Init(), 0); }
  frametest::TempDir dir;
  std::string kdb = dir.file("kill.kdb");
};

TEST_F(ApiCreateKill, EveryKilledCreateLeavesNothingACompleteSetOrAReplaceableOne) {
  // The reference: an uninterrupted creation in a child, watched to learn
  // when its first file appears and when it ends, so that most kills fall
  // in the part of its life that writes files.
  using Clock = std::chrono::steady_clock;
  std::fflush(nullptr);
  const auto t0 = Clock::now();
  pid_t ref = fork();
  ASSERT_GE(ref, 0);
  if (ref == 0) {
    VEXKM_DB_HANDLE child = 0;
    _exit(VEXKM_CreateNewKeyDb(kdb.c_str(), kPassword, 0, &child) == 0 ? 0 : 1);
  }
  Clock::duration firstFile{}, full{};
  for (int status = 0;;) {
    if (firstFile == Clock::duration{} && !listDir(dir.path()).empty()) firstFile = Clock::now() - t0;
    pid_t done = waitpid(ref, &status, WNOHANG);
    ASSERT_GE(done, 0);
    if (done == ref) {
      full = Clock::now() - t0;
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  auto us = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };
  if (firstFile == Clock::duration{}) firstFile = full;
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_OpenKeyDb2(kdb.c_str(), kPassword, &h), 0);
  const std::vector<std::string> defaults = keyLabels(h);
  ASSERT_FALSE(defaults.empty());
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  ASSERT_EQ(VEXKM_RemoveKeyDb(kdb.c_str()), 0);
  ASSERT_TRUE(listDir(dir.path()).empty());

  std::mt19937 rng(std::random_device{}());
  // A quarter of the kills at any moment before the first file appears; the
  // rest at a random moment after it appears (the part that writes files).
  std::uniform_int_distribution<long> early(0, us(firstFile)), late(0, us(full - firstFile) * 6 / 5 + 100);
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
    if (trial % 4 == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(early(rng)));
    } else {
      while (listDir(dir.path()).empty() && !hasEnded(pid)) std::this_thread::sleep_for(std::chrono::microseconds(20));
      std::this_thread::sleep_for(std::chrono::microseconds(late(rng)));
    }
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
  std::printf("%d killed creations (first file after %ld us, done after %ld us): %s\n", kTrials,
              static_cast<long>(us(firstFile)), static_cast<long>(us(full)), summary.c_str());
}

}  // namespace
