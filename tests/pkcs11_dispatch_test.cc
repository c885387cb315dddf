// The description-taking functions for every database kind: tokens go to the
// token layer, key database files to the key-database functions; and a token
// handle answers the key-database functions that take any handle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "p11testenv.h"
#include "vexkm.h"
#include "vexkmcms_keydb.h"
#include "vexkmdb.h"
#include "vexpkcs11.h"

namespace {

// Takes over the list: the labels are copied before it is freed, and sorted so that comparisons do
// not depend on the order of the store.
std::vector<std::string> take(VEXKM_LabelList* list) {
  std::vector<std::string> out;
  for (VEXKM_LabelList* l = list; l != nullptr; l = l->next) out.push_back(l->label);
  VEXKM_FreeLabelList(list);
  std::sort(out.begin(), out.end());
  return out;
}

class Pkcs11Dispatch : public ::testing::Test {
 protected:
  // Prepares one database of each kind. The token's key and certificate share "01" but have
  // different labels, so a listing shows which of the two it names. The key database is closed
  // again, so the tests start without an open handle.
  void SetUp() override {
    hsm.initToken("disp", "2468");
    hsm.makeKey("k", "ec");
    hsm.importKey("k", "disp", "tokkey", "01", "2468");
    hsm.writeCert("k", "disp", "tokcert", "01", "2468");
    ASSERT_EQ(VEXKM_OK, VEXKM_Init());
    kdb = hsm.dir().file("disp.kdb");
    VEXKM_DB_HANDLE h = 0;
    ASSERT_EQ(VEXKM_OK, VEXKM_CreateNewKeyDbEx(kdb.c_str(), "secret", 0, 1, 0, 0, &h));
    ASSERT_EQ(VEXKM_OK, VEXKM_CloseKeyDb(h));
  }
  // Cleaning up comes first, since open token handles hold module references; after it, a count
  // other than 0 means that a test or the library kept one.
  void TearDown() override {
    VEXKM_CleanAll();
    EXPECT_EQ(0, VEXPKCS11ModuleRef::loadedModuleCount());
  }
  // The braces zero the whole structure, including the reserved bytes, which must be 0 for
  // openMode to count. The file name is borrowed from kdb and stays valid as long as that string
  // is unchanged.
  VEXKM_OpenKeyDbInfo fileOpen(const char* password, const char* mode) {
    VEXKM_OpenKeyDbInfo info{};
    info.keyDb.dbType = 1;
    info.keyDb.fileName = kdb.c_str();
    info.password = password;
    info.openMode = mode;
    return info;
  }
  // An unknown handle also gives false, so callers check first that the open succeeded.
  bool readOnly(VEXKM_DB_HANDLE h) {
    VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
    return e.get() != nullptr && e->dataStore() != nullptr && e->dataStore()->isReadOnly();
  }

