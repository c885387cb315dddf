// The open-database registry: handles, look-ups, removal, the owners of an
// entry and the secondary-database rules.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "frame_util.h"
#include "vexcompositedatastore.h"
#include "vexkm.h"
#include "vexkmdb.h"
#include "vexkmglobals.h"

namespace {

// A store that counts its live instances and knows which store it copies.
class TestStore : public VEXDataStore {
 public:
  static inline std::atomic<int> live{0};
  explicit TestStore(std::string name, bool readOnly = false)
      : name_(std::move(name)), readOnly_(readOnly) {
    ++live;
  }
  ~TestStore() override { --live; }
  VEXDataStore* clone() const override { return new TestStore(name_ + "'", readOnly_); }
  bool isReadOnly() const override { return readOnly_; }
  bool isKindOf(const char* n) const override {
    return (n != nullptr && std::strcmp(n, "TestStore") == 0) || VEXDataStore::isKindOf(n);
  }
  const char* getInstanceName() const override { return "TestStore"; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  bool readOnly_;
};

const std::string& nameOf(const VEXDataStore* s) {
  return static_cast<const TestStore*>(s)->name();
}

// The entry holds its validation manager without looking into it: a counted
// reference whose deleter counts stands for a real one.
struct CountingManager {
  static inline int live = 0;
  static inline uintptr_t next = 0x1000;
  static std::shared_ptr<RUVVALManager> make() {
    ++live;
    next += 16;
    return std::shared_ptr<RUVVALManager>(reinterpret_cast<RUVVALManager*>(next),
                                          [](RUVVALManager*) { --live; });
  }
};

class FrameRegistry : public ::testing::Test {
 protected:
  void TearDown() override {
    DBList_cleanAll();
    EXPECT_EQ(TestStore::live, 0) << "every store ends with its entry";
  }
  VEXKM_DB_HANDLE open(const std::string& name, int kind = 1) {
    std::unique_ptr<VEXDataStore> store(new TestStore(name));
    VEXKM_DB_HANDLE h = 0;
    EXPECT_EQ(DBList_add(kind, store, &h, VEXSharedPtr<VEXString>()), 0);
    EXPECT_EQ(store, nullptr) << "the entry took the store";
    EXPECT_NE(h, 0u);
    return h;
  }
  VEXDataStore* storeOf(VEXKM_DB_HANDLE h) {
    VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
    return e.get() != nullptr ? e->dataStore() : nullptr;
  }
};

TEST_F(FrameRegistry, HandlesAreDistinctCounterValuesNeverReused) {
  VEXKM_DB_HANDLE a = open("A");
  VEXKM_DB_HANDLE b = open("B");
  EXPECT_NE(a, b);
  EXPECT_EQ(nameOf(storeOf(a)), "A");
  EXPECT_EQ(nameOf(storeOf(b)), "B");
  DBList_deleteDBEntry(a);
  EXPECT_EQ(DBList_getDBEntry(a).get(), nullptr);
  VEXKM_DB_HANDLE c = open("C");
  EXPECT_GT(c, b) << "a closed handle's value is not given out again";
  EXPECT_EQ(DBList_getDBEntry(a).get(), nullptr);
  // Handles are not addresses of the entries.
  EXPECT_NE(reinterpret_cast<uintptr_t>(DBList_getDBEntry(c).get()), c);
}

TEST_F(FrameRegistry, EntryFieldsAfterRegistration) {
  std::unique_ptr<VEXDataStore> store(new TestStore("M"));
  VEXSharedPtr<VEXString> image(new VEXString("bytes"));
  OwnedPtr<VEXDBManager> noManager;
  VEXKM_DB_HANDLE h = 77;
  ASSERT_EQ(DBList_add(5, 42, noManager, store, &h, image), 0);
  VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
  ASSERT_NE(e.get(), nullptr);
  EXPECT_EQ(e->kind(), 5);
  EXPECT_EQ(e->handle(), h);
  EXPECT_EQ(e->primaryHandle(), 0u);
  EXPECT_EQ(e->passwordExpiry(), 42);
  EXPECT_EQ(e->keyDb(), nullptr);
  EXPECT_EQ(e->valMgrRef(), nullptr);
  EXPECT_EQ(e->attribute311(), 0);
  EXPECT_EQ(e->data().get(), image.get()) << "the entry keeps the image alive";
  EXPECT_EQ(image.useCount(), 2);
  EXPECT_EQ(e->valHandle(), h) << "the validation handle is the database handle's value";
}

TEST_F(FrameRegistry, FreshEntryDefaults) {
  VEXKM_DBEntry e(9);
  EXPECT_EQ(e.kind(), -1);
  EXPECT_EQ(e.handle(), 0u);
  EXPECT_EQ(e.valHandle(), 0u);
  EXPECT_EQ(e.passwordExpiry(), 9);
  EXPECT_EQ(e.dataStore(), nullptr);
  EXPECT_EQ(e.secondary().get(), nullptr);
}

TEST_F(FrameRegistry, NullOutRegistersNothing) {
  std::unique_ptr<VEXDataStore> store(new TestStore("X"));
  EXPECT_EQ(DBList_add(1, store, nullptr, VEXSharedPtr<VEXString>()), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_NE(store, nullptr) << "the caller keeps its store";
  EXPECT_EQ(vexkm::frameGlobals().registry->size(), 0u);
}

TEST_F(FrameRegistry, CertValHandleFindsTheSameEntry) {
  VEXKM_DB_HANDLE a = open("A");
  VEXKM_DB_HANDLE b = open("B");
  VEXSharedPtr<VEXKM_DBEntry> ea = DBList_getDBEntry(a);
  VEXSharedPtr<VEXKM_DBEntry> eb = DBList_getDBEntry(b);
  EXPECT_EQ(DBList_getDBEntryByCertValHandle(ea->valHandle()).get(), ea.get());
  EXPECT_EQ(DBList_getDBEntryByCertValHandle(eb->valHandle()).get(), eb.get());
  EXPECT_EQ(DBList_getDBEntryByCertValHandle(a).get(), ea.get()) << "found by the database handle";
  EXPECT_EQ(DBList_getDBEntryByCertValHandle(0).get(), nullptr);
  EXPECT_EQ(DBList_getDBEntryByCertValHandle(b + 1000).get(), nullptr);
  DBList_deleteDBEntry(a);
  EXPECT_EQ(DBList_getDBEntryByCertValHandle(ea->valHandle()).get(), nullptr);
}

TEST_F(FrameRegistry, OpenEntryResolution) {
  VEXKM_DB_HANDLE a = open("A");
  VEXSharedPtr<VEXKM_DBEntry> e;
  EXPECT_EQ(DBList_getOpenDBEntry(a, e), 0);
  EXPECT_EQ(nameOf(e->dataStore()), "A");
  EXPECT_EQ(DBList_getOpenDBEntry(0, e), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(DBList_getOpenDBEntry(a + 12345, e), VEXKM_ERR_INVALID_DB_HANDLE);
  // An entry without a store answers as an unknown handle.
  std::unique_ptr<VEXDataStore> none;
  VEXKM_DB_HANDLE empty = 0;
  ASSERT_EQ(DBList_add(1, none, &empty, VEXSharedPtr<VEXString>()), 0);
  EXPECT_EQ(DBList_getOpenDBEntry(empty, e), VEXKM_ERR_INVALID_DB_HANDLE);
}

TEST_F(FrameRegistry, DeletingUnknownHandlesChangesNothing) {
  VEXKM_DB_HANDLE a = open("A");
  DBList_deleteDBEntry(0);
  DBList_deleteDBEntry(a + 1);
  EXPECT_NE(storeOf(a), nullptr);
}

TEST_F(FrameRegistry, CloseKeyDb) {
  VEXKM_DB_HANDLE a = open("A");
  EXPECT_EQ(KMCMS_CloseKeyDb(0), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(KMCMS_CloseKeyDb(a + 5000), 0) << "a handle the registry does not hold";
  EXPECT_EQ(KMCMS_CloseKeyDb(a), 0);
  EXPECT_EQ(TestStore::live, 0);
  EXPECT_EQ(DBList_getDBEntry(a).get(), nullptr);
  EXPECT_EQ(KMCMS_CloseKeyDb(a), 0) << "closing twice";
}

TEST_F(FrameRegistry, LookupResultOutlivesRemoval) {
  VEXKM_DB_HANDLE a = open("A");
  VEXSharedPtr<VEXKM_DBEntry> held = DBList_getDBEntry(a);
  DBList_deleteDBEntry(a);
  EXPECT_EQ(TestStore::live, 1) << "a caller still holds the entry";
  EXPECT_EQ(nameOf(held->dataStore()), "A");
  held.reset();
  EXPECT_EQ(TestStore::live, 0);
}

TEST_F(FrameRegistry, SettersTakeOverAndCheckSelfAssignment) {
  VEXKM_DBEntry e(0);
  auto* first = new TestStore("1");
  std::unique_ptr<VEXDataStore> s(first);
  e.set_vexDataStore(s);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(e.dataStore(), first);
  // Handing over the store already held keeps it alive.
  std::unique_ptr<VEXDataStore> again(first);
  e.set_vexDataStore(again);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(e.dataStore(), first);
  EXPECT_EQ(TestStore::live, 1);
  std::unique_ptr<VEXDataStore> second(new TestStore("2"));
  e.set_vexDataStore(second);
  EXPECT_EQ(TestStore::live, 1) << "the old store was deleted";
  EXPECT_EQ(nameOf(e.dataStore()), "2");

  std::shared_ptr<RUVVALManager> m = CountingManager::make();
  RUVVALManager* raw = m.get();
  e.set_ruvVALMgr(m);
  e.set_ruvVALMgr(m);  // the same one again
  m.reset();
  EXPECT_EQ(CountingManager::live, 1);
  EXPECT_EQ(e.valMgrRef().get(), raw);
  e.set_ruvVALMgr(CountingManager::make());
  EXPECT_EQ(CountingManager::live, 1) << "the replaced manager ended";
  // A holder keeps a dropped manager alive until it lets go; a build that
  // began before the drop is not cached.
  uint64_t before = e.valMgrGeneration();
  std::shared_ptr<RUVVALManager> held = e.valMgrRef();
  e.dropValMgr();
  EXPECT_EQ(e.valMgrRef(), nullptr);
  EXPECT_EQ(CountingManager::live, 1);
  held.reset();
  EXPECT_EQ(CountingManager::live, 0);
  std::shared_ptr<RUVVALManager> late = CountingManager::make();
  EXPECT_EQ(e.installValMgr(late, before), late) << "the caller still gets its own";
  EXPECT_EQ(e.valMgrRef(), nullptr) << "a snapshot older than the drop is not cached";
  std::shared_ptr<RUVVALManager> fresh = CountingManager::make();
  EXPECT_EQ(e.installValMgr(fresh, e.valMgrGeneration()), fresh);
  EXPECT_EQ(e.installValMgr(CountingManager::make(), e.valMgrGeneration()), fresh)
      << "the manager installed first wins";
  late.reset();
  fresh.reset();
  EXPECT_EQ(CountingManager::live, 1);
}

TEST_F(FrameRegistry, EntryReleasesItsValidationManager) {
  {
    VEXKM_DBEntry e(0);
    e.set_ruvVALMgr(CountingManager::make());
    EXPECT_EQ(CountingManager::live, 1);
  }
  EXPECT_EQ(CountingManager::live, 0);
}

// ------------------------------------------------------ secondary databases

TEST_F(FrameRegistry, StoreChangesDropTheCachedValidationManager) {
  // Attaching, detaching and replacing the store change which certificates
  // the entry holds: a manager built over the old ones must not stay.
  VEXKM_DB_HANDLE b = open("B");
  VEXKM_DB_HANDLE a = open("A");
  VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(b);
  using Change = std::function<void()>;
  const std::vector<std::pair<const char*, Change>> changes = {
      {"attach", [&] { ASSERT_EQ(DBList_SetSecondaryKeyDb(b, a), 0); }},
      {"detach", [&] { ASSERT_EQ(DBList_UnsetSecondaryKeyDb(b), 0); }},
      {"replace", [&] {
         std::unique_ptr<VEXDataStore> other(new TestStore("C"));
         e->set_vexDataStore(other);
       }},
  };
  for (const auto& [name, change] : changes) {
    e->set_ruvVALMgr(CountingManager::make());
    change();
    EXPECT_EQ(e->valMgrRef(), nullptr) << name;
    EXPECT_EQ(CountingManager::live, 0) << name;
  }
}

TEST_F(FrameRegistry, SecondaryIsPutBehindThePrimaryStore) {
  VEXKM_DB_HANDLE b = open("B");
  VEXKM_DB_HANDLE a = open("A");
  VEXDataStore* own = storeOf(b);
  ASSERT_EQ(DBList_SetSecondaryKeyDb(b, a), 0);
  VEXDataStore* store = storeOf(b);
  ASSERT_TRUE(store->isKindOf("VEXCompositeDataStore"));
  auto* comp = static_cast<VEXCompositeDataStore*>(store);
  ASSERT_EQ(comp->child_count(), 2u);
  EXPECT_EQ(comp->get_child(0), own);
  EXPECT_EQ(nameOf(comp->get_child(1)), "A'") << "a copy of the secondary's store";
  EXPECT_EQ(comp->get_child(2), nullptr);
  EXPECT_EQ(DBList_getDBEntry(a)->primaryHandle(), b);
  EXPECT_EQ(DBList_getDBEntry(b)->secondary().get(), DBList_getDBEntry(a).get());
  EXPECT_EQ(nameOf(storeOf(a)), "A") << "the secondary's own store is untouched";
  // Unset puts the very same store back and drops the copy.
  ASSERT_EQ(DBList_UnsetSecondaryKeyDb(b), 0);
  EXPECT_EQ(storeOf(b), own);
  EXPECT_EQ(TestStore::live, 2);
  EXPECT_EQ(DBList_getDBEntry(a)->primaryHandle(), 0u);
  EXPECT_EQ(DBList_UnsetSecondaryKeyDb(b), VEXKM_ERR_NO_SECONDARY_KEYDB);
}

TEST_F(FrameRegistry, SecondaryRuleCodes) {
  VEXKM_DB_HANDLE a = open("A");
  VEXKM_DB_HANDLE b = open("B");
  VEXKM_DB_HANDLE c = open("C");
  EXPECT_EQ(DBList_SetSecondaryKeyDb(b, b), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(DBList_SetSecondaryKeyDb(0, a), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(DBList_SetSecondaryKeyDb(b, 0), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(DBList_SetSecondaryKeyDb(b, c + 999), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(DBList_SetSecondaryKeyDb(c + 999, b), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(DBList_UnsetSecondaryKeyDb(c + 999), VEXKM_ERR_INVALID_DB_HANDLE);
  ASSERT_EQ(DBList_SetSecondaryKeyDb(b, a), 0);
  EXPECT_EQ(DBList_SetSecondaryKeyDb(c, a), VEXKM_ERR_SECONDARY_KEYDB_TO_OTHER);
  EXPECT_EQ(nameOf(storeOf(c)), "C") << "a refused attach changes nothing";
  // Its own secondary, at the entry level too.
  VEXSharedPtr<VEXKM_DBEntry> eb = DBList_getDBEntry(b);
  EXPECT_EQ(eb->SetSecondaryKeyDb(eb), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(DBList_UnsetSecondaryKeyDb(b), 0);
  EXPECT_EQ(DBList_UnsetSecondaryKeyDb(b), VEXKM_ERR_NO_SECONDARY_KEYDB);
  // Detached, A may go to C now.
  EXPECT_EQ(DBList_SetSecondaryKeyDb(c, a), 0);
}

TEST_F(FrameRegistry, SettingTheSameSecondaryAgainChangesNothing) {
  VEXKM_DB_HANDLE a = open("A");
  VEXKM_DB_HANDLE b = open("B");
  ASSERT_EQ(DBList_SetSecondaryKeyDb(b, a), 0);
  VEXDataStore* composite = storeOf(b);
  EXPECT_EQ(DBList_SetSecondaryKeyDb(b, a), 0);
  EXPECT_EQ(storeOf(b), composite);
  EXPECT_EQ(static_cast<VEXCompositeDataStore*>(composite)->child_count(), 2u);
  EXPECT_EQ(TestStore::live, 3);
}

TEST_F(FrameRegistry, ReplacingTheSecondaryUnwrapsTheOldOneFirst) {
  VEXKM_DB_HANDLE a = open("A");
  VEXKM_DB_HANDLE b = open("B");
  VEXKM_DB_HANDLE p = open("P");
  VEXDataStore* own = storeOf(p);
  ASSERT_EQ(DBList_SetSecondaryKeyDb(p, a), 0);
  ASSERT_EQ(DBList_SetSecondaryKeyDb(p, b), 0);
  auto* comp = static_cast<VEXCompositeDataStore*>(storeOf(p));
  ASSERT_EQ(comp->child_count(), 2u) << "no composite inside a composite";
  EXPECT_EQ(comp->get_child(0), own);
  EXPECT_EQ(nameOf(comp->get_child(1)), "B'") << "the old secondary is no longer visible";
  EXPECT_EQ(TestStore::live, 4);
  EXPECT_EQ(DBList_getDBEntry(a)->primaryHandle(), 0u);
  EXPECT_EQ(DBList_getDBEntry(b)->primaryHandle(), p);
  ASSERT_EQ(DBList_UnsetSecondaryKeyDb(p), 0);
  EXPECT_EQ(storeOf(p), own);
}

TEST_F(FrameRegistry, LinksThatWouldFormALoopAreRefused) {
  VEXKM_DB_HANDLE a = open("A");
  VEXKM_DB_HANDLE b = open("B");
  VEXKM_DB_HANDLE c = open("C");
  ASSERT_EQ(DBList_SetSecondaryKeyDb(b, a), 0);  // B -> A
  EXPECT_EQ(DBList_SetSecondaryKeyDb(a, b), VEXKM_ERR_SECONDARY_KEYDB_TO_OTHER);
  ASSERT_EQ(DBList_SetSecondaryKeyDb(c, b), 0);  // C -> B -> A
  EXPECT_EQ(DBList_SetSecondaryKeyDb(a, c), VEXKM_ERR_SECONDARY_KEYDB_TO_OTHER);
}

TEST_F(FrameRegistry, UnsetOnAStoreThatIsNoCompositeGives65) {
  VEXKM_DB_HANDLE a = open("A");
  VEXKM_DB_HANDLE b = open("B");
  ASSERT_EQ(DBList_SetSecondaryKeyDb(b, a), 0);
  VEXSharedPtr<VEXKM_DBEntry> eb = DBList_getDBEntry(b);
  std::unique_ptr<VEXDataStore> plain(new TestStore("plain"));
  eb->set_vexDataStore(plain);
  EXPECT_EQ(DBList_UnsetSecondaryKeyDb(b), VEXKM_ERR_PARAMETER);
  EXPECT_EQ(nameOf(storeOf(b)), "plain");
  EXPECT_EQ(eb->secondary().get(), nullptr) << "the link is dropped";
  EXPECT_EQ(DBList_getDBEntry(a)->primaryHandle(), 0u);
  EXPECT_EQ(DBList_UnsetSecondaryKeyDb(b), VEXKM_ERR_NO_SECONDARY_KEYDB);
}

TEST_F(FrameRegistry, EmptySecondaryIsTheSharedPointerError) {
  VEXKM_DBEntry e(0);
  try {
    e.SetSecondaryKeyDb(VEXSharedPtr<VEXKM_DBEntry>());
    FAIL() << "no exception";
  } catch (VEXException& ex) {
    EXPECT_EQ(ex.getError(), 571016);
    EXPECT_EQ(ex.getText(), "Attempting to use invalid object pointer");
  }
}

TEST_F(FrameRegistry, ClosingThePrimaryFreesItsSecondary) {
  VEXKM_DB_HANDLE a = open("A");
  VEXKM_DB_HANDLE b = open("B");
  VEXKM_DB_HANDLE c = open("C");
  ASSERT_EQ(DBList_SetSecondaryKeyDb(b, a), 0);
  DBList_deleteDBEntry(b);
  EXPECT_EQ(DBList_getDBEntry(a)->primaryHandle(), 0u);
  EXPECT_EQ(TestStore::live, 2) << "B's store and the copy of A's are gone";
  EXPECT_EQ(DBList_SetSecondaryKeyDb(c, a), 0);
}

TEST_F(FrameRegistry, ClosingTheSecondaryKeepsThePrimaryWorking) {
  VEXKM_DB_HANDLE a = open("A");
  VEXKM_DB_HANDLE b = open("B");
  ASSERT_EQ(DBList_SetSecondaryKeyDb(b, a), 0);
  DBList_deleteDBEntry(a);
  EXPECT_EQ(DBList_getDBEntry(a).get(), nullptr);
  EXPECT_EQ(DBList_UnsetSecondaryKeyDb(b), 0);
  EXPECT_EQ(nameOf(storeOf(b)), "B");
}

TEST_F(FrameRegistry, CleanAllEndsEveryEntry) {
  VEXKM_DB_HANDLE a = open("A");
  VEXKM_DB_HANDLE b = open("B");
  ASSERT_EQ(DBList_SetSecondaryKeyDb(b, a), 0);
  VEXKM_CleanAll();
  EXPECT_EQ(TestStore::live, 0);
  VEXSharedPtr<VEXKM_DBEntry> e;
  EXPECT_EQ(DBList_getOpenDBEntry(a, e), VEXKM_ERR_INVALID_DB_HANDLE);
  EXPECT_EQ(DBList_getOpenDBEntry(b, e), VEXKM_ERR_INVALID_DB_HANDLE);
}

TEST_F(FrameRegistry, ConcurrentRegistrationLookupAndRemoval) {
  constexpr int kThreads = 8, kRounds = 300;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        std::string name = std::to_string(t) + ":" + std::to_string(i);
        std::unique_ptr<VEXDataStore> store(new TestStore(name));
        VEXKM_DB_HANDLE h = 0;
        if (DBList_add(1, store, &h, VEXSharedPtr<VEXString>()) != 0) ++failures;
        VEXSharedPtr<VEXKM_DBEntry> e = DBList_getDBEntry(h);
        if (e.get() == nullptr || nameOf(e->dataStore()) != name) ++failures;
        DBList_deleteDBEntry(h);
        if (DBList_getDBEntry(h).get() != nullptr) ++failures;
        if (nameOf(e->dataStore()) != name) ++failures;  // still held here
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(vexkm::frameGlobals().registry->size(), 0u);
}

TEST_F(FrameRegistry, InitOfAFilledRegistryReportsAndEmptiesIt) {
  frametest::TempDir dir;
  std::string file = dir.file("trace.log");
  ASSERT_EQ(VEXKM_StartTrace("VEXKM", file.c_str(), 3, 0), 0);
  {
    DB_List list;
    for (int i = 0; i < 3; ++i) {
      VEXSharedPtr<VEXKM_DBEntry> e(new VEXKM_DBEntry(0));
      ASSERT_EQ(list.addDBEntry(e), 0);
    }
    EXPECT_EQ(list.size(), 3u);
    EXPECT_EQ(list.Init(), 0);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.Final(), 0);
  }
  VEXKM_StopTrace();
  std::string text = frametest::readFile(file);
  EXPECT_NE(text.find("dbList has entries: 3"), std::string::npos) << text;
  EXPECT_EQ(text.find("dbList has entries: 0"), std::string::npos);
  EXPECT_EQ(text.find("leaked file handles"), std::string::npos);
}

// ------------------------------------------------------------------ unload

TEST_F(FrameRegistry, UnloadReportsDatabasesStillOpen) {
  frametest::TempDir dir;
  std::string file = dir.file("trace.log");
  int rc = frametest::runInChild(
      [&] {
        if (VEXKM_StartTrace("VEXKM", file.c_str(), 3, 0) != 0) return 1;
        (void)open("left open");
        (void)open("also open");
        return 0;
      },
      /*exitNormally=*/true);
  ASSERT_EQ(rc, 0);
  std::string text = frametest::readFile(file);
  EXPECT_NE(text.find("leaked file handles: 2"), std::string::npos) << text;
  EXPECT_NE(text.find("vexkmglobals::dtor"), std::string::npos);
  EXPECT_LT(text.find("vexkmglobals::dtor"), text.find("leaked file handles"));
}

TEST_F(FrameRegistry, UnloadAfterCleanAllReportsNothing) {
  frametest::TempDir dir;
  std::string file = dir.file("trace.log");
  int rc = frametest::runInChild(
      [&] {
        if (VEXKM_StartTrace("VEXKM", file.c_str(), 3, 0) != 0) return 1;
        (void)open("closed by clean-up");
        VEXKM_CleanAll();
        return 0;
      },
      true);
  ASSERT_EQ(rc, 0);
  std::string text = frametest::readFile(file);
  EXPECT_EQ(text.find("leaked file handles"), std::string::npos) << text;
  EXPECT_NE(text.find("DB_List::~DB_List"), std::string::npos);
}

}  // namespace
