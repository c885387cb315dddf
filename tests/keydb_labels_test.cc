// Label lists of both databases (four passes in order), the label test and
// the keystore type of open stores.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "keydb_util.h"
#include "nativedb_testutil.h"
#include "vexkm.h"
#include "vexkmcms_keydb.h"
#include "vexkmdb.h"
#include "vexstoreitem.h"

using keydbtest::labels;
using nativedb_test::bytes;
using nativedb_test::fakeDer;
using nativedb_test::fakeEpki;

namespace {

VEXCertItem certItem(const std::string& label) {
  VEXCertItem c(fakeDer("cert:" + label), VEXString(label), VEXStoreItem::kTrusted);
  c.getIndex().subject = bytes("subj:" + label);
  return c;
}
VEXKeyItem keyItem(const std::string& label) { return VEXKeyItem(fakeEpki(label), VEXString(label)); }
VEXKeyCertItem keyCertItem(const std::string& label) { return VEXKeyCertItem(keyItem(label), certItem(label)); }
VEXKeyCertReqItem reqItem(const std::string& label) {
  return VEXKeyCertReqItem(fakeDer("req:" + label), keyItem(label), VEXString(label));
}
VEXCrlItem crlItem(const std::string& label) { return VEXCrlItem(fakeDer("crl:" + label), VEXString(label)); }

class KeyDbLabels : public keydbtest::KeyDbTest {
 protected:
  void SetUp() override {
    KeyDbTest::SetUp();
    VEXKM_DB_HANDLE h = 0;
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(kdb().c_str(), "pw-Secret1", 0, 1, 0, 0, &h), 0);
    handle = h;
  }
  void TearDown() override {
    if (handle != 0) VEXKM_CloseKeyDb(handle);
  }
  VEXDataStore& store() {
    entry = DBList_getDBEntry(handle);
    return *entry->dataStore();
  }
  // Items of every kind, inserted out of their listing order.
  void fill() {
    VEXDataStore& s = store();
    ASSERT_TRUE(s.insertItem(crlItem("crl-1")));
    ASSERT_TRUE(s.insertItem(keyItem("bare-key")));
    ASSERT_TRUE(s.insertItem(reqItem("req-1")));
    ASSERT_TRUE(s.insertItem(keyCertItem("personal")));
    ASSERT_TRUE(s.insertItem(certItem("ca-1")));
    ASSERT_TRUE(s.insertItem(reqItem("req-2")));
    ASSERT_TRUE(s.insertItem(certItem("ca-2")));
  }
  std::vector<std::string> keyList(VEXKM_DB_HANDLE h) {
    VEXKM_LabelList* list = nullptr;
    EXPECT_EQ(VEXKM_GetKeyDbLabelList(h, &list), 0);
    std::vector<std::string> out = labels(list);
    VEXKM_FreeLabelList(list);
    return out;
  }
  std::vector<std::string> reqList(VEXKM_DB_HANDLE h) {
    VEXKM_LabelList* list = nullptr;
    EXPECT_EQ(VEXKM_GetReqKeyDbLabelList(h, &list), 0);
    std::vector<std::string> out = labels(list);
    VEXKM_FreeLabelList(list);
    return out;
  }
  VEXKM_DB_HANDLE handle = 0;
  VEXSharedPtr<VEXKM_DBEntry> entry;
};

using Labels = std::vector<std::string>;

TEST_F(KeyDbLabels, EmptyDatabaseGivesNullLists) {
  VEXKM_LabelList* list = reinterpret_cast<VEXKM_LabelList*>(1);
  EXPECT_EQ(VEXKM_GetKeyDbLabelList(handle, &list), 0);
  EXPECT_EQ(list, nullptr);
  list = reinterpret_cast<VEXKM_LabelList*>(1);
  EXPECT_EQ(VEXKM_GetReqKeyDbLabelList(handle, &list), 0);
  EXPECT_EQ(list, nullptr);
}

TEST_F(KeyDbLabels, FourPassesInOrderAndRequestsApart) {
  fill();
  EXPECT_EQ(keyList(handle), (Labels{"ca-1", "ca-2", "personal", "bare-key", "crl-1"}));
  EXPECT_EQ(reqList(handle), (Labels{"req-1", "req-2"}));
  // The same after closing and opening again.
  ASSERT_EQ(VEXKM_CloseKeyDb(handle), 0);
  entry = VEXSharedPtr<VEXKM_DBEntry>();
  handle = 0;
  ASSERT_EQ(VEXKM_OpenKeyDbMode2(kdb().c_str(), "pw-Secret1", "ro", &handle), 0);
  EXPECT_EQ(keyList(handle), (Labels{"ca-1", "ca-2", "personal", "bare-key", "crl-1"}));
  EXPECT_EQ(reqList(handle), (Labels{"req-1", "req-2"}));
}

TEST_F(KeyDbLabels, StoreWithoutCrlsStillListsTheOthers) {
  fill();
  ASSERT_EQ(VEXKM_CloseKeyDb(handle), 0);
  entry = VEXSharedPtr<VEXKM_DBEntry>();
  ASSERT_EQ(std::remove(dir.file("key.crl").c_str()), 0);
  ASSERT_EQ(VEXKM_OpenKeyDbMode2(kdb().c_str(), "pw-Secret1", "ro", &handle), 0);
  EXPECT_EQ(keyList(handle), (Labels{"ca-1", "ca-2", "personal", "bare-key"}));
}

