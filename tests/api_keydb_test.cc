// The key-database functions through the shared library, as a caller uses
// them: files in a private directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "frame_util.h"
#include "vexkm.h"

namespace {

using frametest::readFile;

// Only a result of exactly 1 counts as present; an error code would read as absent.
bool present(const std::string& p) { return VEXKM_IsFilePresent(p.c_str()) == 1; }

// Copies each label into a string before the list is freed, so the result outlives it. A caller
// that leaves rc null loses the result code, and a failed listing that hands back no list then
// looks just like an empty database.
std::vector<std::string> keyLabels(VEXKM_DB_HANDLE h, int* rc = nullptr) {
  VEXKM_LabelList* list = nullptr;
  int r = VEXKM_GetKeyDbLabelList(h, &list);
  if (rc != nullptr) *rc = r;
  std::vector<std::string> out;
  for (const VEXKM_LabelList* l = list; l != nullptr; l = l->next) out.emplace_back(l->label);
  VEXKM_FreeLabelList(list);
  return out;
}

// gtest builds a new fixture object for each test, so each one has its own temporary directory and
// file names cannot clash between tests.
class ApiKeyDb : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(VEXKM_Init(), 0); }
  std::string path(const std::string& name) const { return dir.file(name); }
  frametest::TempDir dir;
};

TEST_F(ApiKeyDb, LifeOfADatabase) {
  const std::string kdb = path("life.kdb");
  VEXKM_DB_HANDLE h = 0;
  // Creation without the Ex form fills in default CAs. The tests that need an empty database use
  // the Ex form and add CAs with VEXKM_StoreCATrust.
  ASSERT_EQ(VEXKM_CreateNewKeyDb(kdb.c_str(), "Life-pw-1", 0, &h), 0);
  ASSERT_NE(h, 0u);
  int rc = -1;
  std::vector<std::string> cas = keyLabels(h, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_FALSE(cas.empty());  // the default CAs valid today
  EXPECT_EQ(VEXKM_GetKeystoreType(h), 1);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  EXPECT_EQ(VEXKM_GetKeystoreType(h), -1);

  // Starts non-zero so that the check for 0 below proves the failed open cleared it.
  VEXKM_DB_HANDLE w = 7;
  EXPECT_EQ(VEXKM_OpenKeyDb2(kdb.c_str(), "wrong-pw-2", &w), VEXKM_ERR_DATABASE_INVALID_PASSWORD);
  EXPECT_EQ(w, 0u);

  ASSERT_EQ(VEXKM_OpenKeyDb2(kdb.c_str(), "Life-pw-1", &h), 0);
  EXPECT_EQ(keyLabels(h), cas);
  // A marker that must not be dereferenced: it shows that the call overwrites the pointer with
  // null when there are no requests.
  VEXKM_LabelList* reqs = reinterpret_cast<VEXKM_LabelList*>(1);
  EXPECT_EQ(VEXKM_GetReqKeyDbLabelList(h, &reqs), 0);
  EXPECT_EQ(reqs, nullptr);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  // Closing the same handle a second time still succeeds, whereas handle 0, which was never open,
  // is refused in UnknownKindAndNullPointers.
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);

  EXPECT_EQ(VEXKM_RemoveKeyDb(kdb.c_str()), 0);
  EXPECT_FALSE(present(kdb));
  EXPECT_FALSE(present(path("life.rdb")));
  EXPECT_FALSE(present(path("life.crl")));
  // The password is the right one, so the code can only speak of the missing file.
  EXPECT_EQ(VEXKM_OpenKeyDb2(kdb.c_str(), "Life-pw-1", &h), VEXKM_ERR_KEYDB_NOT_EXIST);
}

