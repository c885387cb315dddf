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

// Runs the exported token functions against a real SoftHSM2 token that is built once for the whole
// suite in a temporary directory, which also holds the configuration, the token store and the
// tools' log. Calls reach the token by module path and token label, with no database file
// involved. The token is shared state: a test that changes the PIN has to put 2468 back, and a key
// imported by a test stays until the directory is removed. Label lists go through one helper that
// copies and frees them.
class ApiPkcs11 : public ::testing::Test {
 protected:
  // The configuration must be written and SOFTHSM2_CONF set before anything initialises SoftHSM.
  // The variable reaches both softhsm2-util, as a child process, and the module loaded into this
  // process, so both see the same token store.
  static void SetUpTestSuite() {
    // mkdtemp replaces the X's in place, so this has to be a writable array.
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
    // The error_code overload reports a failed removal in ec instead of throwing out of the
    // teardown.
    std::filesystem::remove_all(*dir, ec);
    delete dir;
  }
  static std::string* dir;
  const char* module = SOFTHSM2_MODULE;
};
std::string* ApiPkcs11::dir = nullptr;

// Consumes the list: labels are returned in list order and every node is freed, so the caller's
// pointer dangles afterwards. A null list gives an empty vector.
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
  // SoftHSM shows one uninitialised slot besides the initialised tokens, hence the second, empty
  // label.
  EXPECT_EQ((std::vector<std::string>{"apitoken", ""}), take(list));
  EXPECT_EQ(VEXKM_ERR_NULL_PARAMETER, VEXKM_GetCryptoTokenLabelList(nullptr, &list));
  // take freed the nodes but could not clear this pointer; starting from null lets the last check
  // show that a failed load hands out no list.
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
  // The module still loads, so the error now concerns the label alone.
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
  // Restores the PIN the other test logs in with, and shows that 1357 really took effect.
  change.oldPassword = "1357";
  change.newPassword = "2468";
  EXPECT_EQ(VEXKM_OK, VEXKM_ChangeKeyDbPwdX2(&change));
}

TEST_F(ApiPkcs11, OpenWithoutPinIsRefused) {
  // Zero-initialising leaves the password null, which is what the first call is refused for.
  VEXKM_OpenKeyDbInfo info{};
  info.keyDb.dbType = VEXKM_DBTYPE_CRYPTO_TOKEN;
  info.keyDb.moduleName = module;
  info.keyDb.tokenLabel = "apitoken";
  VEXKM_DB_HANDLE h = 0;
  EXPECT_EQ(VEXKM_ERR_NULL_PARAMETER, VEXKM_OpenKeyDbX2(&info, &h));
  EXPECT_EQ(0u, h);
  EXPECT_EQ(VEXKM_ERR_NULL_PARAMETER, VEXKM_OpenKeyDbX2(nullptr, &h));
}

// A token makes and keeps its keys itself: new requests and self-signed
// certificates, which come with key bytes, are refused before anything is
// made. A key the token holds with its certificate signs a re-created
// request on the token, which openssl verifies.
TEST_F(ApiPkcs11, RequestsAndSelfSignedCertificatesOnAToken) {
  ASSERT_EQ(VEXKM_OK, VEXKM_Init());
  const std::string work = *dir + "/req";
  std::filesystem::create_directories(work);
  // A redirection covers a single command, so this is appended to each step of the chain below.
  const std::string tools = " >>" + *dir + "/tools.log 2>&1";
  // The key is converted to PKCS#8 for softhsm2-util and the certificate to DER for pkcs11-tool.
  // Both are stored under id 0a0b and label signer, which pairs them on the token. The first
  // failing step ends the chain with a nonzero status.
  ASSERT_EQ(0, std::system(("cd " + work +
                            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem -subj "
                            "/CN=token.example -days 10" + tools +
                            " && openssl pkcs8 -topk8 -nocrypt -in k.pem -out k8.pem" + tools +
                            " && openssl x509 -in c.pem -outform DER -out c.der" + tools +
                            " && softhsm2-util --import k8.pem --token apitoken --label signer --id 0a0b "
                            "--pin 2468" + tools + " && pkcs11-tool --module " + module +
                            " --token-label apitoken --login --pin 2468 --write-object c.der --type cert "
                            "--id 0a0b --label signer" + tools)
                               .c_str()));
  VEXKM_OpenKeyDbInfo info{};
  info.keyDb.dbType = VEXKM_DBTYPE_CRYPTO_TOKEN;
  info.keyDb.moduleName = module;
  info.keyDb.tokenLabel = "apitoken";
  info.password = "2468";
  info.openMode = "rw";
  VEXKM_DB_HANDLE h = 0;
  ASSERT_EQ(VEXKM_OK, VEXKM_OpenKeyDbX2(&info, &h));
  VEXKM_LabelList* before = nullptr;
  ASSERT_EQ(VEXKM_OK, VEXKM_GetKeyDbLabelList(h, &before));
  const std::vector<std::string> had = take(before);

  VEXKM_DNItem subject{};
  // The field takes a non-const char*, though the literal must not be written to.
  subject.commonName = const_cast<char*>("new.example");
  const std::string file = work + "/new.pem";
  EXPECT_EQ(VEXKM_ERR_UNSUPPORTED_OPTION,
            VEXKM_CreateNewCertReq(h, "new", 0, &subject, file.c_str(), nullptr, nullptr));
  EXPECT_EQ(VEXKM_ERR_UNSUPPORTED_OPTION,
            VEXKM_CreateSelfSignedCert(h, "new", 0, 2, 0, &subject, 10, file.c_str(), 1));
  EXPECT_FALSE(std::filesystem::exists(file));
  VEXKM_LabelList* after = nullptr;
  ASSERT_EQ(VEXKM_OK, VEXKM_GetKeyDbLabelList(h, &after));
  EXPECT_EQ(had, take(after));

  const std::string req = work + "/again.pem";
  ASSERT_EQ(VEXKM_OK, VEXKM_ReCreateCertReqSig(h, "signer", 4, req.c_str(), nullptr, nullptr));
  ASSERT_EQ(0, std::system(("openssl req -in " + req + " -verify -noout" + tools).c_str()));
  // A valid signature only proves that the request matches the key inside it. Comparing its public
  // key with that of c.pem ties it to the imported key.
  ASSERT_EQ(0, std::system(("openssl req -in " + req + " -noout -pubkey > " + work + "/a.pub && openssl x509 -in " +
                            work + "/c.pem -noout -pubkey > " + work + "/b.pub && cmp " + work + "/a.pub " +
                            work + "/b.pub" + tools)
                               .c_str()))
      << "the request carries the token key's public key";
  EXPECT_EQ(VEXKM_OK, VEXKM_CloseKeyDb(h));
}

}  // namespace