TEST_F(KeyDbLabels, ArgumentChecks) {
  VEXKM_LabelList* list = reinterpret_cast<VEXKM_LabelList*>(1);
  EXPECT_EQ(VEXKM_GetKeyDbLabelList(handle, nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_GetKeyDbLabelList(0, nullptr), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(VEXKM_GetKeyDbLabelList(0, &list), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(VEXKM_GetReqKeyDbLabelList(handle, nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_GetReqKeyDbLabelList(0, &list), VEXKM_ERR_INVALID_DB_HANDLE);
  VEXKM_DB_HANDLE closed = handle;
  ASSERT_EQ(VEXKM_CloseKeyDb(handle), 0);
  handle = 0;
  list = reinterpret_cast<VEXKM_LabelList*>(1);
  EXPECT_EQ(VEXKM_GetKeyDbLabelList(closed, &list), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(KMCMS_GetLabelListDataStore(nullptr, nullptr), VEXKM_ERR_NULL_PARAMETER);
}

TEST_F(KeyDbLabels, SecondaryListsFollowThePrimaryOwn) {
  fill();
  std::string other = dir.file("other.kdb");
  VEXKM_DB_HANDLE s = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(other.c_str(), "pw-Secret2", 0, 1, 0, 0, &s), 0);
  {
    VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(s);
    ASSERT_TRUE(e->dataStore()->insertItem(certItem("other-ca")));
    ASSERT_TRUE(e->dataStore()->insertItem(reqItem("other-req")));
    ASSERT_TRUE(e->dataStore()->insertItem(crlItem("other-crl")));
  }
  entry = VEXSharedPtr<VEXKM_DBEntry>();
  ASSERT_EQ(VEXKM_SetSecondaryKeyDb(handle, s), 0);
  // Each pass gives the primary's items, then the secondary's.
  EXPECT_EQ(keyList(handle), (Labels{"ca-1", "ca-2", "other-ca", "personal", "bare-key", "crl-1", "other-crl"}));
  EXPECT_EQ(reqList(handle), (Labels{"req-1", "req-2", "other-req"}));
  EXPECT_EQ(keyList(s), (Labels{"other-ca", "other-crl"}));
  // Labels of the secondary count as used in the primary.
  EXPECT_EQ(KMCMS_IsKeyLabelUsed(&store(), "other-ca"), 1);
  entry = VEXSharedPtr<VEXKM_DBEntry>();
  EXPECT_EQ(VEXKM_CloseKeyDb(s), 0);
  EXPECT_EQ(keyList(handle).size(), 7u);
}

// Look-ups on the primary while another thread attaches and detaches its
// secondary: every list is the primary's alone or both, and no store is
// freed under a walk (the sanitizer build watches).
TEST_F(KeyDbLabels, ListsBesideAttachAndDetach) {
  fill();
  entry = VEXSharedPtr<VEXKM_DBEntry>();
  std::string other = dir.file("other.kdb");
  VEXKM_DB_HANDLE s = 0;
  ASSERT_EQ(VEXKM_CreateNewKeyDbEx(other.c_str(), "pw-Secret2", 0, 1, 0, 0, &s), 0);
  {
    VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(s);
    ASSERT_TRUE(e->dataStore()->insertItem(certItem("other-ca")));
  }
  const Labels alone{"ca-1", "ca-2", "personal", "bare-key", "crl-1"};
  const Labels both{"ca-1", "ca-2", "other-ca", "personal", "bare-key", "crl-1"};
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      VEXKM_LabelList* list = nullptr;
      if (VEXKM_GetKeyDbLabelList(handle, &list) != 0) ++bad;
      Labels got = labels(list);
      VEXKM_FreeLabelList(list);
      if (got != alone && got != both) ++bad;
    }
  });
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(VEXKM_SetSecondaryKeyDb(handle, s), 0);
    EXPECT_EQ(VEXKM_UnsetSecondaryKeyDb(handle), 0);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(VEXKM_CloseKeyDb(s), 0);
}

TEST_F(KeyDbLabels, LabelTest) {
  fill();
  const VEXDataStore& s = store();
  const struct {
    const char* label;
    int used;
  } cases[] = {{"ca-1", 1},     {"personal", 1}, {"req-2", 1},     {"bare-key", 0},
               {"crl-1", 0},    {"nobody", 0},   {"", 0},          {"CA-1", 0}};
  for (const auto& c : cases) EXPECT_EQ(KMCMS_IsKeyLabelUsed(&s, c.label), c.used) << c.label;
  EXPECT_EQ(KMCMS_IsKeyLabelUsed(&s, nullptr), 0);
  EXPECT_EQ(KMCMS_IsKeyLabelUsed(nullptr, "ca-1"), 0);
}

TEST_F(KeyDbLabels, KeystoreTypes) {
  EXPECT_EQ(KMCMS_GetKeystoreType(handle), 1);
  EXPECT_EQ(KMCMS_GetKeystoreType(0), -1);
  EXPECT_EQ(KMCMS_GetKeystoreType(handle + 1000000), -1);
  EXPECT_EQ(KMCMS_GetKeystoreTypeFromDataStore(nullptr), -1);
  // A store of another class answers 5.
  struct Other : VEXDataStore {
    VEXDataStore* clone() const override { return new Other(*this); }
    const char* getInstanceName() const override { return "VEXSlotDataStore"; }
  } other;
  EXPECT_EQ(KMCMS_GetKeystoreTypeFromDataStore(&other), 5);
}

}  // namespace
