// Database passwords: change, expiry, the stash file and the
// password-required test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "keydb_util.h"
#include "nativedb_testutil.h"
#include "vexdbdatastore.h"
#include "vexdbmanager.h"
#include "vexerrors.h"
#include "vexkm.h"
#include "vexkmcms_keydb.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexpasswordencryptor.h"
#include "vexutility_datastore.h"

using namespace keydbtest;

namespace {

class KeyDbPassword : public KeyDbTest {
 protected:
  void SetUp() override {
    KeyDbTest::SetUp();
    makeDb(kdb(), "pw-Secret1");
  }
  int open(const std::string& path, const std::string& pw) {
    VEXKM_DB_HANDLE h = 0;
    int rc = VEXKM_OpenKeyDb2(path.c_str(), pw.c_str(), &h);
    if (h != 0) VEXKM_CloseKeyDb(h);
    return rc;
  }
  std::string stashed(const std::string& path) {
    std::unique_ptr<VEXPasswordEncryptor> e(VEXUtilityDataStore::parseOIDTable(VEXString(path)));
    VEXFastBuffer pw = e->getPassword();
    return std::string(reinterpret_cast<const char*>(pw.data()), pw.length());
  }
};

TEST_F(KeyDbPassword, ChangeTakesTheNewPasswordAndDropsTheOld) {
  EXPECT_EQ(VEXKM_ChangeKeyDbPwd2(kdb().c_str(), "pw-Secret1", "new-Secret2", 0), 0);
  EXPECT_EQ(open(kdb(), "pw-Secret1"), VEXKM_ERR_DATABASE_INVALID_PASSWORD);
  EXPECT_EQ(open(kdb(), "new-Secret2"), 0);
  EXPECT_FALSE(exists(dir.file("key.sth")));  // no stash before, none after
}

TEST_F(KeyDbPassword, ChangeArgumentChecks) {
  EXPECT_EQ(VEXKM_ChangeKeyDbPwd2(kdb().c_str(), nullptr, "x", 0), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_ChangeKeyDbPwd2(kdb().c_str(), "pw-Secret1", nullptr, 0), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_ChangeKeyDbPwd2(kdb().c_str(), "pw-Secret1", "", 0), VEXKM_ERR_NEW_PASSWORD);
  EXPECT_EQ(VEXKM_ChangeKeyDbPwd2(kdb().c_str(), "wrong-Pw1", "new-Secret2", 0),
            VEXKM_ERR_DATABASE_INVALID_PASSWORD);
  EXPECT_EQ(VEXKM_ChangeKeyDbPwd2(dir.file("none.kdb").c_str(), "pw-Secret1", "new-Secret2", 0),
            VEXKM_ERR_KEYDB_NOT_EXIST);
  EXPECT_EQ(open(kdb(), "pw-Secret1"), 0);
}

TEST_F(KeyDbPassword, ChangeSetsTheExpiryGiven) {
  const int future = static_cast<int>(std::time(nullptr)) + 3600;
  for (int expire : {future, 0, -4}) {
    SCOPED_TRACE(expire);
    ASSERT_EQ(VEXKM_ChangeKeyDbPwd2(kdb().c_str(), "pw-Secret1", "pw-Secret1", expire), 0);
    int got = 123;
    EXPECT_EQ(VEXKM_GetKeyDbPwdExpireTime(kdb().c_str(), "pw-Secret1", &got), 0);
    EXPECT_EQ(got, expire > 0 ? expire : 0);  // the manager keeps no negative expiry
  }
}

TEST_F(KeyDbPassword, ExpiryQuery) {
  int got = 0;
  EXPECT_EQ(VEXKM_GetKeyDbPwdExpireTime(kdb().c_str(), "pw-Secret1", nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_GetKeyDbPwdExpireTime(kdb().c_str(), "wrong-Pw1", &got), VEXKM_ERR_DATABASE_INVALID_PASSWORD);
  EXPECT_EQ(VEXKM_GetKeyDbPwdExpireTime(kdb().c_str(), "pw-Secret1", &got), 0);
  EXPECT_EQ(got, 0);
}

TEST_F(KeyDbPassword, StashRoundTripAndFileMode) {
  EXPECT_EQ(VEXKM_StashKeyDbPwd(kdb().c_str(), "pw-Secret1"), 0);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("key.sth").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(stashed(kdb()), "pw-Secret1");
  EXPECT_EQ(readFile(dir.file("key.sth")).find("pw-Secret1"), std::string::npos);
  EXPECT_TRUE(VEXUtilityDataStore::quickparseOIDTable(VEXString(kdb())));
}

TEST_F(KeyDbPassword, StashArgumentChecks) {
  EXPECT_EQ(VEXKM_StashKeyDbPwd(nullptr, "x"), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_StashKeyDbPwd(kdb().c_str(), nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_StashKeyDbPwd(dir.file("none.kdb").c_str(), "x"), VEXKM_ERR_KEYDB_NOT_EXIST);
}

TEST_F(KeyDbPassword, UnreadableStashIsReplacedOnlyWithTheFlag) {
  std::string sth = dir.file("key.sth");
  FILE* f = std::fopen(sth.c_str(), "wb");
  std::fputs("damaged", f);
  std::fclose(f);
  EXPECT_EQ(VEXKM_StashKeyDbPwdEx(kdb().c_str(), "pw-Secret1", 0), VEXKM_ERR_FILE_WRITE);
  EXPECT_EQ(readFile(sth), "damaged");
  EXPECT_EQ(VEXKM_StashKeyDbPwdEx(kdb().c_str(), "pw-Secret1", 1), 0);
  EXPECT_EQ(stashed(kdb()), "pw-Secret1");
}

TEST_F(KeyDbPassword, ChangeRenewsAReadableStash) {
  ASSERT_EQ(VEXKM_StashKeyDbPwd(kdb().c_str(), "pw-Secret1"), 0);
  EXPECT_EQ(VEXKM_ChangeKeyDbPwd2(kdb().c_str(), "pw-Secret1", "new-Secret2", 0), 0);
  EXPECT_EQ(stashed(kdb()), "new-Secret2");
}

// The stash refused after the change: the database is under the new
// password, and 91 says that the stash still holds the old one.
TEST_F(KeyDbPassword, ChangeWhoseStashRewriteFailsReports91) {
  ASSERT_EQ(VEXKM_StashKeyDbPwd(kdb().c_str(), "pw-Secret1"), 0);
  const std::string longPw(150, 'L');
  EXPECT_EQ(VEXKM_ChangeKeyDbPwd2(kdb().c_str(), "pw-Secret1", longPw.c_str(), 0), VEXKM_ERR_FILE_WRITE);
  EXPECT_EQ(open(kdb(), longPw), 0);
  EXPECT_EQ(open(kdb(), "pw-Secret1"), VEXKM_ERR_DATABASE_INVALID_PASSWORD);
  EXPECT_EQ(stashed(kdb()), "pw-Secret1");
}

TEST_F(KeyDbPassword, LongPasswordsAndTheStash) {
  // A whole 129-character password is refused by the stash writer, and its
  // first 128 characters do not open the database: nothing is stashed.
  const std::string p129 = std::string(128, 'x') + "y";
  std::string whole = dir.file("whole.kdb");
  makeDb(whole, p129.c_str());
  EXPECT_EQ(VEXKM_StashKeyDbPwd(whole.c_str(), p129.c_str()), VEXKM_ERR_FILE_WRITE);
  EXPECT_FALSE(exists(dir.file("whole.sth")));
  // A database under the first 128 characters is stashed with them.
  std::string cut = dir.file("cut.kdb");
  makeDb(cut, std::string(128, 'x').c_str());
  EXPECT_EQ(VEXKM_StashKeyDbPwd(cut.c_str(), p129.c_str()), 0);
  EXPECT_EQ(stashed(cut), std::string(128, 'x'));
  // Exactly 128 is stashed as it is.
  EXPECT_EQ(VEXKM_StashKeyDbPwd(cut.c_str(), std::string(128, 'x').c_str()), 0);
}

TEST_F(KeyDbPassword, ChangeRetriesTheOldPasswordCut) {
  std::string db = dir.file("cut.kdb");
  makeDb(db, std::string(128, 'c').c_str());
  EXPECT_EQ(VEXKM_ChangeKeyDbPwd2(db.c_str(), (std::string(128, 'c') + "tail").c_str(), "new-Secret2", 0), 0);
  EXPECT_EQ(open(db, "new-Secret2"), 0);
}

// Every export that takes a database's password retries it cut to its first
// 128 characters: a database under 128 characters is reached with a longer
// password that starts with them, and not when its first 128 are wrong.
TEST_F(KeyDbPassword, EveryPasswordExportRetriesTheFirst128Characters) {
  const std::string p128(128, 'k');
  const int expire = static_cast<int>(std::time(nullptr)) + 7200;
  const struct {
    const char* name;
    std::function<int(const std::string& db, const char* pw)> call;
    int wrongCode;  // the result when the first 128 characters are wrong too
  } exports[] = {
      {"OpenKeyDb2",
       [](const std::string& db, const char* pw) {
         VEXKM_DB_HANDLE h = 0;
         int rc = VEXKM_OpenKeyDb2(db.c_str(), pw, &h);
         if (h != 0) VEXKM_CloseKeyDb(h);
         return rc;
       },
       VEXKM_ERR_DATABASE_INVALID_PASSWORD},
      {"OpenKeyDbMode2 ro",
       [](const std::string& db, const char* pw) {
         VEXKM_DB_HANDLE h = 0;
         int rc = VEXKM_OpenKeyDbMode2(db.c_str(), pw, "ro", &h);
         if (h != 0) VEXKM_CloseKeyDb(h);
         return rc;
       },
       VEXKM_ERR_DATABASE_INVALID_PASSWORD},
      {"GetKeyDbPwdExpireTime",
       [&](const std::string& db, const char* pw) {
         int got = 0;
         int rc = VEXKM_GetKeyDbPwdExpireTime(db.c_str(), pw, &got);
         return rc == 0 && got != expire ? -1 : rc;
       },
       VEXKM_ERR_DATABASE_INVALID_PASSWORD},
      {"ChangeKeyDbPwd2",
       [](const std::string& db, const char* pw) {
         return VEXKM_ChangeKeyDbPwd2(db.c_str(), pw, "new-Secret2", 0);
       },
       VEXKM_ERR_DATABASE_INVALID_PASSWORD},
      {"StashKeyDbPwd", [](const std::string& db, const char* pw) { return VEXKM_StashKeyDbPwd(db.c_str(), pw); },
       VEXKM_ERR_FILE_WRITE},
  };
  int n = 0;
  for (const auto& e : exports) {
    SCOPED_TRACE(e.name);
    std::string db = dir.file("retry" + std::to_string(n++) + ".kdb");
    makeDb(db, p128.c_str(), expire);
    EXPECT_EQ(e.call(db, (p128 + "-and-more").c_str()), 0);
    std::string other = dir.file("retry" + std::to_string(n++) + ".kdb");
    makeDb(other, p128.c_str(), expire);
    EXPECT_EQ(e.call(other, (std::string(127, 'k') + "X-and-more").c_str()), e.wrongCode);
  }
}

// A failure while the stored keys are re-encrypted for the new password: a
// companion failure without a code of its own means a damaged password
// record; every other failure keeps its code. Each case fails before the
// change is committed, so the old password stays (a case after one that lost
// it would fail with the wrong-password code).
TEST_F(KeyDbPassword, ChangeFailuresWhileKeysAreReEncrypted) {
  struct Case {
    const char* what;
    void (*fail)();
    int code;
  } cases[] = {
      {"unmapped companion number", [] { throw VEXException("x", 1, VEXErr::SHARED_POINTER); },
       VEXKM_ERR_DATABASE_PASSWORD_CORRUPTION},
      {"mapped companion number", [] { throw VEXDBException("x", 1, VEXErr::DB_WRITE); },
       VEXKM_ERR_DATABASE_WRITE},
      {"memory", [] { throw std::bad_alloc(); }, VEXKM_ERR_MEMORY_ALLOCATE},
      {"library code", [] { throw vexkm::CodeError(VEXKM_ERR_UNKNOWN); }, VEXKM_ERR_UNKNOWN},
      {"anything else", [] { throw std::runtime_error("x"); }, VEXKM_ERR_UNKNOWN},
  };
  // The library installs its own re-encryptor at its first change; a case's
  // replaces it afterwards, in a child so that the tests after this one keep
  // the library's.
  int rc = frametest::runInChild([&] {
    if (VEXKM_ChangeKeyDbPwd2(kdb().c_str(), "pw-Secret1", "pw-Secret1", 0) != 0) return 1;
    {
      VEXKM_DB_HANDLE h = 0;
      if (VEXKM_OpenKeyDb2(kdb().c_str(), "pw-Secret1", &h) != 0) return 2;
      VEXSharedPtr<VEXKM_DBEntry> entry = DBList_getDBEntry(h);
      VEXDBRecord key = nativedb_test::makeRecord(VEXDBItemKind::KEY, "key", "k");
      entry->keyDb()->getEngine().insert(key);
      VEXKM_CloseKeyDb(h);
    }
    int index = 0;
    for (const Case& c : cases) {
      ++index;
      static void (*fail)() = nullptr;
      fail = c.fail;
      VEXDBDataStore::setDefaultKeyReEncryptor([](VEXBuffer&, const VEXBuffer&, const VEXBuffer&) { fail(); });
      if (VEXKM_ChangeKeyDbPwd2(kdb().c_str(), "pw-Secret1", "new-Secret2", 0) != c.code) return 10 + index;
    }
    return open(kdb(), "pw-Secret1") != 0 ? 3 : 0;
  });
  EXPECT_EQ(rc, 0) << "1x: case x (from 1) gave the wrong code; 3: the old password was lost";
}

TEST_F(KeyDbPassword, PasswordRequired) {
  unsigned char required = 7;
  EXPECT_EQ(KMCMS_IsPasswordRequiredKeyDb(kdb().c_str(), &required), 0);
  EXPECT_EQ(required, 1);
  EXPECT_EQ(KMCMS_IsPasswordRequiredKeyDb(nullptr, &required), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(KMCMS_IsPasswordRequiredKeyDb(kdb().c_str(), nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(KMCMS_IsPasswordRequiredKeyDb(dir.file("none.kdb").c_str(), &required), VEXKM_ERR_KEYDB_NOT_EXIST);

  std::string empty = dir.file("empty.kdb");
  VEXKM_DB_HANDLE h = 0;
  int rc = VEXKM_CreateNewKeyDbEx(empty.c_str(), "", 0, 1, 0, 0, &h);
  if (rc == 0) {
    VEXKM_CloseKeyDb(h);
    required = 7;
    EXPECT_EQ(KMCMS_IsPasswordRequiredKeyDb(empty.c_str(), &required), 0);
    EXPECT_EQ(required, 0);
  }
}

TEST_F(KeyDbPassword, PasswordRequiredOfADamagedFileIsAnError) {
  std::string junk = dir.file("junk.kdb");
  FILE* f = std::fopen(junk.c_str(), "wb");
  std::fputs("not a database", f);
  std::fclose(f);
  unsigned char required = 7;
  EXPECT_EQ(KMCMS_IsPasswordRequiredKeyDb(junk.c_str(), &required), VEXKM_ERR_DATABASE_INVALID_FILE_TYPE);
  EXPECT_EQ(required, 0);
}

TEST_F(KeyDbPassword, ExpiredDatabaseNeedsAPassword) {
  std::string old = dir.file("old.kdb");
  VEXKM_DB_HANDLE h = 0;
  int rc = VEXKM_CreateNewKeyDbEx(old.c_str(), "", static_cast<int>(std::time(nullptr)) - 10, 1, 0, 0, &h);
  if (rc != 0) GTEST_SKIP() << "the native store refuses an empty password: " << rc;
  VEXKM_CloseKeyDb(h);
  unsigned char required = 0;
  EXPECT_EQ(KMCMS_IsPasswordRequiredKeyDb(old.c_str(), &required), 0);
  EXPECT_EQ(required, 1);
  EXPECT_EQ(VEXKM_ChangeKeyDbPwd2(old.c_str(), "", "new-Secret2", 0), 0);
}

}  // namespace
