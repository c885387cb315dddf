// Shared and owning pointers, and the composite store.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vexcompositedatastore.h"
#include "vexkmowned.h"
#include "vexsharedptr.h"

namespace {

struct Counted {
  static inline int live = 0;
  static inline int destroyed = 0;
  Counted() { ++live; }
  virtual ~Counted() {
    --live;
    ++destroyed;
  }
};
struct Derived : Counted {};

void expectSharedPointerError(const std::function<void()>& f, int line, const char* text) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (VEXException& e) {
    EXPECT_EQ(e.getError(), 571016);
    EXPECT_EQ(e.getLine(), line);
    EXPECT_STREQ(e.getFile(), "vex_cms/vexcms/inc/vexsharedptr");
    EXPECT_EQ(e.getText(), text);
  }
}

class FrameSharedPtr : public ::testing::Test {
 protected:
  void SetUp() override { Counted::live = Counted::destroyed = 0; }
  void TearDown() override { EXPECT_EQ(Counted::live, 0); }
};

TEST_F(FrameSharedPtr, SelfAndSamePointeeAssignmentChangeNothing) {
  VEXSharedPtr<Counted> a(new Counted);
  VEXSharedPtr<Counted> b(a);
  VEXSharedPtr<Counted>& alias = a;
  a = alias;
  EXPECT_EQ(a.useCount(), 2);
  a = b;
  EXPECT_EQ(a.useCount(), 2);
  EXPECT_EQ(Counted::destroyed, 0);
}

TEST_F(FrameSharedPtr, LastOfThreeCopiesDestroysOnce) {
  {
    VEXSharedPtr<Counted> a(new Counted);
    VEXSharedPtr<Counted> b(a);
    VEXSharedPtr<Counted> c;
    c = b;
    EXPECT_EQ(a.useCount(), 3);
  }
  EXPECT_EQ(Counted::destroyed, 1);
}

TEST_F(FrameSharedPtr, TheThreeFailures) {
  expectSharedPointerError([] { VEXSharedPtr<Counted> p(static_cast<Counted*>(nullptr)); }, 273,
                           "Attempting to use invalid object pointer");
  expectSharedPointerError([] { VEXSharedPtr<Counted> p; (void)p->live; }, 273,
                           "Attempting to use invalid object pointer");
  expectSharedPointerError([] { VEXSharedPtr<Counted> p; (void)*p; }, 273,
                           "Attempting to use invalid object pointer");
  VEXSharedPtr<Counted> dead(new Counted);
  int* count = dead.countWordForTesting();
  *count = 0;
  expectSharedPointerError([&] { VEXSharedPtr<Counted> copy(dead); }, 128,
                           "Attempting to copy reference counted pointer with value of zero");
  *count = 0;
  expectSharedPointerError(
      [&] {
        VEXSharedPtr<Counted> target;
        target = dead;
      },
      148, "Attempting to assign reference counted pointer with value of zero");
  *count = 1;
}

TEST_F(FrameSharedPtr, EmptyPointersCopyAssignAndRelease) {
  VEXSharedPtr<Counted> a;
  VEXSharedPtr<Counted> b(a);
  VEXSharedPtr<Counted> c;
  c = a;
  a = c;
  EXPECT_TRUE(a.isNull());
  EXPECT_EQ(a.get(), nullptr);
}

TEST_F(FrameSharedPtr, ResetToTheHeldObjectKeepsIt) {
  auto* object = new Counted;
  VEXSharedPtr<Counted> p(object);
  p.reset(object);
  EXPECT_EQ(Counted::destroyed, 0);
  EXPECT_EQ(p.get(), object);
  p.reset(new Counted);
  EXPECT_EQ(Counted::destroyed, 1);
  p.reset();
  EXPECT_EQ(Counted::destroyed, 2);
  EXPECT_TRUE(p.isNull());
}

TEST_F(FrameSharedPtr, DerivedPointeeDestroyedThroughTheBase) {
  VEXSharedPtr<Derived> d(new Derived);
  VEXSharedPtr<Counted> base(d);
  d.reset();
  EXPECT_EQ(Counted::live, 1);
  base.reset();
  EXPECT_EQ(Counted::live, 0);
}