TEST_F(ApiKeyDb, ExistingDatabaseIsLeftAlone) {
  const std::string kdb = path("twice.kdb");
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(kdb.c_str(), "First-pw-1", 0, 1, 0, 0, &h), 0);
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  std::string before = readFile(kdb), rdbBefore = readFile(path("twice.rdb"));
  // h still holds the value of the closed handle, so the check for 0 shows that a refused creation
  // clears it. The differing password would make a silent overwrite visible in the open below.
  EXPECT_EQ(VEXKM_CreateNewKeyDb(kdb.c_str(), "Second-pw-2", 0, &h), VEXKM_ERR_DATABASE_ALREADY_EXISTS);
  EXPECT_EQ(h, 0u);
  EXPECT_EQ(readFile(kdb), before);
  EXPECT_EQ(readFile(path("twice.rdb")), rdbBefore);
  EXPECT_EQ(VEXKM_OpenKeyDb2(kdb.c_str(), "First-pw-1", &h), 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
}

TEST_F(ApiKeyDb, UnknownKindAndNullPointers) {
  VEXKM_DB_HANDLE h = 3;
  // The fourth argument is the kind: 1 gives a native database and 5 a PKCS#12 file in these
  // tests, while 3 is refused and leaves no file behind.
  EXPECT_EQ(VEXKM_CreateNewKeyDbEx(path("k.kdb").c_str(), "pw", 0, 3, 0, 0, &h), VEXKM_ERR_EXPORT_TYPE);
  EXPECT_EQ(h, 0u);
  EXPECT_FALSE(present(path("k.kdb")));
  EXPECT_EQ(VEXKM_CreateNewKeyDb(path("k.kdb").c_str(), nullptr, 0, &h), VEXKM_ERR_NULL_PARAMETER);
  // The file does not exist either, so this code shows that the null password is reported ahead of
  // the missing file.
  EXPECT_EQ(VEXKM_OpenKeyDb2(path("k.kdb").c_str(), nullptr, &h), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_OpenKeyDbMode2(path("k.kdb").c_str(), "pw", "rw", nullptr), VEXKM_ERR_NULL_PARAMETER);
  // Both arguments are bad here; the handle's code is the one returned.
  EXPECT_EQ(VEXKM_GetKeyDbLabelList(0, nullptr), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(VEXKM_CloseKeyDb(0), VEXKM_ERR_INVALID_DB_HANDLE);
}

TEST_F(ApiKeyDb, ReadOnlyRefusesWrites) {
  const std::string kdb = path("ro.kdb");
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(kdb.c_str(), "Ro-pw-1", 0, 1, 0, 0, &h), 0);
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  ASSERT_EQ(VEXKM_OpenKeyDbMode2(kdb.c_str(), "Ro-pw-1", "ro", &h), 0);
  // The mode given at the open decides, even though the password is right.
  EXPECT_EQ(VEXKM_StoreCATrust(h, 1), VEXKM_ERR_DATABASE_WRITE);
  EXPECT_TRUE(keyLabels(h).empty());
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  // Mode strings are case-sensitive: "ro" opened the same file above.
  EXPECT_EQ(VEXKM_OpenKeyDbMode2(kdb.c_str(), "Ro-pw-1", "RO", &h), VEXKM_ERR_PARAMETER);
}

TEST_F(ApiKeyDb, StashChangeAndExpiry) {
  const std::string kdb = path("pw.kdb");
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(kdb.c_str(), "Old-pw-1", 0, 1, 0, 0, &h), 0);
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  ASSERT_EQ(VEXKM_StashKeyDbPwd(kdb.c_str(), "Old-pw-1"), 0);
  char stash[4096];
  ASSERT_EQ(VEXKM_GetKeyDbPwdStashFileName(kdb.c_str(), stash), 0);
  EXPECT_EQ(std::string(stash), path("pw.sth"));
  struct stat st {};
  ASSERT_EQ(stat(stash, &st), 0);
  // The mask drops the file-type bits from st_mode; what remains must be read and write for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readFile(stash).find("Old-pw-1"), std::string::npos);

  EXPECT_EQ(VEXKM_ChangeKeyDbPwd2(kdb.c_str(), "Old-pw-1", "New-pw-2", 0), 0);
  EXPECT_EQ(VEXKM_OpenKeyDb2(kdb.c_str(), "Old-pw-1", &h), VEXKM_ERR_DATABASE_INVALID_PASSWORD);
  ASSERT_EQ(VEXKM_OpenKeyDb2(kdb.c_str(), "New-pw-2", &h), 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(h), 0);
  int expiry = -1;
  // expiry starts at -1, so the 0 must come from the call; it matches the 0 passed as last
  // argument to the password change.
  EXPECT_EQ(VEXKM_GetKeyDbPwdExpireTime(kdb.c_str(), "New-pw-2", &expiry), 0);
  EXPECT_EQ(expiry, 0);
  EXPECT_EQ(VEXKM_ChangeKeyDbPwd2(kdb.c_str(), "New-pw-2", "", 0), VEXKM_ERR_NEW_PASSWORD);
  EXPECT_EQ(VEXKM_RemoveKeyDb(kdb.c_str()), 0);
  // The removal takes the stash file along; the stash buffer still holds its path.
  EXPECT_FALSE(present(stash));
}

