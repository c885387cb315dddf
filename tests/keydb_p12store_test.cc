// The PKCS#12 data store itself: its names, items of every kind, labels
// unique across kinds, threads sharing one store, clones.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "errorof.h"
#include "keydb_util.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_keydb.h"
#include "vexkmcms_privkey.h"
#include "vexkmp12keydb.h"
#include "vexkmtrustca.h"
#include "vexkryutility.h"
#include "vexpasswordencryptor.h"

using namespace keydbtest;

namespace {

std::vector<VEXBuffer> carriedCerts() {
  std::vector<VEXBuffer> out;
  for (const DefaultCARow& r : DefaultCASet1)
    if (r.present() && r.expectedSize == r.derLength) out.emplace_back(r.der, r.derLength);
  return out;
}

using vexkmtest::errorOf;

std::vector<std::string> certLabels(const VEXDataStore& s) {
  std::vector<std::string> out;
  std::unique_ptr<VEXDataStore::Iterator> it(s.createCertIterator());
  while (std::unique_ptr<VEXCertItem> c{s.getNextCertItem(*it)}) out.push_back(c->getLabelAsString().str());
  return out;
}

class KeyDbP12Store : public KeyDbTest {
 protected:
  void SetUp() override {
    KeyDbTest::SetUp();
    VEXBuffer pw("P12-pass-1", 10, true);
    store.reset(KMCMS_CreateP12File(VEXPasswordEncryptor(pw), VEXString(dir.file("s.p12")), false));
    certs = carriedCerts();
    ASSERT_GE(certs.size(), 4u);
  }
  std::unique_ptr<VEXDataStore> store;
  std::vector<VEXBuffer> certs;
};

TEST_F(KeyDbP12Store, Names) {
  EXPECT_STREQ(store->getInstanceName(), "VEXP12DataStore");
  EXPECT_TRUE(store->isKindOf("VEXP12DataStore"));
  EXPECT_FALSE(store->isKindOf("VEXDataStore"));
  EXPECT_EQ(store->getChangeCount(), 0u);
  EXPECT_EQ(KMCMS_GetKeystoreTypeFromDataStore(store.get()), 5);
}

TEST_F(KeyDbP12Store, ItemsOfEveryKindAndUniqueLabels) {
  ASSERT_TRUE(store->insertItem(VEXCertItem(certs[0], VEXString("ca"))));
  // A private key of a real key pair, encrypted under the store's password.
  auto factory = KMCMS_GetAlgorithmFactory();
  ASSERT_TRUE(factory);
  VEXKRYKeyPair pair = VEXKRYUtility::generateKeyPair_RSA(2048, *factory);
  VEXBuffer pw("P12-pass-1", 10, true);
  VEXBuffer epki = KMCMS_EncryptPrivateKeyInfoDER(pair.privateKey.getPrivateKeyInfo(), pw, 5);
  ASSERT_TRUE(store->insertItem(VEXKeyItem(epki, VEXString("bare"))));
  VEXKeyCertItem kc(VEXKeyItem(epki, VEXString("mine")), VEXCertItem(certs[1], VEXString("mine")));
  ASSERT_TRUE(store->insertItem(kc));
  EXPECT_EQ(errorOf([&] { store->insertItem(VEXCertItem(certs[2], VEXString("mine"))); }),
            VEXErr::DB_DUPLICATE_LABEL);
  EXPECT_EQ(errorOf([&] { store->insertItem(VEXCrlItem(certs[2], VEXString("crl"))); }), VEXErr::UNSUPPORTED_OPTION);
  EXPECT_EQ(errorOf([&] { delete store->createCrlIterator(); }), VEXErr::DB_TABLE_NOT_FOUND);

  EXPECT_EQ(certLabels(*store), (std::vector<std::string>{"ca"}));
  std::unique_ptr<VEXKeyCertItem> got(store->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, VEXBuffer("mine", 4)));
  ASSERT_NE(got, nullptr);
  EXPECT_TRUE(got->getCertItem().getCertificateDER() == certs[1]);
  std::unique_ptr<VEXKeyItem> key(store->getItem(VEXDataStore::KEY_INDEX_LABEL, VEXBuffer("bare", 4)));
  ASSERT_NE(key, nullptr);
  std::unique_ptr<VEXKeyItem> paired(store->getItem(VEXDataStore::KEY_INDEX_LABEL, VEXBuffer("mine", 4)));
  EXPECT_EQ(paired, nullptr) << "a key with its certificate is no bare key";
  // Look-ups by subject find the certificate by its name.
  std::unique_ptr<VEXCertItem> ca(store->getItem(VEXDataStore::CERT_INDEX_LABEL, VEXBuffer("ca", 2)));
  ASSERT_NE(ca, nullptr);
  EXPECT_EQ(store->getItems(VEXDataStore::CERT_MINDEX_SUBJECT, ca->getIndex().subject).size(), 1u);

  // What was written reads back from the file.
  VEXBuffer p("P12-pass-1", 10, true);
  std::unique_ptr<VEXDataStore> again(KMCMS_OpenP12File(VEXPasswordEncryptor(p), VEXString(dir.file("s.p12")), true, false));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(certLabels(*again), (std::vector<std::string>{"ca"}));
  EXPECT_EQ(errorOf([&] { again->insertItem(VEXCertItem(certs[3], VEXString("x"))); }), VEXErr::DB_WRITE);
  EXPECT_TRUE(store->deleteItem(VEXCertItem(certs[0], VEXString("ca"))));
  EXPECT_TRUE(certLabels(*store).empty());
}

TEST_F(KeyDbP12Store, ThreadsShareOneStore) {
  std::vector<std::thread> threads;
  std::vector<long> errors(certs.size(), -1);
  for (size_t i = 0; i < certs.size(); ++i)
    threads.emplace_back([&, i] {
      errors[i] = errorOf([&] { store->insertItem(VEXCertItem(certs[i], VEXString("c" + std::to_string(i)))); });
    });
  for (auto& t : threads) t.join();
  for (long e : errors) EXPECT_EQ(e, 0);
  EXPECT_EQ(certLabels(*store).size(), certs.size());
}

TEST_F(KeyDbP12Store, ClonesAreStoresOfTheirOwn) {
  ASSERT_TRUE(store->insertItem(VEXCertItem(certs[0], VEXString("a"))));
  std::unique_ptr<VEXDataStore> copy(store->clone());
  EXPECT_STREQ(copy->getInstanceName(), "VEXP12DataStore");
  ASSERT_TRUE(copy->insertItem(VEXCertItem(certs[1], VEXString("b"))));
  EXPECT_EQ(certLabels(*store), (std::vector<std::string>{"a"}));
  EXPECT_EQ(certLabels(*copy), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
