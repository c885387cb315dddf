// Opening and closing key databases: modes, missing files, wrong passwords,
// read-only stores, the busy retry, the 128-character retry, expiry.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>

#include "keydb_util.h"
#include "vexkm.h"
#include "vexkmcms_keydb.h"

using namespace keydbtest;

namespace {

class KeyDbOpen : public KeyDbTest {
 protected:
  void SetUp() override {
    KeyDbTest::SetUp();
    makeDb(kdb(), "pw-Secret1");
  }
  void TearDown() override { vexkm::setBusySleeperForTesting(nullptr); }
};

TEST_F(KeyDbOpen, Modes) {
  const struct {
    const char* mode;
    int code;
  } cases[] = {{nullptr, 0}, {"rw", 0}, {"ro", 0}, {"RW", 65}, {"RO", 65}, {"", 65}, {"r", 65}, {"rwx", 65}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode != nullptr ? c.mode : "(null)");
    VEXKM_DB_HANDLE h = 42;
    EXPECT_EQ(VEXKM_OpenKeyDbMode2(kdb().c_str(), "pw-Secret1", c.mode, &h), c.code);
    if (c.code == 0) {
      EXPECT_NE(h, 0u);
      EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
    } else {
      EXPECT_EQ(h, 0u);
    }
  }
}

