// Names of a key database's files and the removal of a whole database.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "keydb_util.h"
#include "vexkm.h"
#include "vexdbmanager.h"
#include "vexexception.h"
#include "vexkmcms_keydb.h"
#include "vexkmguard.h"

using namespace keydbtest;

namespace {

void touch(const std::string& path, const char* text = "x") {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs(text, f);
  std::fclose(f);
}

TEST(KeyDbFiles, PathParts) {
  const struct {
    const char* name;
    int rc;
    const char* base;
    const char* ext;
  } cases[] = {
      {"/a/b/key.kdb", 0, "/a/b/key", ".kdb"},
      {"/a/b/key.v1.p12", 0, "/a/b/key.v1", ".p12"},
      {"/a/b.d/key", 0, "/a/b.d/key", ""},
      {"/a/b/.hidden", 0, "/a/b/.hidden", ""},
      {"key.kdb", 0, "key", ".kdb"},
      {"/a/b/", 65, "", ""},
      {"", 65, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VEXString base, ext;
    EXPECT_EQ(KMCMS_GetBaseName(base, VEXString(c.name)), c.rc);
    EXPECT_EQ(KMCMS_GetExtensionName(ext, VEXString(c.name)), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(base.str(), c.base);
      EXPECT_EQ(ext.str(), c.ext);
    }
  }
}

TEST(KeyDbFiles, FullPath) {
  VEXString full;
  EXPECT_EQ(KMCMS_GetFullPathName(full, VEXString("")), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(KMCMS_GetFullPathName(full, VEXString("/x/y.kdb")), 0);
  EXPECT_EQ(full.str(), "/x/y.kdb");
  EXPECT_EQ(KMCMS_GetFullPathName(full, VEXString("/x/dir/")), VEXKM_ERR_PARAMETER);
  int rc = frametest::runInChild([] {
    if (chdir("/tmp") != 0) return 1;
    VEXString f;
    if (KMCMS_GetFullPathName(f, VEXString("rel.kdb")) != 0) return 2;
    return f.str() == "/tmp/rel.kdb" ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
}

TEST(KeyDbFiles, CompanionNames) {
  const struct {
    const char* name;
    const char* rdb;
    const char* crl;
    const char* sth;
  } cases[] = {
      {"/d/key.kdb", "/d/key.rdb", "/d/key.crl", "/d/key.sth"},
      {"key.kdb", "key.rdb", "key.crl", "key.sth"},
      {"/d.x/noext", "/d.x/noext.rdb", "/d.x/noext.crl", "/d.x/noext.sth"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly strlen(name) + 5 bytes, with a guard byte behind.
    std::string out(std::strlen(c.name) + 5 + 1, '#');
    ASSERT_EQ(VEXKM_GetReqDbFileName(c.name, out.data()), 0);
    EXPECT_STREQ(out.c_str(), c.rdb);
    EXPECT_EQ(out.back(), '#');
    ASSERT_EQ(VEXKM_GetCrlDbFileName(c.name, out.data()), 0);
    EXPECT_STREQ(out.c_str(), c.crl);
    ASSERT_EQ(VEXKM_GetKeyDbPwdStashFileName(c.name, out.data()), 0);
    EXPECT_STREQ(out.c_str(), c.sth);
    EXPECT_EQ(out.back(), '#');
  }
  EXPECT_EQ(VEXKM_GetReqDbFileName("/d/key.kdb", nullptr), VEXKM_ERR_NULL_PARAMETER);
  char buf[16];
  EXPECT_NE(VEXKM_GetReqDbFileName("/d/", buf), 0);
}

class KeyDbRemove : public KeyDbTest {};

TEST_F(KeyDbRemove, RemovesTheSetAndIsRepeatable) {
  makeDb(kdb(), "pw-Secret1");
  ASSERT_EQ(VEXKM_StashKeyDbPwd(kdb().c_str(), "pw-Secret1"), 0);
  touch(dir.file("key.other"));
  EXPECT_EQ(VEXKM_RemoveKeyDb(kdb().c_str()), 0);
  for (const char* f : {"key.kdb", "key.rdb", "key.crl", "key.sth"}) EXPECT_FALSE(exists(dir.file(f))) << f;
  EXPECT_TRUE(exists(dir.file("key.other")));
  EXPECT_EQ(VEXKM_RemoveKeyDb(kdb().c_str()), 0);
}

TEST_F(KeyDbRemove, MissingCompanionsAreNoError) {
  makeDb(kdb(), "pw-Secret1");
  ASSERT_EQ(VEXKM_StashKeyDbPwd(kdb().c_str(), "pw-Secret1"), 0);
  ASSERT_EQ(std::remove(dir.file("key.rdb").c_str()), 0);
  ASSERT_EQ(std::remove(dir.file("key.crl").c_str()), 0);
  EXPECT_EQ(VEXKM_RemoveKeyDb(kdb().c_str()), 0);
  EXPECT_FALSE(exists(kdb()));
  EXPECT_FALSE(exists(dir.file("key.sth")));
}

TEST_F(KeyDbRemove, AFileThatCannotGoGives10AndTheOthersGo) {
  // A directory in place of the key database cannot be unlinked.
  ASSERT_EQ(mkdir(kdb().c_str(), 0700), 0);
  touch(dir.file("key.rdb"));
  touch(dir.file("key.crl"));
  touch(dir.file("key.sth"));
  EXPECT_EQ(VEXKM_RemoveKeyDb(kdb().c_str()), VEXKM_ERR_DATABASE_DELETE);
  EXPECT_TRUE(exists(kdb()));
  for (const char* f : {"key.rdb", "key.crl", "key.sth"}) EXPECT_FALSE(exists(dir.file(f))) << f;
}

TEST_F(KeyDbRemove, APkcs12FileGoesAlone) {
  std::string p12 = dir.file("key.p12");
  touch(p12, "\x30\x82");
  touch(dir.file("key.rdb"));
  touch(dir.file("key.crl"));
  touch(dir.file("key.sth"));
  EXPECT_EQ(VEXKM_RemoveKeyDb(p12.c_str()), 0);
  EXPECT_FALSE(exists(p12));
  for (const char* f : {"key.rdb", "key.crl", "key.sth"}) EXPECT_TRUE(exists(dir.file(f))) << f;
  // A PKCS#12 file under another name is known by its content.
  std::string other = dir.file("other.kdb");
  touch(other, "\x30\x82");
  touch(dir.file("other.rdb"));
  EXPECT_EQ(VEXKM_RemoveKeyDb(other.c_str()), 0);
  EXPECT_FALSE(exists(other));
  EXPECT_TRUE(exists(dir.file("other.rdb")));
}

TEST_F(KeyDbRemove, BadNamesRemoveNothing) {
  EXPECT_EQ(VEXKM_RemoveKeyDb(""), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_RemoveKeyDb(nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_RemoveKeyDb((dir.path() + "/").c_str()), VEXKM_ERR_PARAMETER);
}

}  // namespace

namespace {

class KeyDbConnect : public KeyDbTest {};

long errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (VEXException& e) {
    return e.getError();
  } catch (const vexkm::CodeError& e) {
    return -e.code();
  }
  return 0;
}

TEST_F(KeyDbConnect, BareManagerOfANativeDatabase) {
  makeDb(kdb(), "pw-Secret1");
  VEXBuffer right("pw-Secret1", 10), wrong("wrong-Pw", 8);
  std::unique_ptr<VEXDBManager> m(KMCMS_ConnectKeyDbMode(kdb().c_str(), right, 0));
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->isReadOnly());
  EXPECT_EQ(errorOf([&] { delete KMCMS_ConnectKeyDbMode(kdb().c_str(), wrong, 0); }), 574016);
  EXPECT_EQ(errorOf([&] { delete KMCMS_ConnectKeyDbMode(dir.file("none.kdb").c_str(), right, 0); }),
            -VEXKM_ERR_KEYDB_NOT_EXIST);
}

TEST_F(KeyDbConnect, BusyTwiceEndsWith574006) {
  makeDb(kdb(), "pw-Secret1");
  BusyHolder holder(kdb());
  ASSERT_TRUE(holder.ready());
  static int pauses = 0;
  pauses = 0;
  vexkm::setBusySleeperForTesting([](unsigned) { ++pauses; });
  VEXBuffer right("pw-Secret1", 10);
  EXPECT_EQ(errorOf([&] { delete KMCMS_ConnectKeyDbMode(kdb().c_str(), right, 0); }), 574006);
  EXPECT_EQ(pauses, 1);
  vexkm::setBusySleeperForTesting(nullptr);
}

// The writer finishes during the pause: the second attempt connects.
BusyHolder* g_writer = nullptr;
TEST_F(KeyDbConnect, BusyOnceThenConnects) {
  makeDb(kdb(), "pw-Secret1");
  BusyHolder holder(kdb());
  ASSERT_TRUE(holder.ready());
  g_writer = &holder;
  static int pauses = 0;
  pauses = 0;
  vexkm::setBusySleeperForTesting([](unsigned) {
    ++pauses;
    g_writer->release();
  });
  VEXBuffer right("pw-Secret1", 10);
  std::unique_ptr<VEXDBManager> m;
  EXPECT_EQ(errorOf([&] { m.reset(KMCMS_ConnectKeyDbMode(kdb().c_str(), right, 0)); }), 0);
  EXPECT_NE(m, nullptr);
  EXPECT_EQ(pauses, 1);
  vexkm::setBusySleeperForTesting(nullptr);
  g_writer = nullptr;
}

}  // namespace