TEST_F(ApiKeyDb, SecondaryDatabase) {
  VEXKM_DB_HANDLE p = 0, s = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(path("p.kdb").c_str(), "Prim-pw-1", 0, 1, 0, 0, &p), 0);
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(path("s.kdb").c_str(), "Sec-pw-2", 0, 1, 0, 0, &s), 0);
  ASSERT_EQ(VEXKM_StoreCATrust(s, 1), 0);
  std::vector<std::string> secondary = keyLabels(s);
  ASSERT_FALSE(secondary.empty());
  // The primary has no labels of its own, so those listed after the link can come only from the
  // secondary.
  EXPECT_TRUE(keyLabels(p).empty());
  ASSERT_EQ(VEXKM_SetSecondaryKeyDb(p, s), 0);
  EXPECT_EQ(keyLabels(p), secondary);
  EXPECT_EQ(VEXKM_UnsetSecondaryKeyDb(p), 0);
  EXPECT_TRUE(keyLabels(p).empty());
  // Unlike a second close, a second unset is an error.
  EXPECT_EQ(VEXKM_UnsetSecondaryKeyDb(p), VEXKM_ERR_NO_SECONDARY_KEYDB);
  EXPECT_EQ(VEXKM_CloseKeyDb(p), 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(s), 0);
}

TEST_F(ApiKeyDb, PasswordRequiredOfKeyDatabaseFiles) {
  const std::string kdb = path("req.kdb");
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(kdb.c_str(), "Req-pw-1", 0, 1, 0, 0, &h), 0);
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  // One structure serves three files and only fileName changes. It holds a bare pointer, so the
  // strings behind it are named variables that live through the calls.
  VEXKM_KeyDbInfo info{};
  info.dbType = 1;
  info.fileName = kdb.c_str();
  unsigned char required = 0;
  EXPECT_EQ(VEXKM_IsPasswordRequired(&info, &required), 0);
  EXPECT_EQ(required, 1);
  const std::string junk = path("junk.kdb");
  FILE* f = std::fopen(junk.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("damaged", f);
  std::fclose(f);
  info.fileName = junk.c_str();
  EXPECT_EQ(VEXKM_IsPasswordRequired(&info, &required), VEXKM_ERR_DATABASE_INVALID_FILE_TYPE);
  std::string none = path("none.kdb");
  info.fileName = none.c_str();
  EXPECT_EQ(VEXKM_IsPasswordRequired(&info, &required), VEXKM_ERR_KEYDB_NOT_EXIST);
}

// A PFX with its version INTEGER (the first thing inside the outer
// SEQUENCE) set to another value; the MAC does not cover it.
std::string withPfxVersion(const std::string& pfx, unsigned char version) {
  // Byte 1 is the DER length. With its high bit clear the header is 2 bytes; otherwise the low
  // seven bits count the length bytes that follow, so 0x82 gives 2 + 2 = 4.
  size_t header = (static_cast<unsigned char>(pfx.at(1)) & 0x80) != 0 ? 2 + (pfx[1] & 0x7f) : 2;
  // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions returning
  // void.
  EXPECT_EQ(pfx.substr(header, 3), std::string("\x02\x01\x03", 3)) << "version 3 where it belongs";
  std::string out = pfx;
  // Replaces one byte in place, so the enclosing DER lengths stay right. With a 4-byte header it
  // is the byte at offset 6.
  out[header + 2] = static_cast<char>(version);
  return out;
}

