// What the key-database functions leave on disk: file modes under umask 000
// (journals and super-journals included), a read-only open of a file someone
// switched to WAL mode, the stash writer given a wrong password, and the
// removal of a database with the journals a killed writer left.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "keydb_util.h"
#include "vexkm.h"

using namespace keydbtest;

namespace {

// Modes of the journal files SQLite deletes, taken just before it deletes
// them: a journal lives only for the length of a commit.
std::mutex g_seenMutex;
std::map<std::string, unsigned> g_seen;

bool isJournalName(const std::string& name) {
  return name.find("-mj") != std::string::npos ||
         (name.size() > 8 && name.compare(name.size() - 8, 8, "-journal") == 0);
}

}  // namespace

// Every unlink of the process passes here (SQLite's included) on its way to
// the C library's.
extern "C" __attribute__((visibility("default"))) int unlink(const char* path) {
  using Fn = int (*)(const char*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "unlink"));
  if (path != nullptr && isJournalName(path)) {
    struct stat st {};
    if (::lstat(path, &st) == 0) {
      std::lock_guard<std::mutex> lock(g_seenMutex);
      g_seen[std::filesystem::path(path).filename().string()] = st.st_mode & 07777;
    }
  }
  return real(path);
}

namespace {

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void writeFile(const std::string& path, const std::string& content) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

// Switches a database file to WAL mode the way a user with the sqlite3 tool
// would; once the last connection closes, only the file itself remains.
void switchToWal(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, &err), SQLITE_OK) << err;
  sqlite3_close(db);
  std::string bytes = readFile(path);
  ASSERT_GE(bytes.size(), 20u);
  ASSERT_EQ(bytes[18], 2);
  ASSERT_EQ(bytes[19], 2);
}

class KeyDbDisk : public KeyDbTest {};

TEST_F(KeyDbDisk, EveryFileIsOwnerOnlyUnderUmask000) {
  {
    std::lock_guard<std::mutex> lock(g_seenMutex);
    g_seen.clear();
  }
  mode_t old = ::umask(0);
  VEXKM_DB_HANDLE h = 0;
  // With the default CAs, so that the creation writes several files at once.
  int created = VEXKM_CreateNewKeyDb(kdb().c_str(), "pw-Mode-1", 0, &h);
  int closed = VEXKM_CloseKeyDb(h);
  // A password change commits over the three files: a super-journal.
  int changed = VEXKM_ChangeKeyDbPwd2(kdb().c_str(), "pw-Mode-1", "pw-Mode-2", 0);
  int stashed = VEXKM_StashKeyDbPwd(kdb().c_str(), "pw-Mode-2");
  ::umask(old);
  ASSERT_EQ(created, 0);
  ASSERT_EQ(closed, 0);
  ASSERT_EQ(changed, 0);
  ASSERT_EQ(stashed, 0);

  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"key.crl", "key.kdb", "key.rdb", "key.sth"}));
  for (const std::string& name : listDir(dir.path())) {
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
  std::lock_guard<std::mutex> lock(g_seenMutex);
  bool superJournal = false;
  for (const auto& [name, mode] : g_seen) {
    EXPECT_EQ(mode, 0600u) << name;
    superJournal = superJournal || name.find("-mj") != std::string::npos;
  }
  EXPECT_TRUE(superJournal) << "no commit over several files was seen";
}

