// Creating key databases: the kind table, what a failure leaves behind, the
// handle rules, and the default CA certificates at a fixed clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "keydb_util.h"
#include "vexkm.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_keydb.h"
#include "vexkmtrustca.h"

using namespace keydbtest;

namespace {

// timegm reads the fields as UTC whatever the local time zone. Years count from 1900 and months
// from 0, so utc(2024, 6, 1) fills in 124, 5 and 1 and gives midnight at the start of that day.
time_t utc(int y, int m, int d) {
  struct tm t {};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  return timegm(&t);
}

// Turns a year-month-day text from the certificate table into the first second of that day, in
// UTC.
time_t dateOf(const char* ymd) {
  int y = 0, m = 0, d = 0;
  std::sscanf(ymd, "%d-%d-%d", &y, &m, &d);
  return utc(y, m, d);
}

class KeyDbCreate : public KeyDbTest {
 protected:
  // The clock is set through a free function and outlives the fixture, so it is cleared here, even
  // after a failed ASSERT. Otherwise a later test would run at this test's date.
  void TearDown() override { vexkm::setTrustCAClockForTesting({}); }
};

TEST_F(KeyDbCreate, CreatesOpenNativeDatabaseWithCompanions) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(kdb().c_str(), "pw-Secret1", 0, 1, 0, 0, &h), 0);
  EXPECT_NE(h, 0u);
  EXPECT_TRUE(exists(kdb()));
  EXPECT_TRUE(exists(dir.file("key.rdb")));
  EXPECT_TRUE(exists(dir.file("key.crl")));
  // Creation alone makes no stash file; that takes a separate call, as in
  // ExistingDatabaseGives9AndStaysAsItWas.
  EXPECT_FALSE(exists(dir.file("key.sth")));
  EXPECT_EQ(VEXKM_GetKeystoreType(h), 1);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  VEXKM_DB_HANDLE again = 0;
  EXPECT_EQ(VEXKM_OpenKeyDb2(kdb().c_str(), "pw-Secret1", &again), 0);
  EXPECT_NE(again, 0u);
  // The number of a closed handle is not handed out again by the next open, so a stale handle
  // can't reach the new database.
  EXPECT_NE(again, h);
  EXPECT_EQ(VEXKM_CloseKeyDb(again), 0);
}

struct KindCase {
  int kind;
  const char* name;
  int code;
  // Refused kinds have 0 here, which is not compared.
  int keystoreType;  // when created
};

// Kinds 0, 1 and -1 make type 1, and 7 and 8 make type 8. Kinds 5 and 9 are PKCS#12 and keep their
// number. A .p12 or .pfx name wins over the kind: 3 is refused with 121 as k3.kdb but gives type 5
// as k3.p12, and 8 becomes 9.
TEST_F(KeyDbCreate, KindTable) {
  const KindCase cases[] = {
      {0, "k0.kdb", 0, 1},     {1, "k1.kdb", 0, 1},     {-1, "km1.kdb", 0, 1},
      {7, "k7.kdb", 0, 8},     {8, "k8.kdb", 0, 8},     {2, "k2.kdb", 121, 0},
      {3, "k3.kdb", 121, 0},   {4, "k4.kdb", 121, 0},   {6, "k6.kdb", 121, 0},
      {10, "k10.kdb", 121, 0}, {-2, "km2.kdb", 121, 0},
      // PKCS#12 by kind, or by name whatever the kind.
      {5, "k5.kdb", 0, 5},     {9, "k9.kdb", 0, 9},     {1, "k1.p12", 0, 5},
      {1, "k1.pfx", 0, 5},     {8, "k8.p12", 0, 9},     {3, "k3.p12", 0, 5},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts nonzero, so the 0 expected after a refusal must have been written by the call.
    VEXKM_DB_HANDLE h = 77;
    std::string path = dir.file(c.name);
    EXPECT_EQ(VEXKM_CreateNewKeyDbEx(path.c_str(), "pw-Secret1", 0, c.kind, 0, 0, &h), c.code);
    if (c.code == 0) {
      EXPECT_NE(h, 0u);
      EXPECT_EQ(VEXKM_GetKeystoreType(h), c.keystoreType);
      EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
    } else {
      EXPECT_EQ(h, 0u);
      EXPECT_FALSE(exists(path));
    }
  }
}

TEST_F(KeyDbCreate, FipsFileFlagMakesTheFipsForm) {
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbFIPS(kdb().c_str(), "pw-Secret1", 0, &h), 0);
  EXPECT_EQ(VEXKM_GetKeystoreType(h), 8);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  // The handle only knows the path and password now, so type 8 has to come from the file itself.
  ASSERT_EQ(VEXKM_OpenKeyDb2(kdb().c_str(), "pw-Secret1", &h), 0);
  EXPECT_EQ(VEXKM_GetKeystoreType(h), 8);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

