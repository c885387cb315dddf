// Failures injected at each step after a new request or self-signed item
// has reached the store: the store refuses the item, refuses to take the
// default flag from the old default key, or the output file cannot be
// opened. Every failure must leave the database as it was (the new item
// gone, the old default key still the default) and the directory without a
// file of this call; a success with setDefault leaves exactly one default.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "testdir.h"
#include "vexcompositedatastore.h"
#include "vexkm.h"
#include "vexkmcms_crypto.h"
#include "vexkmdb.h"

namespace {

using vexkmtest::TempDir;

// The entry's own store behind a composite (as an attached secondary puts
// it) that refuses chosen writes: the store refusal of a real database,
// made to happen at one step.
class RefusingStore : public VEXCompositeDataStore {
 public:
  explicit RefusingStore(VEXDataStore* own) : VEXCompositeDataStore(own, nullptr, true) {}
  bool refuseInsert = false;
  bool refuseUpdate = false;
  bool refuseDelete = false;
  int deletes = 0;

  using VEXCompositeDataStore::deleteItem;
  using VEXCompositeDataStore::insertItem;
  using VEXCompositeDataStore::updateItem;
  bool insertItem(const VEXKeyCertItem& item) override {
    return !refuseInsert && VEXCompositeDataStore::insertItem(item);
  }
  bool insertItem(const VEXKeyCertReqItem& item) override {
    return !refuseInsert && VEXCompositeDataStore::insertItem(item);
  }
  bool updateItem(const VEXKeyCertItem& item) override {
    return !refuseUpdate && VEXCompositeDataStore::updateItem(item);
  }
  bool deleteItem(const VEXKeyCertItem& item) override {
    ++deletes;
    return !refuseDelete && VEXCompositeDataStore::deleteItem(item);
  }
  bool deleteItem(const VEXKeyCertReqItem& item) override {
    ++deletes;
    return !refuseDelete && VEXCompositeDataStore::deleteItem(item);
  }
};

struct Flags {
  std::string label;
  bool isDefault;
  bool operator==(const Flags&) const = default;
};

std::vector<Flags> keyCerts(VEXDataStore& s) {
  std::vector<Flags> out;
  std::unique_ptr<VEXDataStore::Iterator> it(s.createKeyCertIterator());
  while (std::unique_ptr<VEXKeyCertItem> item{s.getNextKeyCertItem(*it)})
    out.push_back({item->getLabelAsString().str(), item->isDefault()});
  return out;
}

size_t requests(VEXDataStore& s) {
  size_t n = 0;
  std::unique_ptr<VEXDataStore::Iterator> it(s.createKeyCertReqIterator());
  while (std::unique_ptr<VEXKeyCertReqItem> item{s.getNextKeyCertReqItem(*it)}) ++n;
  return n;
}

class NewItemUndo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(VEXKM_Init(), 0);
    ASSERT_EQ(VEXKM_CreateNewKeyDbEx(dir.file("u.kdb").c_str(), "Undo-pass-1", 0, VEXKM_DBTYPE_NATIVE, 0, 0,
                                     &db),
              0);
    subject.commonName = const_cast<char*>("Undo CA");
    // The old default key the new one would take the flag from.
    ASSERT_EQ(VEXKM_CreateSelfSignedCertSigExt(db, "old", 1, 2, 256, &subject, 10, 22, nullptr, 0,
                                               nullptr, 0),
              0);
    VEXSharedPtr<VEXKM_DBEntry> entry;
    ASSERT_EQ(DBList_getOpenDBEntry(db, entry), 0);
    auto wrapper = std::make_unique<RefusingStore>(entry->dataStore()->clone());
    wrapper->setAlgorithmFactory(KMCMS_GetAlgorithmFactory());
    store = wrapper.get();
    std::unique_ptr<VEXDataStore> owned(wrapper.release());
    entry->set_vexDataStore(owned);
    before = keyCerts(*store);
    ASSERT_EQ(before, (std::vector<Flags>{{"old", true}}));
  }
  void TearDown() override { VEXKM_CloseKeyDb(db); }
  bool nothingNew() { return keyCerts(*store) == before && requests(*store) == 0; }
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir dir;
  VEXKM_DB_HANDLE db = 0;
  VEXKM_DNItem subject{};
  RefusingStore* store = nullptr;
  std::vector<Flags> before;
};

