// Inserting and deleting keys and requests (VEXKM_InsertKey and its
// relatives) with keys, certificates and requests made by the openssl
// command line: what is stored, what is refused, and that a refusal leaves
// the database exactly as it was (its file bytes unchanged).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catestkit.h"
#include "keylabels.h"
#include "vexdatastoreif.h"
#include "vexkm.h"
#include "vexkmdb.h"

namespace {

using catest::Bytes;

class InsertTest : public catest::CaTest {
 protected:
  std::vector<std::string> reqLabels() {
    VEXKM_LabelList* list = nullptr;
    EXPECT_EQ(VEXKM_GetReqKeyDbLabelList(db, &list), 0);
    std::vector<std::string> out;
    for (const VEXKM_LabelList* l = list; l != nullptr; l = l->next) out.emplace_back(l->label);
    VEXKM_FreeLabelList(list);
    return out;
  }
  // Labels of the key-and-certificate items that carry the default flag.
  std::vector<std::string> defaults() {
    std::vector<std::string> out;
    VEXSharedPtr<VEXKM_DBEntry> entry = DBList_getDBEntry(db);
    VEXDataStore* store = entry->dataStore();
    std::unique_ptr<VEXDataStore::Iterator> it(store->createKeyCertIterator());
    while (std::unique_ptr<VEXKeyCertItem> item{store->getNextKeyCertItem(*it)})
      if (item->isDefault()) out.emplace_back(item->getLabelAsString().c_str());
    return out;
  }
  Bytes kdbBytes() { return catest::readBytes(kit.path("key.kdb")); }
};

TEST_F(InsertTest, KeyWithDefaultReplacesTheOldDefaultAndValidates) {
  makeStoredCa("rsa", "ca");
  EXPECT_EQ(defaults(), std::vector<std::string>{"ca"});
  unsigned char valid = 0;
  EXPECT_EQ(VEXKM_ValidateCert(db, "ca", &valid), 0);
  EXPECT_EQ(valid, 1);

  kit.key("ca2", "ec");
  kit.caCert("ca2", "/CN=Second CA");
  ASSERT_EQ(insertKey("second", "ca2", 1), 0);
  EXPECT_EQ(defaults(), std::vector<std::string>{"second"});
  kit.key("ca3", "ec");
  kit.caCert("ca3", "/CN=Third CA");
  ASSERT_EQ(insertKey("third", "ca3", 0), 0);
  EXPECT_EQ(defaults(), std::vector<std::string>{"second"});
  EXPECT_EQ(vexkmtest::keyLabels(db), (std::vector<std::string>{"ca", "second", "third"}));
}

TEST_F(InsertTest, RefusalsLeaveTheDatabaseAsItWas) {
  makeStoredCa("rsa", "ca");
  kit.key("other", "rsa");
  kit.key("ca2", "ec");
  kit.caCert("ca2", "/CN=Second CA");
  Bytes cert = kit.der("ca2.der");
  Bytes wrongKey = kit.epki("other");
  // A key under another password: encrypted by the exported function with a
  // password the database does not have.
  Bytes p8 = kit.der("ca2.p8");
  VEXKM_EPKIItem* foreign = nullptr;
  ASSERT_EQ(VEXKM_GetEPKIItemFromPrivateKey(p8.data(), static_cast<uint32_t>(p8.size()), "Another-pw9", &foreign), 0);
  Bytes foreignKey = catest::bytesOf(foreign->der, foreign->derLength);
  VEXKM_FreeEPKIItem(foreign);
  // A leaf whose issuer the database does not hold does not validate.
  kit.key("stranger", "rsa");
  kit.caCert("stranger", "/CN=Stranger CA");
  kit.key("leaf", "ec");
  kit.request("leaf", "/CN=leaf");
  kit.must("openssl x509 -req -in leaf.csr -CA stranger.pem -CAkey stranger.key -set_serial 7 -days 30 "
           "-outform DER -out leaf.der");
  Bytes leaf = kit.der("leaf.der");
  Bytes leafKey = kit.epki("leaf");

  Bytes goodKey = kit.epki("ca2");
  const Bytes before = kdbBytes();
  auto u32 = [](const Bytes& b) { return static_cast<uint32_t>(b.size()); };
  struct Row {
    const char* name;
    int rc;  // -1: any failure
    const char* label;
    const Bytes* cert;
    const Bytes* key;
  } rows[] = {
      {"mismatched key", VEXKM_ERR_VALIDATION_KEY_PAIR, "new", &cert, &wrongKey},
      {"label in use", VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL, "ca", &cert, &goodKey},
      {"issuer unknown", -1, "leaf", &leaf, &leafKey},
      {"key under another password", -1, "new", &cert, &foreignKey},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    int rc = VEXKM_InsertKey(db, r.label, u32(*r.cert), r.cert->data(), u32(*r.key), r.key->data(), 1, 1);
    if (r.rc == -1) EXPECT_NE(rc, 0);
    else EXPECT_EQ(rc, r.rc);
    EXPECT_EQ(vexkmtest::keyLabels(db), std::vector<std::string>{"ca"});
    EXPECT_EQ(defaults(), std::vector<std::string>{"ca"});
    EXPECT_TRUE(kdbBytes() == before);
  }
  // A key length without key bytes, and the handle tested before all else.
  EXPECT_EQ(VEXKM_InsertKey(db, "new", u32(cert), cert.data(), 10, nullptr, 1, 0), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_InsertKey(0, nullptr, 0, nullptr, 0, nullptr, 0, 0), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(VEXKM_InsertKey(db, "", u32(cert), cert.data(), 0, nullptr, 1, 0), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_TRUE(kdbBytes() == before);
}

TEST_F(InsertTest, CertificateOnlyIsStoredAndDeletedByLabel) {
  makeStoredCa("ec", "ca");
  kit.key("ca2", "rsa");
  kit.caCert("ca2", "/CN=Cert only CA");
  Bytes cert = kit.der("ca2.der");
  ASSERT_EQ(VEXKM_InsertKey(db, "certonly", static_cast<uint32_t>(cert.size()), cert.data(), 0, nullptr, 1, 0), 0);
  EXPECT_EQ(vexkmtest::keyLabels(db), (std::vector<std::string>{"ca", "certonly"}));
  EXPECT_EQ(defaults(), std::vector<std::string>{"ca"});
  EXPECT_EQ(VEXKM_DeleteKey(db, "certonly"), 0);
  EXPECT_EQ(VEXKM_DeleteKey(db, "certonly"), VEXKM_ERR_KEY_GET_BY_LABEL);
  EXPECT_EQ(VEXKM_DeleteKey(db, "ca"), 0);
  EXPECT_TRUE(vexkmtest::keyLabels(db).empty());
  EXPECT_EQ(VEXKM_DeleteKey(db, nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_DeleteKey(0, nullptr), VEXKM_ERR_INVALID_DB_HANDLE);
}

TEST_F(InsertTest, KeyItemsAreCheckedBeforeAnythingIsStored) {
  makeStoredCa("rsa", "ca");
  kit.key("ca2", "ec");
  kit.caCert("ca2", "/CN=Item CA");
  EXPECT_EQ(VEXKM_InsertKeyItem(db, nullptr), VEXKM_ERR_NULL_PARAMETER);
  VEXKM_CertItem cert{};
  Bytes der = kit.der("ca2.der");
  cert.der = der.data();
  cert.derLength = static_cast<uint32_t>(der.size());
  VEXKM_CertItemList node{&cert, nullptr};
  VEXKM_KeyItem item{};
  item.label = const_cast<char*>("item");
  item.hasCert = 0;
  item.certList = &node;
  EXPECT_EQ(VEXKM_InsertKeyItem(db, &item), VEXKM_ERR_KEYREC_CERTIFICATE_NULL);
  item.hasCert = 1;
  item.hasPrivateKey = 1;  // but no EPKI item
  EXPECT_EQ(VEXKM_InsertKeyItem(db, &item), VEXKM_ERR_NULL_PARAMETER);
  Bytes key = kit.epki("ca2");
  VEXKM_EPKIItem epki{};
  epki.der = key.data();
  epki.derLength = static_cast<uint32_t>(key.size());
  item.epkiItem = &epki;
  item.isTrusted = 1;
  EXPECT_EQ(VEXKM_InsertKeyItem(db, &item), 0);
  EXPECT_EQ(vexkmtest::keyLabels(db), (std::vector<std::string>{"ca", "item"}));
}

TEST_F(InsertTest, RequestsWithTheirKeysAreStoredAndDeleted) {
  kit.key("r1", "ec");
  kit.request("r1", "/CN=request one");
  kit.key("r2", "rsa");
  Bytes req = kit.der("r1.req");
  Bytes key = kit.epki("r1");
  Bytes wrong = kit.epki("r2");
  auto u32 = [](const Bytes& b) { return static_cast<uint32_t>(b.size()); };
  EXPECT_EQ(VEXKM_InsertReqKey(db, "r1", u32(req), req.data(), u32(wrong), wrong.data()),
            VEXKM_ERR_VALIDATION_KEY_PAIR);
  EXPECT_TRUE(reqLabels().empty());
  ASSERT_EQ(VEXKM_InsertReqKey(db, "r1", u32(req), req.data(), u32(key), key.data()), 0);
  EXPECT_EQ(reqLabels(), std::vector<std::string>{"r1"});
  EXPECT_EQ(VEXKM_InsertReqKey(db, "r1", u32(req), req.data(), u32(key), key.data()),
            VEXKM_ERR_DATABASE_DUPLICATE_KEY_LABEL);

  VEXKM_ReqKeyItem item{};
  item.label = const_cast<char*>("r1b");
  VEXKM_EPKIItem epki{};
  epki.der = key.data();
  epki.derLength = u32(key);
  item.epkiItem = &epki;
  EXPECT_EQ(VEXKM_InsertReqKeyItem(db, &item), VEXKM_ERR_NULL_PARAMETER);  // no request
  EXPECT_EQ(reqLabels(), std::vector<std::string>{"r1"});

  EXPECT_EQ(VEXKM_DeleteRequestKeyPair(db, "r1"), 0);
  EXPECT_EQ(VEXKM_DeleteRequestKeyPair(db, "r1"), VEXKM_ERR_KEY_GET_BY_LABEL);
  EXPECT_TRUE(reqLabels().empty());
}

}  // namespace