TEST_F(KeyDbCreate, NullArgumentsGive66AndHandleZero) {
  VEXKM_DB_HANDLE h = 5;
  EXPECT_EQ(VEXKM_CreateNewKeyDbEx(nullptr, "pw", 0, 1, 0, 0, &h), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(h, 0u);
  h = 5;
  EXPECT_EQ(VEXKM_CreateNewKeyDbEx(kdb().c_str(), nullptr, 0, 1, 0, 0, &h), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(h, 0u);
  // With no place for a handle there is nothing to set to 0, and the call must still return the
  // code.
  EXPECT_EQ(VEXKM_CreateNewKeyDbEx(kdb().c_str(), "pw", 0, 1, 0, 0, nullptr), VEXKM_ERR_NULL_PARAMETER);
  h = 5;
  // An empty path is treated like a null one.
  EXPECT_EQ(VEXKM_CreateNewKeyDbEx("", "pw", 0, 1, 0, 0, &h), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(h, 0u);
  EXPECT_FALSE(exists(kdb()));
}

TEST_F(KeyDbCreate, ExistingDatabaseGives9AndStaysAsItWas) {
  makeDb(kdb(), "pw-Secret1");
  ASSERT_EQ(VEXKM_StashKeyDbPwd(kdb().c_str(), "pw-Secret1"), 0);
  const char* files[] = {"key.kdb", "key.rdb", "key.crl", "key.sth"};
  std::vector<std::string> before;
  // All four files are read before the attempt, so that each can be compared byte for byte
  // afterwards.
  for (const char* f : files) before.push_back(readFile(dir.file(f)));
  VEXKM_DB_HANDLE h = 9;
  EXPECT_EQ(VEXKM_CreateNewKeyDb(kdb().c_str(), "other-Pw2", 0, &h), VEXKM_ERR_DATABASE_ALREADY_EXISTS);
  EXPECT_EQ(h, 0u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(readFile(dir.file(files[i])), before[i]) << files[i];
  // The old password still opens the database, so the refused call did not put its own in place.
  EXPECT_EQ(VEXKM_OpenKeyDb2(kdb().c_str(), "pw-Secret1", &h), 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

// One companion file is enough to refuse creation, even without a database beside it. The call
// must neither overwrite that file nor leave new ones behind.
TEST_F(KeyDbCreate, StrayCompanionBlocksCreationAndIsKept) {
  std::string stray = dir.file("key.crl");
  FILE* f = std::fopen(stray.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not ours", f);
  std::fclose(f);
  VEXKM_DB_HANDLE h = 0;
  EXPECT_EQ(VEXKM_CreateNewKeyDbEx(kdb().c_str(), "pw-Secret1", 0, 1, 0, 0, &h),
            VEXKM_ERR_DATABASE_ALREADY_EXISTS);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(readFile(stray), "not ours");
  EXPECT_FALSE(exists(kdb()));
  EXPECT_FALSE(exists(dir.file("key.rdb")));
}

TEST_F(KeyDbCreate, FailedCaInsertionRemovesOnlyWhatTheCallMade) {
  // A stash file of an earlier database under the same name is not part of
  // the creation and must survive its failure.
  std::string stash = dir.file("key.sth");
  FILE* f = std::fopen(stash.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("older stash", f);
  std::fclose(f);
  // The clock is asked during the insertion of the CA certificates, so throwing from it makes that
  // step fail. The thrown int comes back as the result of the call.
  vexkm::setTrustCAClockForTesting([]() -> time_t { throw int{VEXKM_ERR_DATABASE}; });
  VEXKM_DB_HANDLE h = 3;
  EXPECT_EQ(VEXKM_CreateNewKeyDb(kdb().c_str(), "pw-Secret1", 0, &h), VEXKM_ERR_DATABASE);
  EXPECT_EQ(h, 0u);
  EXPECT_FALSE(exists(kdb()));
  EXPECT_FALSE(exists(dir.file("key.rdb")));
  EXPECT_FALSE(exists(dir.file("key.crl")));
  // Cleaning up by name alone would delete this file too; only the three files made by this call
  // may go.
  EXPECT_EQ(readFile(stash), "older stash");
}

TEST_F(KeyDbCreate, NotInitialisedGives77) {
  // The reset affects the whole process, so it is done in a child. The result travels back as its
  // exit status, which has room for 77, while 1 reports a handle or file that should not be there.
  int rc = frametest::runInChild([&] {
    KMCMS_ResetCryptoStateForTesting();
    VEXKM_DB_HANDLE h = 1;
    int r = VEXKM_CreateNewKeyDb(kdb().c_str(), "pw-Secret1", 0, &h);
    if (h != 0 || exists(kdb())) return 1;
    return r;
  });
  EXPECT_EQ(rc, VEXKM_ERR_NOT_INITIALIZED);
}

TEST_F(KeyDbCreate, ExpiryIsKeptOnlyWhenPositive) {
  // One day ahead, so the password has not expired when the database is opened to read the time
  // back.
  const int future = static_cast<int>(std::time(nullptr)) + 86400;
  const struct {
    int expire;
    int expected;
  } cases[] = {{0, 0}, {-5, 0}, {future, future}};
  int n = 0;
  for (const auto& c : cases) {
    std::string path = dir.file("e" + std::to_string(n++) + ".kdb");
    makeDb(path, "pw-Secret1", c.expire);
    // Differs from every expected value, so a call that left it untouched would be noticed.
    int got = -1;
    EXPECT_EQ(VEXKM_GetKeyDbPwdExpireTime(path.c_str(), "pw-Secret1", &got), 0);
    EXPECT_EQ(got, c.expected);
  }
}

// Set 1 at a fixed clock: exactly the carried rows whose validity covers the
// date are inserted, in table order, as trusted certificates.
TEST_F(KeyDbCreate, DefaultCasAtAFixedClock) {
  for (time_t when : {utc(2024, 6, 1), utc(2018, 3, 15)}) {
    SCOPED_TRACE(when);
    // Captured by value, because the clock is called later, from inside the library.
    vexkm::setTrustCAClockForTesting([when] { return when; });
    std::vector<std::string> expected;
    // The last day counts in full: 86399 seconds after its midnight is 23:59:59. A row valid to
    // 2024-06-01 is still expected at noon that day but not at the next midnight.
    for (const DefaultCARow& row : DefaultCASet1)
      if (row.present() && dateOf(row.validFrom) <= when && when <= dateOf(row.validTo) + 86399)
        expected.emplace_back(row.label);
    // Without this, an empty table or a wrong date would let the comparison pass with nothing
    // inserted.
    ASSERT_FALSE(expected.empty());
    std::string path = dir.file("ca" + std::to_string(when) + ".kdb");
    VEXKM_DB_HANDLE h = 0;
    ASSERT_EQ(VEXKM_CreateNewKeyDb(path.c_str(), "pw-Secret1", 0, &h), 0);
    VEXKM_LabelList* list = nullptr;
    ASSERT_EQ(VEXKM_GetKeyDbLabelList(h, &list), 0);
    EXPECT_EQ(labels(list), expected);
    VEXKM_FreeLabelList(list);
    // A second insertion of the same set finds every certificate in place.
    EXPECT_EQ(VEXKM_StoreCATrust(h, 1), 0);
    // The list must be unchanged: no duplicates and no new order.
    ASSERT_EQ(VEXKM_GetKeyDbLabelList(h, &list), 0);
    EXPECT_EQ(labels(list), expected);
    VEXKM_FreeLabelList(list);
    EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  }
}

TEST_F(KeyDbCreate, StoreCATrustSetsAndHandles) {
  vexkm::setTrustCAClockForTesting([] { return utc(2024, 6, 1); });
  VEXKM_DB_HANDLE h = 0;
  // This form of creation inserts no CA certificates, unlike VEXKM_CreateNewKeyDb, so the database
  // starts empty.
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(kdb().c_str(), "pw-Secret1", 0, 1, 0, 0, &h), 0);
  EXPECT_EQ(VEXKM_StoreCATrust(h, 3), VEXKM_ERR_PARAMETER);
  EXPECT_EQ(VEXKM_StoreCATrust(h, 0), VEXKM_ERR_PARAMETER);
  EXPECT_EQ(VEXKM_StoreCATrust(0, 1), VEXKM_ERR_INVALID_DB_HANDLE);
  VEXKM_LabelList* list = nullptr;
  ASSERT_EQ(VEXKM_GetKeyDbLabelList(h, &list), 0);
  // An empty database gives success with a null list. It also shows that the refused calls above
  // stored nothing.
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(VEXKM_StoreCATrust(h, 2), 0);
  ASSERT_EQ(VEXKM_GetKeyDbLabelList(h, &list), 0);
  std::vector<std::string> expected;
  for (const DefaultCARow& row : DefaultCASet2)
    if (row.present() && dateOf(row.validFrom) <= utc(2024, 6, 1) && utc(2024, 6, 1) <= dateOf(row.validTo) + 86399)
      expected.emplace_back(row.label);
  EXPECT_EQ(labels(list), expected);
  VEXKM_FreeLabelList(list);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  // The closed handle is refused just like handle 0.
  EXPECT_EQ(VEXKM_StoreCATrust(h, 1), VEXKM_ERR_INVALID_DB_HANDLE);
}

}  // namespace