TEST_F(NewItemUndo, RefusedInsertStoresAndWritesNothing) {
  const std::vector<std::string> had = files();
  store->refuseInsert = true;
  EXPECT_EQ(VEXKM_CreateSelfSignedCert(db, "new", 1, 2, 0, &subject, 10, dir.file("c.pem").c_str(), 1),
            VEXKM_ERR_DATABASE);
  EXPECT_EQ(VEXKM_CreateNewCertReq(db, "req", 0, &subject, dir.file("r.pem").c_str(), nullptr, nullptr),
            VEXKM_ERR_DATABASE);
  EXPECT_TRUE(nothingNew());
  EXPECT_EQ(files(), had);
}

// The old default cannot give up its flag: the flag moves before the new
// item is stored, so nothing is stored, the old key stays the default and
// no file is written.
TEST_F(NewItemUndo, RefusedDefaultHandoverTakesTheItemBack) {
  const std::vector<std::string> had = files();
  store->refuseUpdate = true;
  EXPECT_EQ(VEXKM_CreateSelfSignedCert(db, "new", 1, 2, 0, &subject, 10, dir.file("c.pem").c_str(), 1),
            VEXKM_ERR_DATABASE);
  EXPECT_TRUE(nothingNew());
  EXPECT_EQ(files(), had);
  EXPECT_EQ(store->deletes, 0) << "refused before the item was stored";
}

// The file fails after the item is stored and the default moved: both are
// taken back.
TEST_F(NewItemUndo, FileFailureAfterHandoverRestoresTheOldDefault) {
  const std::vector<std::string> had = files();
  const std::string bad = dir.file("missing/c.pem");
  EXPECT_EQ(VEXKM_CreateSelfSignedCert(db, "new", 1, 2, 0, &subject, 10, bad.c_str(), 1),
            VEXKM_ERR_FILE_OPEN_TO_WRITE);
  EXPECT_EQ(VEXKM_CreateSelfSignedCertSigExt(db, "new", 1, 2, 0, &subject, 10, 4, nullptr, 0, bad.c_str(), 0),
            VEXKM_ERR_FILE_OPEN_TO_WRITE);
  EXPECT_EQ(VEXKM_CreateNewCertReq(db, "req", 0, &subject, bad.c_str(), nullptr, nullptr),
            VEXKM_ERR_FILE_OPEN_TO_WRITE);
  EXPECT_TRUE(nothingNew());
  EXPECT_EQ(files(), had);
}

// A removal that fails itself does not hide the call's own failure.
TEST_F(NewItemUndo, FailedRemovalStillReportsTheCallsFailure) {
  store->refuseDelete = true;
  EXPECT_EQ(VEXKM_CreateNewCertReq(db, "req", 0, &subject, dir.file("missing/r.pem").c_str(), nullptr,
                                   nullptr),
            VEXKM_ERR_FILE_OPEN_TO_WRITE);
  EXPECT_EQ(store->deletes, 1);
}

// With setDefault the new key is the only default afterwards; without it
// the old default stays.
TEST_F(NewItemUndo, SetDefaultLeavesExactlyOneDefault) {
  ASSERT_EQ(VEXKM_CreateSelfSignedCert(db, "plain", 0, 2, 0, &subject, 10, nullptr, 0), 0);
  ASSERT_EQ(VEXKM_CreateSelfSignedCert(db, "new", 1, 2, 0, &subject, 10, dir.file("c.pem").c_str(), 1), 0);
  EXPECT_EQ(keyCerts(*store), (std::vector<Flags>{{"old", false}, {"plain", false}, {"new", true}}));
  EXPECT_TRUE(std::filesystem::exists(dir.file("c.pem")));
}

// A certificate is stored trusted on its own signature; a Diffie-Hellman
// certificate has none (a placeholder), so it is stored untrusted.
TEST_F(NewItemUndo, OnlySignedSelfSignedCertificatesAreTrusted) {
  ASSERT_EQ(VEXKM_CreateSelfSignedCertSigExt(db, "dh", 0, 2, 0, &subject, 10, 25, nullptr, 0, nullptr, 0), 0);
  ASSERT_EQ(VEXKM_CreateSelfSignedCertSigExt(db, "ec", 0, 2, 0, &subject, 10, 22, nullptr, 0, nullptr, 0), 0);
  for (const char* label : {"dh", "ec"}) {
    std::unique_ptr<VEXKeyCertItem> item(
        store->getItem(VEXDataStore::KEYCERT_INDEX_LABEL, VEXBuffer(label, std::strlen(label))));
    ASSERT_NE(item, nullptr) << label;
    EXPECT_EQ(item->isTrusted(), std::string(label) == "ec") << label;
  }
}

}  // namespace