TEST_F(KeyDbOpen, FailuresLeaveHandleZero) {
  const struct {
    std::string name;
    const char* password;
    int code;
  } cases[] = {
      {kdb(), "wrong-Pw1", VEXKM_ERR_DATABASE_INVALID_PASSWORD},
      {dir.file("missing.kdb"), "pw-Secret1", VEXKM_ERR_KEYDB_NOT_EXIST},
      {kdb(), nullptr, VEXKM_ERR_NULL_PARAMETER},
      {"", "pw-Secret1", VEXKM_ERR_NULL_PARAMETER},
      {dir.path() + "/", "pw-Secret1", VEXKM_ERR_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VEXKM_DB_HANDLE h = 42;
    EXPECT_EQ(VEXKM_OpenKeyDb2(c.name.c_str(), c.password, &h), c.code);
    EXPECT_EQ(h, 0u);
  }
  EXPECT_EQ(VEXKM_OpenKeyDb2(nullptr, "pw-Secret1", nullptr), VEXKM_ERR_NULL_PARAMETER);
}

TEST_F(KeyDbOpen, NotADatabaseIsRefused) {
  std::string junk = dir.file("junk.kdb");
  FILE* f = std::fopen(junk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("this is not a key database at all, just text", f);
  std::fclose(f);
  VEXKM_DB_HANDLE h = 42;
  EXPECT_EQ(VEXKM_OpenKeyDb2(junk.c_str(), "pw-Secret1", &h), VEXKM_ERR_DATABASE_INVALID_FILE_TYPE);
  EXPECT_EQ(h, 0u);
}

TEST_F(KeyDbOpen, ReadOnlyRefusesWrites) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_OpenKeyDbMode2(kdb().c_str(), "pw-Secret1", "ro", &h), 0);
  EXPECT_EQ(VEXKM_StoreCATrust(h, 1), VEXKM_ERR_DATABASE_WRITE);
  VEXKM_LabelList* list = nullptr;
  EXPECT_EQ(VEXKM_GetKeyDbLabelList(h, &list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

TEST_F(KeyDbOpen, CloseTwiceAndNullHandle) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_OpenKeyDb2(kdb().c_str(), "pw-Secret1", &h), 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(0), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(VEXKM_GetKeystoreType(h), -1);
}

TEST_F(KeyDbOpen, RequestDatabaseNameOpensItsKeyDatabase) {
  VEXKM_DB_HANDLE h = 0;
  EXPECT_EQ(VEXKM_OpenReqKeyDb2(dir.file("key.rdb").c_str(), "pw-Secret1", &h), 0);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  // The file that must exist is the derived key database.
  std::string lone = dir.file("lone.rdb");
  FILE* f = std::fopen(lone.c_str(), "wb");
  std::fclose(f);
  EXPECT_EQ(VEXKM_OpenReqKeyDb2(lone.c_str(), "pw-Secret1", &h), VEXKM_ERR_KEYDB_NOT_EXIST);
  EXPECT_EQ(VEXKM_OpenReqKeyDb2(lone.c_str(), nullptr, &h), VEXKM_ERR_NULL_PARAMETER);
}

TEST_F(KeyDbOpen, IsFilePresent) {
  EXPECT_EQ(VEXKM_IsFilePresent(kdb().c_str()), 1);
  EXPECT_EQ(VEXKM_IsFilePresent(dir.file("nothing").c_str()), 0);
  EXPECT_EQ(VEXKM_IsFilePresent(nullptr), 0);
}

std::atomic<int> g_pauses{0};
void countPause(unsigned ms) {
  EXPECT_EQ(ms, 1000u);
  ++g_pauses;
}

TEST_F(KeyDbOpen, BusyTwiceGives155AfterOnePause) {
  BusyHolder holder(kdb());
  ASSERT_TRUE(holder.ready());
  for (const char* mode : {"rw", "ro"}) {
    g_pauses = 0;
    vexkm::setBusySleeperForTesting(countPause);
    VEXKM_DB_HANDLE h = 42;
    EXPECT_EQ(VEXKM_OpenKeyDbMode2(kdb().c_str(), "pw-Secret1", mode, &h), VEXKM_ERR_DATABASE_BUSY);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(g_pauses, 1);
  }
}

TEST_F(KeyDbOpen, BusyWaitsOneSecondWithTheRealPause) {
  BusyHolder holder(kdb());
  ASSERT_TRUE(holder.ready());
  auto start = std::chrono::steady_clock::now();
  VEXKM_DB_HANDLE h = 42;
  EXPECT_EQ(VEXKM_OpenKeyDb2(kdb().c_str(), "pw-Secret1", &h), VEXKM_ERR_DATABASE_BUSY);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

BusyHolder* g_holder = nullptr;
void releaseDuringPause(unsigned) {
  ++g_pauses;
  if (g_holder != nullptr) g_holder->release();
}

TEST_F(KeyDbOpen, BusyOnceThenOpens) {
  BusyHolder holder(kdb());
  ASSERT_TRUE(holder.ready());
  g_holder = &holder;
  g_pauses = 0;
  vexkm::setBusySleeperForTesting(releaseDuringPause);
  VEXKM_DB_HANDLE h = 0;
  EXPECT_EQ(VEXKM_OpenKeyDb2(kdb().c_str(), "pw-Secret1", &h), 0);
  EXPECT_EQ(g_pauses, 1);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  g_holder = nullptr;
}

// In FIPS crypto mode the open first connects the native database for FIPS
// use and falls back to the plain open for anything else; either way the
// entry gets the store's kind and the manager it was opened with (its expiry
// is what the creation set), and a busy database is retried once. The mode is
// process-wide, so it is switched on in a child.
TEST_F(KeyDbOpen, FipsCryptoModeOpensNativeAndPkcs12Databases) {
  const int expire = static_cast<int>(std::time(nullptr)) + 7200;
  std::string native = dir.file("fips.kdb");
  makeDb(native, "pw-Secret1", expire);
  std::string p12 = dir.file("fips.p12");
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(p12.c_str(), "pw-Secret1", 0, 5, 0, 0, &h), 0);
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);

  int rc = frametest::runInChild([&] {
    if (VEXKM_SetFIPSOn(1) != 0) return 1;
    const struct {
      const std::string& file;
      const char* mode;
      int type;
    } opens[] = {{native, "rw", 1}, {native, "ro", 1}, {p12, "rw", 5}, {p12, "ro", 5}};
    for (const auto& o : opens) {
      VEXKM_DB_HANDLE db = 0;
      if (VEXKM_OpenKeyDbMode2(o.file.c_str(), "pw-Secret1", o.mode, &db) != 0 || db == 0) return 2;
      int type = VEXKM_GetKeystoreType(db);
      VEXKM_CloseKeyDb(db);
      if (type != o.type) return 3;
    }
    int got = 0;
    if (VEXKM_GetKeyDbPwdExpireTime(native.c_str(), "pw-Secret1", &got) != 0 || got != expire) return 4;
    VEXKM_DB_HANDLE db = 42;
    if (VEXKM_OpenKeyDb2(native.c_str(), "wrong-Pw1", &db) != VEXKM_ERR_DATABASE_INVALID_PASSWORD || db != 0)
      return 5;
    BusyHolder holder(native);
    if (!holder.ready()) return 6;
    g_pauses = 0;
    vexkm::setBusySleeperForTesting(countPause);
    if (VEXKM_OpenKeyDb2(native.c_str(), "pw-Secret1", &db) != VEXKM_ERR_DATABASE_BUSY) return 7;
    return g_pauses == 1 ? 0 : 8;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(KeyDbOpen, LongPasswordsAreRetriedCutTo128) {
  const std::string p128(128, 'a');
  std::string db128 = dir.file("p128.kdb");
  makeDb(db128, p128.c_str());
  const struct {
    std::string given;
    int code;
  } cases[] = {
      {p128, 0},
      {p128 + "b", 0},                       // 129: cut to 128, which opens
      {p128 + std::string(72, 'z'), 0},      // 200 likewise
      {std::string(127, 'a'), 16},           // shorter: no retry
      {std::string(127, 'a') + "b" + "cc", 16},  // its first 128 are wrong
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.size());
    VEXKM_DB_HANDLE h = 0;
    EXPECT_EQ(VEXKM_OpenKeyDb2(db128.c_str(), c.given.c_str(), &h), c.code);
    if (h != 0) {
      EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
    }
  }
  // A database whose password is the whole long text opens with it, and not
  // with its first 128 characters.
  const std::string p200 = std::string(128, 'q') + std::string(72, 'r');
  std::string db200 = dir.file("p200.kdb");
  makeDb(db200, p200.c_str());
  VEXKM_DB_HANDLE h = 0;
  EXPECT_EQ(VEXKM_OpenKeyDb2(db200.c_str(), p200.c_str(), &h), 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  EXPECT_EQ(VEXKM_OpenKeyDb2(db200.c_str(), std::string(128, 'q').c_str(), &h), 16);
}

TEST_F(KeyDbOpen, ExpiredPasswordIsRefusedByTheExportsOnly) {
  std::string old = dir.file("old.kdb");
  makeDb(old, "pw-Secret1", static_cast<int>(std::time(nullptr)) - 10);
  VEXKM_DB_HANDLE h = 42;
  EXPECT_EQ(VEXKM_OpenKeyDb2(old.c_str(), "pw-Secret1", &h), VEXKM_ERR_PASSWORD_EXPIRATION_TIME);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(KMCMS_OpenKeyDb(old.c_str(), "pw-Secret1", 0, "ro", &h), 0);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  // The change opens without the expiry check and sets a new expiry.
  EXPECT_EQ(VEXKM_ChangeKeyDbPwd2(old.c_str(), "pw-Secret1", "new-Secret2", 0), 0);
  EXPECT_EQ(VEXKM_OpenKeyDb2(old.c_str(), "new-Secret2", &h), 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

TEST_F(KeyDbOpen, SecondaryDatabaseListsAreJoined) {
  std::string second = dir.file("second.kdb");
  makeDb(second, "pw-Secret2");
  VEXKM_DB_HANDLE p = 0, s = 0;
  ASSERT_EQ(VEXKM_OpenKeyDb2(kdb().c_str(), "pw-Secret1", &p), 0);
  ASSERT_EQ(VEXKM_OpenKeyDb2(second.c_str(), "pw-Secret2", &s), 0);
  ASSERT_EQ(VEXKM_StoreCATrust(s, 2), 0);
  VEXKM_LabelList* list = nullptr;
  ASSERT_EQ(VEXKM_GetKeyDbLabelList(s, &list), 0);
  std::vector<std::string> secondary = labels(list);
  VEXKM_FreeLabelList(list);
  ASSERT_FALSE(secondary.empty());

  EXPECT_EQ(VEXKM_SetSecondaryKeyDb(p, s), 0);
  EXPECT_EQ(VEXKM_SetSecondaryKeyDb(p, p), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(VEXKM_SetSecondaryKeyDb(s, p), VEXKM_ERR_SECONDARY_KEYDB_TO_OTHER);
  ASSERT_EQ(VEXKM_GetKeyDbLabelList(p, &list), 0);
  EXPECT_EQ(labels(list), secondary);
  VEXKM_FreeLabelList(list);
  EXPECT_EQ(VEXKM_GetKeystoreType(p), 1);
  // The primary's own store takes the writes; the secondary's labels are
  // seen through it but never written.
  EXPECT_EQ(VEXKM_StoreCATrust(p, 1), 0);
  ASSERT_EQ(VEXKM_GetKeyDbLabelList(s, &list), 0);
  EXPECT_EQ(labels(list), secondary);
  VEXKM_FreeLabelList(list);

  // Closing the secondary's own handle leaves the attached store usable.
  EXPECT_EQ(VEXKM_CloseKeyDb(s), 0);
  ASSERT_EQ(VEXKM_GetKeyDbLabelList(p, &list), 0);
  std::vector<std::string> joined = labels(list);
  VEXKM_FreeLabelList(list);
  EXPECT_GE(joined.size(), secondary.size());
  EXPECT_EQ(VEXKM_UnsetSecondaryKeyDb(p), 0);
  EXPECT_EQ(VEXKM_UnsetSecondaryKeyDb(p), VEXKM_ERR_NO_SECONDARY_KEYDB);
  ASSERT_EQ(VEXKM_GetKeyDbLabelList(p, &list), 0);
  EXPECT_EQ(labels(list).size(), joined.size() - secondary.size());
  VEXKM_FreeLabelList(list);
  EXPECT_EQ(VEXKM_CloseKeyDb(p), 0);
}

}  // namespace