  p11test::SoftHsm hsm;
  std::string module = p11test::softhsmModule();
  std::string kdb;
};

TEST_F(Pkcs11Dispatch, KeyDatabaseFilesGoToTheKeyDatabaseFunctions) {
  VEXKM_KeyDbInfo info{};
  info.dbType = 1;
  info.fileName = kdb.c_str();
  unsigned char required = 0;
  ASSERT_EQ(VEXKM_OK, VEXKM_IsPasswordRequired(&info, &required));
  EXPECT_EQ(1, required);
  info.fileName = "/nonexistent/none.kdb";
  EXPECT_EQ(VEXKM_ERR_KEYDB_NOT_EXIST, VEXKM_IsPasswordRequired(&info, &required));

  VEXKM_DB_HANDLE h = 0;
  VEXKM_OpenKeyDbInfo open = fileOpen("secret", "ro");
  ASSERT_EQ(VEXKM_OK, VEXKM_OpenKeyDbX2(&open, &h));
  EXPECT_EQ(1, DBList_getDBEntry(h)->kind());
  EXPECT_TRUE(readOnly(h));
  EXPECT_EQ(VEXKM_OK, VEXKM_CloseKeyDb(h));
  // A set reserved byte: the mode is not used and the file opens read-write.
  open.reserved[200] = 1;
  // openMode still says "ro", so the read-write result below comes from the reserved byte alone.
  ASSERT_EQ(VEXKM_OK, VEXKM_OpenKeyDbX2(&open, &h));
  EXPECT_FALSE(readOnly(h));
  EXPECT_EQ(VEXKM_OK, VEXKM_CloseKeyDb(h));
  // Assigning a new structure also sets reserved[200] back to 0.
  open = fileOpen("wrong", "rw");
  EXPECT_EQ(VEXKM_ERR_DATABASE_INVALID_PASSWORD, VEXKM_OpenKeyDbX2(&open, &h));
  // h still held the number of the handle closed above; a failed open must overwrite it with 0.
  EXPECT_EQ(0u, h);
  // The mode is case-sensitive: "RW" is a parameter error, not another spelling of "rw".
  open = fileOpen("secret", "RW");
  EXPECT_EQ(VEXKM_ERR_PARAMETER, VEXKM_OpenKeyDbX2(&open, &h));

  VEXKM_ChangeKeyDbPwdInfo change{};
  change.keyDb.dbType = 1;
  change.keyDb.fileName = kdb.c_str();
  change.oldPassword = "secret";
  change.newPassword = "another";
  // The change works on the closed file by its description. The two opens after it show that the
  // new password is accepted and the old one no longer is.
  ASSERT_EQ(VEXKM_OK, VEXKM_ChangeKeyDbPwdX2(&change));
  open = fileOpen("another", "rw");
  ASSERT_EQ(VEXKM_OK, VEXKM_OpenKeyDbX2(&open, &h));
  EXPECT_EQ(VEXKM_OK, VEXKM_CloseKeyDb(h));
  open = fileOpen("secret", "rw");
  EXPECT_EQ(VEXKM_ERR_DATABASE_INVALID_PASSWORD, VEXKM_OpenKeyDbX2(&open, &h));
}

TEST_F(Pkcs11Dispatch, TokenHandleAnswersTheKeyDatabaseFunctions) {
  VEXKM_OpenKeyDbInfo info{};
  info.keyDb.dbType = VEXKM_DBTYPE_CRYPTO_TOKEN;
  info.keyDb.moduleName = module.c_str();
  info.keyDb.tokenLabel = "disp";
  info.password = "2468";
  info.openMode = "rw";
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_OK, VEXKM_OpenKeyDbX2(&info, &h));
  // A token store is neither a native nor a PKCS#12 file: it answers 5.
  EXPECT_EQ(5, VEXKM_GetKeystoreType(h));
  VEXKM_LabelList* list = nullptr;
  ASSERT_EQ(VEXKM_OK, VEXKM_GetKeyDbLabelList(h, &list));
  // The key's own label "tokkey" is absent: the pair is listed under its certificate's label.
  EXPECT_EQ((std::vector<std::string>{"tokcert"}), take(list));
  VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
  EXPECT_EQ(1, KMCMS_IsKeyLabelUsed(e->dataStore(), "tokcert"));
  EXPECT_EQ(0, KMCMS_IsKeyLabelUsed(e->dataStore(), "free"));
  // Drops this test's reference to the entry before closing, so that it cannot keep the token
  // store, and with it the module, in use when the count is checked.
  e = VEXSharedPtr<VEXKM_DBEntry>();
  EXPECT_EQ(VEXKM_OK, VEXKM_CloseKeyDb(h));
  // -1 is the answer for a handle that is no longer open.
  EXPECT_EQ(-1, VEXKM_GetKeystoreType(h));
  EXPECT_EQ(0, VEXPKCS11ModuleRef::loadedModuleCount());
}

}  // namespace