TEST_F(FrameSharedPtr, CountsAreAtomicAcrossThreads) {
  VEXSharedPtr<Counted> p(new Counted);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([p] {
      for (int i = 0; i < 20000; ++i) {
        VEXSharedPtr<Counted> copy(p);
        VEXSharedPtr<Counted> other;
        other = copy;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(p.useCount(), 1);
  EXPECT_EQ(Counted::destroyed, 0);
}

// ---------------------------------------------------------------- OwnedPtr

class FrameOwnedPtr : public FrameSharedPtr {};

TEST_F(FrameOwnedPtr, OwnsResetsAndReleases) {
  {
    OwnedPtr<Counted> p(new Derived);
    EXPECT_EQ(Counted::live, 1);
    Counted* same = p.get();
    p.reset(same);  // the same object: nothing happens
    EXPECT_EQ(Counted::destroyed, 0);
    p.reset(new Counted);
    EXPECT_EQ(Counted::destroyed, 1);
    OwnedPtr<Counted> q(std::move(p));
    EXPECT_FALSE(p);
    EXPECT_TRUE(q);
    Counted* raw = q.release();
    EXPECT_FALSE(q);
    delete raw;
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST_F(FrameOwnedPtr, MoveAssignmentOfTheSameObjectKeepsIt) {
  auto* object = new Counted;
  OwnedPtr<Counted> a(object);
  OwnedPtr<Counted> b(object);
  a = std::move(b);
  EXPECT_EQ(Counted::destroyed, 0);
  EXPECT_EQ(a.get(), object);
  EXPECT_FALSE(b);
}

// -------------------------------------------------------- composite store

struct NamedStore : VEXDataStore {
  static inline int live = 0;
  explicit NamedStore(std::string n, bool ro = false) : name(std::move(n)), readOnly(ro) { ++live; }
  ~NamedStore() override { --live; }
  VEXDataStore* clone() const override { return new NamedStore(name + "'", readOnly); }
  bool isReadOnly() const override { return readOnly; }
  std::string name;
  bool readOnly;
};

TEST(FrameCompositeStore, ChildrenOwnershipAndKind) {
  {
    VEXCompositeDataStore c(new NamedStore("a"), new NamedStore("b", true), true);
    EXPECT_TRUE(c.isKindOf("VEXCompositeDataStore"));
    EXPECT_TRUE(c.isKindOf("VEXDataStore"));
    EXPECT_FALSE(c.isKindOf("VEXP12DataStore"));
    EXPECT_FALSE(c.isKindOf(nullptr));
    EXPECT_STREQ(c.getInstanceName(), "VEXCompositeDataStore");
    EXPECT_EQ(c.child_count(), 2u);
    EXPECT_FALSE(c.isReadOnly()) << "writes go to the first child";
    EXPECT_EQ(c.get_child(2), nullptr);
    EXPECT_EQ(c.get_child(static_cast<size_t>(-1)), nullptr);
    VEXDataStore* first = c.get_child(0);
    EXPECT_TRUE(c.remove_dont_delete(first));
    EXPECT_FALSE(c.remove_dont_delete(first));
    EXPECT_FALSE(c.remove_dont_delete(nullptr));
    EXPECT_TRUE(c.isReadOnly());
    EXPECT_EQ(NamedStore::live, 2);
    delete first;
    std::unique_ptr<VEXDataStore> copy(c.clone());
    auto* cc = static_cast<VEXCompositeDataStore*>(copy.get());
    ASSERT_EQ(cc->child_count(), 1u);
    EXPECT_EQ(static_cast<NamedStore*>(cc->get_child(0))->name, "b'");
  }
  EXPECT_EQ(NamedStore::live, 0);
  {
    NamedStore outside("x");
    VEXCompositeDataStore notOwning(&outside, nullptr, false);
    EXPECT_EQ(notOwning.child_count(), 1u);
  }
  EXPECT_EQ(NamedStore::live, 0);
  VEXCompositeDataStore empty;
  EXPECT_TRUE(empty.isReadOnly());
  empty.add_child(nullptr);
  EXPECT_EQ(empty.child_count(), 0u);
}

}  // namespace
