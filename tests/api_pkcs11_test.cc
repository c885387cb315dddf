// The exported token functions as a caller of libvexkm.so sees them, over a
// SoftHSM2 token directory of this process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vexkm.h"

namespace {

class ApiPkcs11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vexkm-api-p11-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    dir = new std::string(tmpl);
    std::filesystem::create_directories(*dir + "/tokens");
    std::ofstream(*dir + "/softhsm2.conf") << "directories.tokendir = " << *dir
                                           << "/tokens\nobjectstore.backend = file\n"
                                           << "log.level = ERROR\n";
    setenv("SOFTHSM2_CONF", (*dir + "/softhsm2.conf").c_str(), 1);
    ASSERT_EQ(0, std::system(("softhsm2-util --init-token --free --label apitoken --so-pin "
                              "12345678 --pin 2468 >>" + *dir + "/tools.log 2>&1")
                                 .c_str()));
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
    delete dir;
  }
  static std::string* dir;
  const char* module = SOFTHSM2_MODULE;
};
std::string* ApiPkcs11::dir = nullptr;

std::vector<std::string> take(VEXKM_LabelList* l) {
  std::vector<std::string> out;
  while (l != nullptr) {
    VEXKM_LabelList* next = l->next;
    out.push_back(l->label);
    free(l->label);  // the library's allocator is the process heap
    free(l);
    l = next;
  }
  return out;
}

TEST_F(ApiPkcs11, LabelList) {
  VEXKM_LabelList* list = nullptr;
  ASSERT_EQ(VEXKM_OK, VEXKM_GetCryptoTokenLabelList(module, &list));
  EXPECT_EQ((std::vector<std::string>{"apitoken", ""}), take(list));
  EXPECT_EQ(VEXKM_ERR_NULL_PARAMETER, VEXKM_GetCryptoTokenLabelList(nullptr, &list));
  list = nullptr;
  EXPECT_EQ(VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED,
            VEXKM_GetCryptoTokenLabelList((*dir + "/none.so").c_str(), &list));
  EXPECT_EQ(nullptr, list);
}

TEST_F(ApiPkcs11, PasswordRequiredAndPinChange) {
  VEXKM_KeyDbInfo info{};
  info.dbType = VEXKM_DBTYPE_CRYPTO_TOKEN;
  info.moduleName = module;
  info.tokenLabel = "apitoken";
  unsigned char required = 0;
  ASSERT_EQ(VEXKM_OK, VEXKM_IsPasswordRequired(&info, &required));
  EXPECT_EQ(1, required);
  info.tokenLabel = "other";
  EXPECT_EQ(VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_LABEL_NOT_EXIST, VEXKM_IsPasswordRequired(&info, &required));

  VEXKM_ChangeKeyDbPwdInfo change{};
  change.keyDb.dbType = VEXKM_DBTYPE_CRYPTO_TOKEN;
  change.keyDb.moduleName = module;
  change.keyDb.tokenLabel = "apitoken";
  change.oldPassword = "0000";
  change.newPassword = "1357";
  EXPECT_EQ(VEXKM_ERR_DATABASE_INVALID_PASSWORD, VEXKM_ChangeKeyDbPwdX2(&change));
  change.oldPassword = "2468";
  ASSERT_EQ(VEXKM_OK, VEXKM_ChangeKeyDbPwdX2(&change));
  change.oldPassword = "1357";
  change.newPassword = "2468";
  EXPECT_EQ(VEXKM_OK, VEXKM_ChangeKeyDbPwdX2(&change));
}

TEST_F(ApiPkcs11, OpenWithoutPinIsRefused) {
  VEXKM_OpenKeyDbInfo info{};
  info.keyDb.dbType = VEXKM_DBTYPE_CRYPTO_TOKEN;
  info.keyDb.moduleName = module;
  info.keyDb.tokenLabel = "apitoken";
  VEXKM_DB_HANDLE h = 0;
  EXPECT_EQ(VEXKM_ERR_NULL_PARAMETER, VEXKM_OpenKeyDbX2(&info, &h));
  EXPECT_EQ(0u, h);
  EXPECT_EQ(VEXKM_ERR_NULL_PARAMETER, VEXKM_OpenKeyDbX2(nullptr, &h));
}

}  // namespace
