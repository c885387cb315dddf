// Several writers of one PKCS#12 key database, in separate processes, through
// the shared library: a handle never writes its old picture of the file over
// what another process committed meanwhile.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "frame_util.h"
#include "keylabels.h"
#include "vexkm.h"

namespace {

using frametest::readFile;
using frametest::runInChild;

using vexkmtest::keyLabels;

// The labels of the database file, opened read-only with the password; empty
// with a failure when it does not open.
std::vector<std::string> labelsOf(const std::string& file, const char* password) {
  VEXKM_DB_HANDLE h = 0;
  int rc = VEXKM_OpenKeyDbMode2(file.c_str(), password, "ro", &h);
  EXPECT_EQ(rc, 0) << file;
  if (rc != 0) return {};
  std::vector<std::string> labels = keyLabels(h);
  VEXKM_CloseKeyDb(h);
  return labels;
}

std::vector<std::string> merged(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

class ApiP12Writers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VEXKM_Init(), 0);
    VEXKM_DB_HANDLE h = 0;
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(file.c_str(), "Old-pass-1", 0, 5, 0, 0, &h), 0);
    ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
    // The labels each CA set gives an empty database.
    for (int set : {1, 2}) {
      ASSERT_EQ(VEXKM_CreateNewKeyDbData("Probe-pass-1", 0, &h), 0);
      ASSERT_EQ(VEXKM_StoreCATrust(h, set), 0);
      setLabels[set] = keyLabels(h);
      ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
      ASSERT_FALSE(setLabels[set].empty()) << "set " << set << " gives no certificate today";
    }
    ASSERT_NE(merged(setLabels[1], setLabels[2]), setLabels[1]) << "set 2 must add labels to set 1";
  }

  frametest::TempDir dir;
  const std::string file = dir.file("shared.p12");
  std::vector<std::string> setLabels[3];
};

// What another process does to the file while this one holds a read-write
// handle opened before it; the handle's next write must then be refused as
// busy and leave the file exactly as the other process left it.
struct OtherProcessStep {
  const char* what;
  std::function<int(const std::string& file)> run;
  const char* passwordAfter;  // opens the file afterwards; null: no file
};

TEST_F(ApiP12Writers, AnOldHandleNeverWritesOverAnotherProcessesCommit) {
  const OtherProcessStep steps[] = {
      {"changes the password",
       [](const std::string& f) { return VEXKM_ChangeKeyDbPwd2(f.c_str(), "Old-pass-1", "New-pass-2", 0); },
       "New-pass-2"},
      {"adds certificates",
       [](const std::string& f) {
         VEXKM_DB_HANDLE h = 0;
         int rc = VEXKM_OpenKeyDb2(f.c_str(), "Old-pass-1", &h);
         if (rc == 0) rc = VEXKM_StoreCATrust(h, 2);
         VEXKM_CloseKeyDb(h);
         return rc;
       },
       "Old-pass-1"},
      {"removes the database", [](const std::string& f) { return VEXKM_RemoveKeyDb(f.c_str()); }, nullptr},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    VEXKM_DB_HANDLE h = 0;
    ASSERT_EQ(VEXKM_RemoveKeyDb(file.c_str()), 0);
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(file.c_str(), "Old-pass-1", 0, 5, 0, 0, &h), 0) << "fresh file";
    ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
    ASSERT_EQ(VEXKM_OpenKeyDb2(file.c_str(), "Old-pass-1", &h), 0);
    ASSERT_EQ(runInChild([&] { return step.run(file); }), 0);
    const bool present = VEXKM_IsFilePresent(file.c_str()) == 1;
    const std::string after = readFile(file);

    EXPECT_EQ(VEXKM_StoreCATrust(h, 1), VEXKM_ERR_DATABASE_BUSY);
    // Neither a later write nor the close sneaks the old picture in.
    EXPECT_EQ(VEXKM_StoreCATrust(h, 2), VEXKM_ERR_DATABASE_BUSY);
    EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
    EXPECT_EQ(VEXKM_IsFilePresent(file.c_str()) == 1, present);
    EXPECT_TRUE(readFile(file) == after) << "the file was rewritten";

    if (step.passwordAfter == nullptr) {
      EXPECT_FALSE(present);
      continue;
    }
    // A handle opened after the other process's commit writes as usual.
    std::vector<std::string> before = labelsOf(file, step.passwordAfter);
    ASSERT_EQ(VEXKM_OpenKeyDb2(file.c_str(), step.passwordAfter, &h), 0);
    EXPECT_EQ(VEXKM_StoreCATrust(h, 1), 0);
    EXPECT_EQ(VEXKM_StoreCATrust(h, 2), 0) << "a handle's own commits do not make it stale";
    EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
    EXPECT_EQ(labelsOf(file, step.passwordAfter), merged(before, merged(setLabels[1], setLabels[2])));
    if (std::string(step.passwordAfter) != "Old-pass-1") {
      EXPECT_EQ(VEXKM_OpenKeyDbMode2(file.c_str(), "Old-pass-1", "ro", &h), VEXKM_ERR_DATABASE_INVALID_PASSWORD);
    }
  }
}

// Two processes insert different CA sets into one file at the same moment,
// each retrying on a fresh handle when told the file is busy: both sets end
// up in the file, round after round (a check of the file that is not held
// across the rename would let one of them silently replace the other).
TEST_F(ApiP12Writers, ConcurrentWritersLoseNoCommit) {
  const auto all = merged(setLabels[1], setLabels[2]);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
      std::fflush(nullptr);
      children[c] = fork();
      ASSERT_GE(children[c], 0);
      if (children[c] == 0) {
        close(start[1]);
        VEXKM_DB_HANDLE h = 0;
        if (VEXKM_OpenKeyDb2(file.c_str(), "Old-pass-1", &h) != 0) _exit(10);
        char go = 0;
        if (read(start[0], &go, 1) != 0) _exit(11);  // released when the parent closes its end
        for (int attempt = 0; attempt < 50; ++attempt) {
          int rc = VEXKM_StoreCATrust(h, c + 1);
          if (rc == 0) _exit(0);
          // Any other code is the child's exit status, for the report below.
          if (rc != VEXKM_ERR_DATABASE_BUSY) _exit(rc > 0 && rc < 256 ? rc : 12);
          VEXKM_CloseKeyDb(h);
          // Opening reads the file while the other writer may hold it: busy
          // there is the same answer as busy at the write.
          int opened = VEXKM_ERR_DATABASE_BUSY;
          for (int tries = 0; opened == VEXKM_ERR_DATABASE_BUSY && tries < 50; ++tries)
            opened = VEXKM_OpenKeyDb2(file.c_str(), "Old-pass-1", &h);
          if (opened != 0) _exit(opened > 0 && opened < 256 ? opened : 13);
        }
        _exit(14);
      }
    }
    close(start[0]);
    close(start[1]);  // both children go
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "exit " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ", status " << status;
    }
    EXPECT_EQ(labelsOf(file, "Old-pass-1"), all);
    // Back to an empty file for the next round.
    VEXKM_DB_HANDLE h = 0;
    ASSERT_EQ(VEXKM_RemoveKeyDb(file.c_str()), 0);
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(file.c_str(), "Old-pass-1", 0, 5, 0, 0, &h), 0);
    ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  }
}

}  // namespace
