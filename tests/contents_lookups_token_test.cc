// Key item look-ups and changes on a SoftHSM2 token opened as a key
// database: a private key with its certificate (issued by a CA whose
// certificate the token holds without key). Reads work as on files; the
// token keeps no trust marks, labels changes or default key of this
// library's, so those changes are refused and leave the token as it was.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstdio>
#include <string>
#include <vector>

#include "itempki.h"
#include "p11testenv.h"
#include "vexkm.h"
#include "vexkmpkcs11.h"

namespace {

// Copies each label into a std::string, so the result outlives VEXKM_FreeKeyItemList. List order
// is kept, and a null list gives an empty vector.
std::vector<std::string> labelsOf(const VEXKM_KeyItemList* list) {
  std::vector<std::string> out;
  for (; list != nullptr; list = list->next) out.emplace_back(list->keyItem->label);
  return out;
}

// The token and its two certificates are made once for the suite, while each test opens its own
// handle to it. Tests therefore share one token, and a change that one of them got through would
// be seen by the next.
class TokenItems : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hsm = new p11test::SoftHsm();
    hsm->initToken("items", "2468");
    files = new p11test::TempDir();
    root = new itempki::Cert(itempki::issue("Token Root", itempki::rsaKey(), nullptr, true, 1));
    leaf = new itempki::Cert(itempki::issue("Token Leaf", itempki::rsaKey(), root, false, 2));
    std::FILE* f = std::fopen(files->file("leaf.pem").c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(PEM_write_PrivateKey(f, leaf->key.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
    // Closing flushes the buffered PEM text to disk; softhsm2-util below is a separate process and
    // would otherwise find an incomplete key file.
    std::fclose(f);
    p11test::writeFile(files->file("leaf.der"), leaf->der.data(), leaf->der.length());
    p11test::writeFile(files->file("root.der"), root->der.data(), root->der.length());
    const std::string tool = "pkcs11-tool --module " + p11test::softhsmModule() +
                             " --token-label items --login --pin 2468 --write-object ";
    // The private key gets id 01, the id the leaf certificate gets below; PKCS#11 pairs a key with
    // its certificate by that id. The root has id 02 and no key object, which makes it
    // certificate-only.
    ASSERT_EQ(0, p11test::run(*files, "softhsm2-util --import " + files->file("leaf.pem") +
                                          " --token items --label leaf --id 01 --pin 2468"));
    ASSERT_EQ(0, p11test::run(*files, tool + files->file("leaf.der") + " --type cert --id 01 --label leaf"));
    ASSERT_EQ(0, p11test::run(*files, tool + files->file("root.der") + " --type cert --id 02 --label root"));
  }
  static void TearDownTestSuite() {
    KMPKCS11_CleanAll();
    delete leaf;
    delete root;
    delete files;
    delete hsm;
  }
  // A fatal failure here skips the test body, but TearDown still runs, then with h at 0 if the
  // open failed.
  void SetUp() override {
    ASSERT_EQ(VEXKM_Init(), 0);
    VEXKM_OpenKeyDbInfo info{};
    info.keyDb.dbType = VEXKM_DBTYPE_CRYPTO_TOKEN;
    // The struct keeps a bare pointer, so the path lives in a fixture member; c_str() of a
    // temporary string would dangle before the open.
    info.keyDb.moduleName = module.c_str();
    info.keyDb.tokenLabel = "items";
    info.password = "2468";
    ASSERT_EQ(VEXKM_OpenKeyDbX2(&info, &h), 0);
  }
  void TearDown() override { KMPKCS11_UnregisterTokenStore(h); }

  static p11test::SoftHsm* hsm;
  static p11test::TempDir* files;
  static itempki::Cert* root;
  static itempki::Cert* leaf;
  std::string module = p11test::softhsmModule();
  VEXKM_DB_HANDLE h = 0;
};
p11test::SoftHsm* TokenItems::hsm = nullptr;
p11test::TempDir* TokenItems::files = nullptr;
itempki::Cert* TokenItems::root = nullptr;
itempki::Cert* TokenItems::leaf = nullptr;

TEST_F(TokenItems, ReadsAsOnAFile) {
  VEXKM_KeyItem* k = nullptr;
  ASSERT_EQ(VEXKM_GetKeyItemByLabel(h, "leaf", &k), 0);
  EXPECT_EQ(k->hasPrivateKey, 1);
  EXPECT_EQ(k->epkiItem, nullptr) << "a token key never leaves the token";
  VEXKM_FreeKeyItem(k);
  // Starts at a value that is neither 0 nor 1, so a call that returns 0 without writing its answer
  // is noticed.
  unsigned char present = 9;
  EXPECT_EQ(VEXKM_IsPrivateKeyPresent(h, "leaf", &present), 0);
  EXPECT_EQ(present, 1);
  EXPECT_EQ(VEXKM_IsPrivateKeyPresent(h, "root", &present), 0);
  EXPECT_EQ(present, 0);
  int32_t size = 0;
  EXPECT_EQ(VEXKM_GetKeySize(h, "leaf", &size), 0);
  EXPECT_EQ(size, 2048);

  VEXKM_KeyItemList* list = nullptr;
  ASSERT_EQ(VEXKM_GetKeyItemListByLabel(h, "leaf", &list), 0);
  // A look-up by label brings the issuer chain along, the item itself first. The look-ups by
  // public key below give just the one item that has the key.
  EXPECT_EQ(labelsOf(list), (std::vector<std::string>{"leaf", "root"}));
  VEXKM_FreeKeyItemList(list);
  list = nullptr;
  VEXBuffer spki = itempki::spkiOf(leaf->key.get());
  ASSERT_EQ(VEXKM_GetKeyItemsByPublicKey(h, static_cast<int32_t>(spki.length()), spki.data(), &list), 0);
  EXPECT_EQ(labelsOf(list), std::vector<std::string>{"leaf"});
  VEXKM_FreeKeyItemList(list);
  spki = itempki::spkiOf(root->key.get());
  list = nullptr;
  ASSERT_EQ(VEXKM_GetKeyItemsByPublicKey(h, static_cast<int32_t>(spki.length()), spki.data(), &list), 0);
  EXPECT_EQ(labelsOf(list), std::vector<std::string>{"root"});
  VEXKM_FreeKeyItemList(list);

  // A non-null start value shows that the call itself writes null when there is no default;
  // success with a null item is the expected answer, not an error.
  k = reinterpret_cast<VEXKM_KeyItem*>(1);
  EXPECT_EQ(VEXKM_GetDefaultKeyItem(h, &k), 0);
  EXPECT_EQ(k, nullptr);
  VEXKM_ReqKeyItem* r = nullptr;
  // The label exists as a key item, yet requests are looked up apart from those, so it is not
  // found here.
  EXPECT_EQ(VEXKM_GetReqKeyItemByLabel(h, "leaf", &r), VEXKM_ERR_KEY_GET_BY_LABEL);
}

TEST_F(TokenItems, ChangesAreRefusedAndChangeNothing) {
  unsigned char trusted = 9;
  // The root's present status is read first and its opposite requested, so the test does not
  // depend on what a token reports: 1 asks for 0, and 0 asks for 1.
  ASSERT_EQ(VEXKM_IsTrusted(h, "root", &trusted), 0);
  const unsigned char before = trusted;
  EXPECT_NE(VEXKM_SetTrustStatus(h, "root", before != 0 ? 0 : 1), 0);
  EXPECT_EQ(VEXKM_IsTrusted(h, "root", &trusted), 0);
  EXPECT_EQ(trusted, before);
  EXPECT_EQ(VEXKM_SetTrustStatus(h, "root", before != 0 ? 1 : 0), 0) << "as it is: nothing to write";

  EXPECT_NE(VEXKM_SetKeyLabel(h, "root", "renamed"), 0);
  VEXKM_KeyItem* k = nullptr;
  // Both look-ups are needed: the new label must be absent and the old one must still find its
  // item.
  EXPECT_EQ(VEXKM_GetKeyItemByLabel(h, "renamed", &k), VEXKM_ERR_KEY_GET_BY_LABEL);
  ASSERT_EQ(VEXKM_GetKeyItemByLabel(h, "root", &k), 0);
  VEXKM_FreeKeyItem(k);

  EXPECT_NE(VEXKM_SetDefaultKeyByLabel(h, "leaf"), 0);
  k = nullptr;
  EXPECT_EQ(VEXKM_GetDefaultKeyItem(h, &k), 0);
  EXPECT_EQ(k, nullptr);
}

}  // namespace