TEST_F(KeyDbDisk, ReadOnlyOpenOfAWalFileChangesNothing) {
  for (const char* walFile : {"key.kdb", "key.rdb", "key.crl"}) {
    SCOPED_TRACE(walFile);
    makeDb(kdb(), "pw-Wal-1");
    switchToWal(dir.file(walFile));
    const std::vector<std::string> names = listDir(dir.path());
    const std::string bytes = readFile(dir.file(walFile));

    VEXKM_DB_HANDLE h = 5;
    EXPECT_EQ(VEXKM_OpenKeyDbMode2(kdb().c_str(), "pw-Wal-1", "ro", &h), VEXKM_ERR_DATABASE_INVALID_FILE_TYPE);
    EXPECT_EQ(h, 0u);
    int expiry = -1;
    EXPECT_NE(VEXKM_GetKeyDbPwdExpireTime(kdb().c_str(), "pw-Wal-1", &expiry), 0);
    EXPECT_EQ(listDir(dir.path()), names);
    EXPECT_EQ(readFile(dir.file(walFile)), bytes);

    // A read-write open may write: it takes the file back to its rollback
    // journal and leaves nothing beside it.
    ASSERT_EQ(VEXKM_OpenKeyDbMode2(kdb().c_str(), "pw-Wal-1", "rw", &h), 0);
    ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
    EXPECT_EQ(readFile(dir.file(walFile))[18], 1);
    EXPECT_EQ(listDir(dir.path()), names);
    ASSERT_EQ(VEXKM_OpenKeyDbMode2(kdb().c_str(), "pw-Wal-1", "ro", &h), 0);
    ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
    ASSERT_EQ(VEXKM_RemoveKeyDb(kdb().c_str()), 0);
  }
}

TEST_F(KeyDbDisk, WrongPasswordNeverReachesTheStash) {
  makeDb(kdb(), "pw-Stash-1");
  const std::string sth = dir.file("key.sth");
  // No stash yet: none is made.
  EXPECT_EQ(VEXKM_StashKeyDbPwd(kdb().c_str(), "pw-Wrong-2"), VEXKM_ERR_FILE_WRITE);
  EXPECT_FALSE(exists(sth));

  ASSERT_EQ(VEXKM_StashKeyDbPwd(kdb().c_str(), "pw-Stash-1"), 0);
  const std::string good = readFile(sth);
  struct Case {
    const char* password;
    unsigned char flag;
  } cases[] = {{"pw-Wrong-2", 0}, {"pw-Wrong-2", 1}, {"", 0}, {"pw-Stash-", 0}, {"pw-Stash-1x", 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(VEXKM_StashKeyDbPwdEx(kdb().c_str(), c.password, c.flag), VEXKM_ERR_FILE_WRITE)
        << "\"" << c.password << "\" flag " << int(c.flag);
    EXPECT_EQ(readFile(sth), good) << c.password;
  }
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"key.crl", "key.kdb", "key.rdb", "key.sth"}));
  // The right password still renews it (a new seal each time).
  EXPECT_EQ(VEXKM_StashKeyDbPwd(kdb().c_str(), "pw-Stash-1"), 0);
  EXPECT_NE(readFile(sth), good);
}

TEST_F(KeyDbDisk, RemovalTakesTheSetsJournalsAndNothingElse) {
  makeDb(kdb(), "pw-Remove-1");
  ASSERT_EQ(VEXKM_StashKeyDbPwd(kdb().c_str(), "pw-Remove-1"), 0);
  // Journals as a killed writer leaves them, and names that only look alike.
  const char* ofTheSet[] = {"key.kdb-journal", "key.rdb-journal", "key.crl-journal", "key.kdb-mj0A1B2C9D3",
                            "key.kdb-mjFFFFFF900"};
  const char* others[] = {"other.kdb-journal", "key.kdb-mj12345", "key.kdb-mj0A1B2C9D3x", "key.sth-journal",
                          "key.kdbx-journal", "key.rdb-mj0A1B2C9D3"};
  for (const char* n : ofTheSet) writeFile(dir.file(n), "journal");
  for (const char* n : others) writeFile(dir.file(n), "not of the set");
  ASSERT_EQ(VEXKM_RemoveKeyDb(kdb().c_str()), 0);
  std::vector<std::string> want(std::begin(others), std::end(others));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(listDir(dir.path()), want);
  // Twice is no error.
  EXPECT_EQ(VEXKM_RemoveKeyDb(kdb().c_str()), 0);
}

}  // namespace