// What is no key database is refused with its code, as bytes and as a file,
// read-only and read-write, and never opens as an empty database.
TEST_F(ApiKeyDb, WhatIsNoKeyDatabaseDoesNotOpen) {
  const std::string p12 = path("v3.p12");
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(p12.c_str(), "Ver-pw-1", 0, 5, 0, 0, &h), 0);
  ASSERT_EQ(VEXKM_CloseKeyDb(h), 0);
  const std::string good = readFile(p12);
  const struct {
    const char* what;
    std::string bytes;
    int code;
  } cases[] = {
      {"version 3 (the control)", good, 0},
      {"no bytes", std::string(), VEXKM_ERR_DATABASE_OPEN},
      {"version 0", withPfxVersion(good, 0), VEXKM_ERR_DATABASE_INVALID_FILE_TYPE},
      {"version 2", withPfxVersion(good, 2), VEXKM_ERR_DATABASE_INVALID_FILE_TYPE},
      {"version 4", withPfxVersion(good, 4), VEXKM_ERR_DATABASE_INVALID_FILE_TYPE},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = path("case" + std::to_string(n++) + ".p12");
    if (!c.bytes.empty()) {
      FILE* f = std::fopen(file.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(std::fwrite(c.bytes.data(), 1, c.bytes.size(), f), c.bytes.size());
      std::fclose(f);
    }
    for (const char* mode : {"ro", "rw"}) {
      SCOPED_TRACE(mode);
      // The pointer is never null: the length alone says that nothing is there.
      VEXKM_DB_HANDLE bh = 5;
      EXPECT_EQ(VEXKM_OpenKeyDbData2(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                                     static_cast<unsigned>(c.bytes.size()), "Ver-pw-1", mode, &bh),
                c.code);
      if (c.code == 0) {
        EXPECT_NE(bh, 0u);
        EXPECT_TRUE(keyLabels(bh).empty());
        VEXKM_CloseKeyDb(bh);
      } else {
        EXPECT_EQ(bh, 0u);
      }
      // No file was written for this case, so only the open from memory applies.
      if (c.bytes.empty()) continue;
      bh = 5;
      EXPECT_EQ(VEXKM_OpenKeyDbMode2(file.c_str(), "Ver-pw-1", mode, &bh), c.code);
      // The result is ignored because this line serves both outcomes: an opened handle and a
      // refused one.
      VEXKM_CloseKeyDb(bh);
      // Compared inside EXPECT_TRUE, which keeps binary content out of a failure message. The
      // control passes here too: opening it "rw" and closing it without a write must not change a
      // byte.
      EXPECT_TRUE(readFile(file) == c.bytes) << "a refused file is left as it was";
    }
  }
}

TEST_F(ApiKeyDb, CompanionNamesAndPresence) {
  char out[64];
  // The names are worked out from the string; no such database is created here. Each result takes
  // 13 characters and a terminator, well within the 64 bytes.
  EXPECT_EQ(VEXKM_GetReqDbFileName("/data/web.kdb", out), 0);
  EXPECT_STREQ(out, "/data/web.rdb");
  EXPECT_EQ(VEXKM_GetCrlDbFileName("/data/web.kdb", out), 0);
  EXPECT_STREQ(out, "/data/web.crl");
  EXPECT_EQ(VEXKM_GetKeyDbPwdStashFileName("/data/web.kdb", nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_IsFilePresent(nullptr), 0);
  // A directory counts as present too, not just a regular file.
  EXPECT_EQ(VEXKM_IsFilePresent(dir.path().c_str()), 1);
}

}  // namespace
