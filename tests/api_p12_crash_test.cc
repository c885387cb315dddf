// PKCS#12 key databases whose writer is killed (SIGKILL) at a random moment,
// through the shared library: the name holds either nothing or a complete
// file, never an empty or partial one, and the temporary files a killed
// writer leaves go with the next successful write or the removal of the
// database.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame_util.h"
#include "keylabels.h"
#include "vexkm.h"

namespace {

using frametest::readFile;
using Clock = std::chrono::steady_clock;

using vexkmtest::keyLabels;

std::set<std::string> entriesOf(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  closedir(d);
  return names;
}

void writeFile(const std::string& path, const std::string& content) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(std::fwrite(content.data(), 1, content.size(), f), content.size());
  std::fclose(f);
}

// Runs body in a child and kills it after the delay (unless it is done by
// then); true when it was killed before it finished.
bool killedDuring(const std::function<void()>& body, std::chrono::microseconds delay) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return false;
  }
  if (pid == 0) {
    body();
    _exit(0);
  }
  std::this_thread::sleep_for(delay);
  kill(pid, SIGKILL);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return WIFSIGNALED(status);
}

class ApiP12Crash : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VEXKM_Init(), 0);
    // Files that are not ours (near misses of the temporary-file pattern):
    // they must outlive every write and removal.
    for (const char* n : {"key.p12.tmp.notours1", "key.p12.tmp.ABCDEFG"}) {
      writeFile(dir.file(n), std::string("not ours: ") + n);
      foreign.insert(n);
    }
  }

  // Only the database (when expected) and the foreign files are left.
  void expectNoLeftovers(bool withDatabase) {
    std::set<std::string> expected = foreign;
    if (withDatabase) expected.insert("key.p12");
    EXPECT_EQ(entriesOf(dir.path()), expected);
    for (const std::string& n : foreign) EXPECT_EQ(readFile(dir.file(n)), "not ours: " + n);
  }

  frametest::TempDir dir;
  const std::string db = dir.file("key.p12");
  std::set<std::string> foreign;
  std::mt19937 rng{std::random_device{}()};
};

// Killed during VEXKM_CreateNewKeyDb of a ".p12" with its default CAs:
// afterwards either no file at the name, or one that opens with every
// default CA. The next successful write (every other trial) or a removal
// leaves no temporary file.
TEST_F(ApiP12Crash, AKilledCreateLeavesNothingOrTheWholeFile) {
  // The complete file, and how long a creation takes here (the kills are
  // spread over a little more than that). The first creation of a process
  // pays for one-time set-up and is not timed.
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDb(db.c_str(), "Crash-pass-1", 0, &h), 0);
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  ASSERT_EQ(VEXKM_RemoveKeyDb(db.c_str()), 0);
  const auto start = Clock::now();
  ASSERT_EQ(VEXKM_CreateNewKeyDb(db.c_str(), "Crash-pass-1", 0, &h), 0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  const std::vector<std::string> complete = keyLabels(h);
  ASSERT_FALSE(complete.empty());
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  ASSERT_EQ(VEXKM_RemoveKeyDb(db.c_str()), 0);
  std::uniform_int_distribution<long> delay(0, took.count() * 3 / 2 + 1000);

  int none = 0, whole = 0, killed = 0;
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    killed += killedDuring(
        [&] {
          VEXKM_DB_HANDLE c = 0;
          VEXKM_CreateNewKeyDb(db.c_str(), "Crash-pass-1", 0, &c);
        },
        std::chrono::microseconds(delay(rng)));
    const bool present = VEXKM_IsFilePresent(db.c_str()) == 1;
    if (present) {
      ++whole;
      ASSERT_EQ(VEXKM_OpenKeyDbMode2(db.c_str(), "Crash-pass-1", "ro", &h), 0) << "a file that does not open";
      EXPECT_EQ(keyLabels(h), complete) << "a file without all its default CAs";
      EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
    } else {
      ++none;
    }
    if (trial % 2 == 0) {
      ASSERT_EQ(VEXKM_RemoveKeyDb(db.c_str()), 0);
      expectNoLeftovers(false);
      continue;
    }
    // A successful write: into the file left there, or a new creation.
    if (present) {
      ASSERT_EQ(VEXKM_OpenKeyDb2(db.c_str(), "Crash-pass-1", &h), 0);
      EXPECT_EQ(VEXKM_StoreCATrust(h, 2), 0);
    } else {
      ASSERT_EQ(VEXKM_CreateNewKeyDb(db.c_str(), "Crash-pass-1", 0, &h), 0);
    }
    EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
    expectNoLeftovers(true);
    ASSERT_EQ(VEXKM_RemoveKeyDb(db.c_str()), 0);
  }
  std::printf("killed creates: %d of 60 killed; %d left no file, %d a complete one (a create takes %ld us)\n",
              killed, none, whole, static_cast<long>(took.count()));
  EXPECT_GT(killed, 0) << "the kills must fall into creations";
}

// Killed while it rewrites an existing file again and again (password
// changes back and forth): the file opens afterwards under one of the two
// passwords with all its items, and the next successful write or the
// removal leaves no temporary file.
TEST_F(ApiP12Crash, AKilledWriterLeavesTheOldFileOrTheNew) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDb(db.c_str(), "Pass-A-1", 0, &h), 0);
  const std::vector<std::string> items = keyLabels(h);
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  const std::string original = readFile(db);
  // One rewrite's time, for the spread of the kills.
  const auto start = Clock::now();
  ASSERT_EQ(VEXKM_ChangeKeyDbPwd2(db.c_str(), "Pass-A-1", "Pass-B-2", 0), 0);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  writeFile(db, original);
  std::uniform_int_distribution<long> delay(0, took.count() * 4 + 1000);

  int underA = 0, underB = 0;
  for (int trial = 0; trial < 60; ++trial) {
    SCOPED_TRACE(trial);
    killedDuring(
        [&] {
          const char* pw[2] = {"Pass-A-1", "Pass-B-2"};
          for (int i = 0;; i ^= 1)
            if (VEXKM_ChangeKeyDbPwd2(db.c_str(), pw[i], pw[i ^ 1], 0) != 0) _exit(3);
        },
        std::chrono::microseconds(delay(rng)));
    const char* now = nullptr;
    for (const char* pw : {"Pass-A-1", "Pass-B-2"}) {
      if (VEXKM_OpenKeyDbMode2(db.c_str(), pw, "ro", &h) != 0) continue;
      now = pw;
      EXPECT_EQ(keyLabels(h), items);
      EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
    }
    ASSERT_NE(now, nullptr) << "the file opens under neither password";
    ++(now[5] == 'A' ? underA : underB);
    if (trial % 2 == 0) {
      ASSERT_EQ(VEXKM_RemoveKeyDb(db.c_str()), 0);
      expectNoLeftovers(false);
      writeFile(db, original);
      continue;
    }
    const char* other = now[5] == 'A' ? "Pass-B-2" : "Pass-A-1";
    ASSERT_EQ(VEXKM_ChangeKeyDbPwd2(db.c_str(), now, other, 0), 0);
    expectNoLeftovers(true);
    if (other[5] == 'B') {
      ASSERT_EQ(VEXKM_ChangeKeyDbPwd2(db.c_str(), other, "Pass-A-1", 0), 0);
    }
  }
  std::printf("killed writers: %d left the file under the first password, %d under the second\n", underA,
              underB);
}

}  // namespace
