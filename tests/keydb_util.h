// Helpers of the key-database tests: a private directory, the library made
// ready, a child process that keeps a database busy, and small file checks.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frame_util.h"
#include "vexkm.h"

namespace keydbtest {

using frametest::readFile;
using frametest::TempDir;

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

inline std::vector<std::string> labels(const VEXKM_LabelList* list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next) out.emplace_back(list->label);
  return out;
}

// The library initialised once per test program; every test makes its own
// directory.
class KeyDbTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(VEXKM_Init(), 0); }
  std::string kdb(const std::string& base = "key") const { return dir.file(base + ".kdb"); }
  // Creates a native database without default CAs and closes it.
  void makeDb(const std::string& path, const char* password, int expire = 0) {
    VEXKM_DB_HANDLE h = 0;
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(path.c_str(), password, expire, 1, 0, 0, &h), 0);
    ASSERT_NE(h, 0u);
    ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  }
  TempDir dir;
};

// A child process that holds the key database file under an exclusive write
// lock (the lock of a commit in progress) until released.
class BusyHolder {
 public:
  explicit BusyHolder(const std::string& kdbPath) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      sqlite3* db = nullptr;
      if (sqlite3_open(kdbPath.c_str(), &db) != SQLITE_OK ||
          sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
        _exit(5);
      char c = 1;
      if (write(ready[1], &c, 1) != 1) _exit(2);
      if (read(release[0], &c, 1) < 0) _exit(3);
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char c = 0;
    ready_ = read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~BusyHolder() { release(); }
  bool ready() const { return ready_; }
  // Lets the lock go and waits for the child to end.
  void release() {
    if (pid_ <= 0) return;
    close(release_);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool ready_ = false;
};

}  // namespace keydbtest
