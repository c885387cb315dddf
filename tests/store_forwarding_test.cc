// The store wrappers' common base: every operation reaches the same
// operation of the target (the right overload, with the target's answer),
// content operations under the wrapper's mutex and properties without it;
// the composite's use of it; and the hook that makes PKCS#12 stores the
// locked ones from the moment the library is loaded.
//
// This program never calls vexkm::registerP12Stores nor VEXKM_Init: the
// PKCS#12 test below relies on the registration made at load. An opener
// registered twice is asked once, which is what lets that registration be
// repeated (as the other PKCS#12 test programs do) without a flag.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errorof.h"
#include "testdir.h"
#include "vexcompositedatastore.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexforwardingdatastore.h"
#include "vexkmp12keydb.h"
#include "vexkmp12store.h"
#include "vexutility_datastore.h"
#include "vexutility_p12.h"

using vexkmtest::errorOf;
using vexkmtest::TempDir;

namespace {

// A mutex that knows whether it is held.
class WatchedMutex : public VEXMutex {
 public:
  // The flag is set after the base lock has been taken, so it changes only while the calling
  // thread owns the mutex.
  void lock() override {
    VEXMutex::lock();
    held = true;
  }
  // The mirror of lock(): the flag is cleared while the mutex is still owned. Clearing it after
  // the release could overwrite the true that another thread's lock() had just stored.
  void unlock() override {
    held = false;
    VEXMutex::unlock();
  }
  // A plain bool, written only by lock() and unlock(). Recorder::note() and the tests read it
  // without locking, which works because they run on the thread that makes the calls.
  bool held = false;
};

// A target that notes every operation asked of it (with whether the mutex
// was held at the time) and answers with items labelled by the operation.
class Recorder : public VEXDataStore {
 public:
  // One entry of the log: the label of the operation, with its overload in brackets where there
  // are several, and the state of the mutex at the moment the target was entered.
  struct Call {
    std::string op;
    bool locked;
  };
  // With no mutex to watch, every call is logged as unlocked, which suits the tests that look only
  // at routing.
  explicit Recorder(const WatchedMutex* mutex = nullptr) : mutex_(mutex) {}
  // The clone watches the same mutex but starts with an empty log, an empty holds and failFlush
  // off.
  VEXDataStore* clone() const override { return new Recorder(mutex_); }

  // note() returns true, so the answer of each bool operation is true and the log entry is made in
  // the same expression.
  bool isReadOnly() const override { return note("isReadOnly"); }
  bool isFIPSMode() const override { return note("isFIPSMode"); }

  // Each iterator is a new object that the caller must delete; iteratorAnswer() does so for the
  // table below.
  Iterator* createCrlIterator() const override { return iterator("createCrlIterator"); }
  Iterator* createCertIterator() const override { return iterator("createCertIterator"); }
  Iterator* createKeyCertIterator() const override { return iterator("createKeyCertIterator"); }
  Iterator* createKeyCertReqIterator() const override { return iterator("createKeyCertReqIterator"); }
  Iterator* createKeyIterator() const override { return iterator("createKeyIterator"); }
  // The getNext operations pass no value to item(), so holds does not filter them and they never
  // return null. A loop that runs until the end of the items would not finish on this target.
  VEXCrlItem* getNextCrlItem(Iterator&) const override { return item<VEXCrlItem>("getNextCrlItem"); }
  VEXCertItem* getNextCertItem(Iterator&) const override { return item<VEXCertItem>("getNextCertItem"); }
  VEXKeyCertItem* getNextKeyCertItem(Iterator&) const override { return item<VEXKeyCertItem>("getNextKeyCertItem"); }
  VEXKeyCertReqItem* getNextKeyCertReqItem(Iterator&) const override {
    return item<VEXKeyCertReqItem>("getNextKeyCertReqItem");
  }
  VEXKeyItem* getNextKeyItem(Iterator&) const override { return item<VEXKeyItem>("getNextKeyItem"); }

  // The value is passed on so that holds can turn the answer into null. The index type only
  // selects the overload and its value is ignored, so a wrapper that passed on a different index
  // of the same type would not be noticed here.
  VEXCrlItem* getItem(CrlUniqueIndex, const VEXBuffer& v) const override { return item<VEXCrlItem>("getItem(Crl)", &v); }
  VEXCertItem* getItem(CertUniqueIndex, const VEXBuffer& v) const override {
    return item<VEXCertItem>("getItem(Cert)", &v);
  }
  VEXKeyCertItem* getItem(KeyCertUniqueIndex, const VEXBuffer& v) const override {
    return item<VEXKeyCertItem>("getItem(KeyCert)", &v);
  }
  VEXKeyCertReqItem* getItem(KeyCertReqUniqueIndex, const VEXBuffer& v) const override {
    return item<VEXKeyCertReqItem>("getItem(KeyCertReq)", &v);
  }
  VEXKeyItem* getItem(KeyUniqueIndex, const VEXBuffer& v) const override { return item<VEXKeyItem>("getItem(Key)", &v); }

  // Lists ignore both index and value: the answer is one item whatever holds says. The composite
  // look-up test counts on this when it expects two items from two children.
  ItemList<VEXCrlItem> getItems(CrlMultipleIndex, const VEXBuffer&) const override {
    return list<VEXCrlItem>("getItems(Crl)");
  }
  ItemList<VEXCertItem> getItems(CertMultipleIndex, const VEXBuffer&) const override {
    return list<VEXCertItem>("getItems(Cert)");
  }
  ItemList<VEXKeyCertItem> getItems(KeyCertMultipleIndex, const VEXBuffer&) const override {
    return list<VEXKeyCertItem>("getItems(KeyCert)");
  }
  ItemList<VEXKeyCertReqItem> getItems(KeyCertReqMultipleIndex, const VEXBuffer&) const override {
    return list<VEXKeyCertReqItem>("getItems(KeyCertReq)");
  }
  ItemList<VEXKeyItem> getItems(KeyMultipleIndex, const VEXBuffer&) const override {
    return list<VEXKeyItem>("getItems(Key)");
  }

  // These have labels of their own, so a wrapper that answered getFirstItem by way of getItem or
  // getItems would show up in the log under the wrong operation.
  VEXCrlItem* getFirstItem(CrlMultipleIndex, const VEXBuffer& v) const override {
    return item<VEXCrlItem>("getFirstItem(Crl)", &v);
  }
  VEXCertItem* getFirstItem(CertMultipleIndex, const VEXBuffer& v) const override {
    return item<VEXCertItem>("getFirstItem(Cert)", &v);
  }
  VEXKeyCertItem* getFirstItem(KeyCertMultipleIndex, const VEXBuffer& v) const override {
    return item<VEXKeyCertItem>("getFirstItem(KeyCert)", &v);
  }
  VEXKeyCertReqItem* getFirstItem(KeyCertReqMultipleIndex, const VEXBuffer& v) const override {
    return item<VEXKeyCertReqItem>("getFirstItem(KeyCertReq)", &v);
  }
  VEXKeyItem* getFirstItem(KeyMultipleIndex, const VEXBuffer& v) const override {
    return item<VEXKeyItem>("getFirstItem(Key)", &v);
  }

  // The overloads differ only in their parameter type, so the label names that type; forwarding to
  // the wrong overload then gives a different label although the answer is true either way.
  bool insertItem(const VEXEncKeyCertItem&) override { return note("insertItem(EncKeyCert)"); }
  bool insertItem(const VEXCrlItem&) override { return note("insertItem(Crl)"); }
  bool insertItem(const VEXCertItem&) override { return note("insertItem(Cert)"); }
  bool insertItem(const VEXKeyCertItem&) override { return note("insertItem(KeyCert)"); }
  bool insertItem(const VEXKeyCertReqItem&) override { return note("insertItem(KeyCertReq)"); }
  bool insertItem(const VEXKeyItem&) override { return note("insertItem(Key)"); }
  bool updateItem(const VEXCrlItem&) override { return note("updateItem(Crl)"); }
  bool updateItem(const VEXCertItem&) override { return note("updateItem(Cert)"); }
  bool updateItem(const VEXKeyCertItem&) override { return note("updateItem(KeyCert)"); }
  bool updateItem(const VEXKeyCertReqItem&) override { return note("updateItem(KeyCertReq)"); }
  bool updateItem(const VEXKeyItem&) override { return note("updateItem(Key)"); }
  bool updateItem(const VEXEncKeyCertItem&) override { return note("updateItem(EncKeyCert)"); }
  bool deleteItem(const VEXCrlItem&) override { return note("deleteItem(Crl)"); }
  bool deleteItem(const VEXCertItem&) override { return note("deleteItem(Cert)"); }
  bool deleteItem(const VEXKeyCertItem&) override { return note("deleteItem(KeyCert)"); }
  bool deleteItem(const VEXKeyCertReqItem&) override { return note("deleteItem(KeyCertReq)"); }
  bool deleteItem(const VEXKeyItem&) override { return note("deleteItem(Key)"); }

  // note() is always true, so the count is always 7, a value that a wrapper answering by itself
  // with 0 or 1 could not match.
  unsigned long getChangeCount() const override { return note("getChangeCount") ? 7 : 0; }
  void setPasswordEncryptor(const VEXPasswordEncryptor&) override { note("setPasswordEncryptor"); }
  void flush() override {
    // Noted before the throw, so a refused flush still counts as a call that reached the target.
    note("flush");
    if (failFlush) throw VEXException("recorder", __LINE__, VEXErr::DB_WRITE, "flush refused");
  }
  void changePassword(const VEXPasswordEncryptor&, const VEXPasswordEncryptor&) override { note("changePassword"); }
  VEXString getStoreName() const override {
    note("getStoreName");
    return VEXString("recorded store");
  }

  // Mutable because the const operations are logged too. Tests clear it before each operation they
  // check, so that the first entry belongs to that operation.
  mutable std::vector<Call> calls;
  // Items answered only for this label (empty: for any).
  std::string holds;
  // When set, flush() throws DB_WRITE, which lets a test see how a wrapper leaves its mutex after
  // an exception from the target.
  bool failFlush = false;

 private:
  // The state of the mutex is copied here, inside the target's operation, since by the time the
  // wrapper has returned the flag is already false again.
  bool note(const char* op) const {
    calls.push_back({op, mutex_ != nullptr && mutex_->held});
    return true;
  }
  Iterator* iterator(const char* op) const {
    note(op);
    return new Iterator;
  }
  // Logs the call first, then makes the item or refuses, so a refused look-up is also counted.
  // Null comes back only when a value was given, holds is set and the two differ: with holds
  // "in-first", the value "in-second" gives null, while an empty holds accepts any value. The
  // caller owns the item.
  template <class T>
  T* item(const char* op, const VEXBuffer* value = nullptr) const {
    note(op);
    if (value != nullptr && !holds.empty() && std::string(value->view()) != holds) return nullptr;
    auto* made = new T;
    // The label carries the operation's name back through the wrapper, so the test can tell from
    // the answer alone which operation produced it.
    made->setLabel(VEXString(op));
    return made;
  }
  // item() does the logging. A note() here as well would log the operation twice and break the
  // checks for exactly one call.
  template <class T>
  ItemList<T> list(const char* op) const {
    ItemList<T> all;
    all.emplace_back(item<T>(op));
    return all;
  }

  // Not owned; it must outlive this recorder and its clones. Null when there is no mutex to watch.
  const WatchedMutex* mutex_;
};

// The smallest wrapper: everything forwarded, optionally under a mutex.
class Forwarder : public VEXForwardingDataStore {
 public:
  // Keeps a reference to the target and a pointer to the mutex and owns neither, so both must
  // outlive the wrapper and its clones.
  Forwarder(VEXDataStore& target, WatchedMutex* mutex) : target_(target), mutex_(mutex) {}
  // The clone forwards to the very same target under the same mutex; the target itself is not
  // cloned.
  VEXDataStore* clone() const override { return new Forwarder(target_, mutex_); }

 protected:
  VEXDataStore& target() const override { return target_; }
  // A null result asks for forwarding without locking; the second pass of the first test covers
  // that case.
  VEXMutex* targetMutex() const override { return mutex_; }

 private:
  VEXDataStore& target_;
  WatchedMutex* mutex_;
};

// Takes ownership and deletes the item once its label is read. A null pointer becomes the text
// "null", so a failed look-up can be compared like any other answer.
template <class T>
std::string labelOf(T* raw) {
  std::unique_ptr<T> item(raw);
  return item ? item->getLabelAsString().str() : std::string("null");
}
// Gives a label only for a list of exactly one item. Any other size is told as text, such as "list
// of 0" or "list of 2", so a failing comparison shows what came back.
template <class T>
std::string labelOf(VEXDataStore::ItemList<T> list) {
  return list.size() == 1 ? list.front()->getLabelAsString().str() : "list of " + std::to_string(list.size());
}
std::string answer(bool b) { return b ? "true" : "false"; }
// Takes ownership like labelOf(). Iterators carry no label, so only their presence is reported and
// the log has to tell which create operation was reached.
std::string iteratorAnswer(VEXDataStore::Iterator* raw) {
  std::unique_ptr<VEXDataStore::Iterator> it(raw);
  return it ? "iterator" : "null";
}

// Only identity matters for the factory: a pointer that is never followed.
VEXDataStore::AlgorithmFactoryPtr fakeFactory(int slot) {
  using Factory = VEXDataStore::AlgorithmFactoryPtr::element_type;
  // Two static ints supply two distinct, lasting addresses; slot must be 0 or 1. The pointer below
  // shares ownership of a separate int while pointing at the token, so its release frees that int
  // and never treats the token as a factory. Two calls with the same slot compare equal, because
  // shared_ptr compares the stored pointers.
  static int tokens[2];
  return VEXDataStore::AlgorithmFactoryPtr(std::make_shared<int>(0), reinterpret_cast<Factory*>(&tokens[slot]));
}

using DS = VEXDataStore;
// Recorders with an empty holds answer any value, so the content does not matter to the forwarding
// tests.
const VEXBuffer kValue("v", 1);
const VEXPasswordEncryptor kPassword;

// One row of the table: a call to make on a store and what must be seen on both sides of it, in
// the target's log and in the answer handed back.
struct Operation {
  const char* op;  // what the target must be asked
  std::function<std::string(VEXDataStore&)> call;
  std::string answer;  // what the wrapper must hand back ("" for the op's name)
  bool locked;         // content operations run under the mutex
};

// The table is shared by the forwarding test and the composite's write test. An operation without
// a row goes unchecked in both. Rows whose answer is "" expect the operation's own label back,
// which works for items and one-item lists; bools, counts, iterators and void calls spell out
// their answer.
std::vector<Operation> everyOperation() {
  // Static, so the lambdas can use it without a capture and it is still there when they run after
  // this function has returned.
  static DS::Iterator it;
  return {
      {"isReadOnly", [](DS& s) { return answer(s.isReadOnly()); }, "true", false},
      {"isFIPSMode", [](DS& s) { return answer(s.isFIPSMode()); }, "true", false},
      {"createCrlIterator", [](DS& s) { return iteratorAnswer(s.createCrlIterator()); }, "iterator", true},
      {"createCertIterator", [](DS& s) { return iteratorAnswer(s.createCertIterator()); }, "iterator", true},
      {"createKeyCertIterator", [](DS& s) { return iteratorAnswer(s.createKeyCertIterator()); }, "iterator", true},
      {"createKeyCertReqIterator", [](DS& s) { return iteratorAnswer(s.createKeyCertReqIterator()); }, "iterator",
       true},
      {"createKeyIterator", [](DS& s) { return iteratorAnswer(s.createKeyIterator()); }, "iterator", true},
      {"getNextCrlItem", [](DS& s) { return labelOf(s.getNextCrlItem(it)); }, "", true},
      {"getNextCertItem", [](DS& s) { return labelOf(s.getNextCertItem(it)); }, "", true},
      {"getNextKeyCertItem", [](DS& s) { return labelOf(s.getNextKeyCertItem(it)); }, "", true},
      {"getNextKeyCertReqItem", [](DS& s) { return labelOf(s.getNextKeyCertReqItem(it)); }, "", true},
      {"getNextKeyItem", [](DS& s) { return labelOf(s.getNextKeyItem(it)); }, "", true},
      {"getItem(Crl)", [](DS& s) { return labelOf(s.getItem(DS::CRL_INDEX_TBS, kValue)); }, "", true},
      {"getItem(Cert)", [](DS& s) { return labelOf(s.getItem(DS::CERT_INDEX_TBS, kValue)); }, "", true},
      {"getItem(KeyCert)", [](DS& s) { return labelOf(s.getItem(DS::KEYCERT_INDEX_TBS, kValue)); }, "", true},
      {"getItem(KeyCertReq)", [](DS& s) { return labelOf(s.getItem(DS::KEYCERTREQ_INDEX_TBS, kValue)); }, "",
       true},
      {"getItem(Key)", [](DS& s) { return labelOf(s.getItem(DS::KEY_INDEX_PUBLIC_KEY, kValue)); }, "", true},
      {"getItems(Crl)", [](DS& s) { return labelOf(s.getItems(DS::CRL_MINDEX_ISSUER, kValue)); }, "", true},
      {"getItems(Cert)", [](DS& s) { return labelOf(s.getItems(DS::CERT_MINDEX_SUBJECT, kValue)); }, "", true},
      {"getItems(KeyCert)", [](DS& s) { return labelOf(s.getItems(DS::KEYCERT_MINDEX_SUBJECT, kValue)); }, "",
       true},
      {"getItems(KeyCertReq)",
       [](DS& s) { return labelOf(s.getItems(DS::KEYCERTREQ_MINDEX_PUBLIC_KEY, kValue)); }, "", true},
      {"getItems(Key)", [](DS& s) { return labelOf(s.getItems(DS::KEY_MINDEX_PUBLIC_KEY, kValue)); }, "", true},
      {"getFirstItem(Crl)", [](DS& s) { return labelOf(s.getFirstItem(DS::CRL_MINDEX_ISSUER, kValue)); }, "",
       true},
      {"getFirstItem(Cert)", [](DS& s) { return labelOf(s.getFirstItem(DS::CERT_MINDEX_SUBJECT, kValue)); }, "",
       true},
      {"getFirstItem(KeyCert)",
       [](DS& s) { return labelOf(s.getFirstItem(DS::KEYCERT_MINDEX_SUBJECT, kValue)); }, "", true},
      {"getFirstItem(KeyCertReq)",
       [](DS& s) { return labelOf(s.getFirstItem(DS::KEYCERTREQ_MINDEX_PUBLIC_KEY, kValue)); }, "", true},
      {"getFirstItem(Key)", [](DS& s) { return labelOf(s.getFirstItem(DS::KEY_MINDEX_PUBLIC_KEY, kValue)); }, "",
       true},
      {"insertItem(EncKeyCert)", [](DS& s) { return answer(s.insertItem(VEXEncKeyCertItem())); }, "true", true},
      {"insertItem(Crl)", [](DS& s) { return answer(s.insertItem(VEXCrlItem())); }, "true", true},
      {"insertItem(Cert)", [](DS& s) { return answer(s.insertItem(VEXCertItem())); }, "true", true},
      {"insertItem(KeyCert)", [](DS& s) { return answer(s.insertItem(VEXKeyCertItem())); }, "true", true},
      {"insertItem(KeyCertReq)", [](DS& s) { return answer(s.insertItem(VEXKeyCertReqItem())); }, "true", true},
      {"insertItem(Key)", [](DS& s) { return answer(s.insertItem(VEXKeyItem())); }, "true", true},
      {"updateItem(Crl)", [](DS& s) { return answer(s.updateItem(VEXCrlItem())); }, "true", true},
      {"updateItem(Cert)", [](DS& s) { return answer(s.updateItem(VEXCertItem())); }, "true", true},
      {"updateItem(KeyCert)", [](DS& s) { return answer(s.updateItem(VEXKeyCertItem())); }, "true", true},
      {"updateItem(KeyCertReq)", [](DS& s) { return answer(s.updateItem(VEXKeyCertReqItem())); }, "true", true},
      {"updateItem(Key)", [](DS& s) { return answer(s.updateItem(VEXKeyItem())); }, "true", true},
      {"updateItem(EncKeyCert)", [](DS& s) { return answer(s.updateItem(VEXEncKeyCertItem())); }, "true", true},
      {"deleteItem(Crl)", [](DS& s) { return answer(s.deleteItem(VEXCrlItem())); }, "true", true},
      {"deleteItem(Cert)", [](DS& s) { return answer(s.deleteItem(VEXCertItem())); }, "true", true},
      {"deleteItem(KeyCert)", [](DS& s) { return answer(s.deleteItem(VEXKeyCertItem())); }, "true", true},
      {"deleteItem(KeyCertReq)", [](DS& s) { return answer(s.deleteItem(VEXKeyCertReqItem())); }, "true", true},
      {"deleteItem(Key)", [](DS& s) { return answer(s.deleteItem(VEXKeyItem())); }, "true", true},
      {"getChangeCount", [](DS& s) { return std::to_string(s.getChangeCount()); }, "7", true},
      {"setPasswordEncryptor", [](DS& s) { s.setPasswordEncryptor(kPassword); return std::string("done"); },
       "done", true},
      {"flush", [](DS& s) { s.flush(); return std::string("done"); }, "done", true},
      {"changePassword", [](DS& s) { s.changePassword(kPassword, kPassword); return std::string("done"); },
       "done", true},
      {"getStoreName", [](DS& s) { return s.getStoreName().str(); }, "recorded store", true},
  };
}

// Runs the whole table twice, with and without a mutex in the wrapper. The target watches the
// mutex in both passes, so the second one also shows that a wrapper given none takes none.
TEST(ForwardingStore, EveryOperationReachesTheSameOperationOfTheTarget) {
  for (bool withMutex : {true, false}) {
    WatchedMutex mutex;
    Recorder target(&mutex);
    Forwarder wrapper(target, withMutex ? &mutex : nullptr);
    for (const Operation& o : everyOperation()) {
      SCOPED_TRACE(std::string(o.op) + (withMutex ? " (with a mutex)" : " (without one)"));
      // Starting from an empty log makes the count below mean this one operation: 0 if the wrapper
      // answered by itself, 2 if it asked twice.
      target.calls.clear();
      EXPECT_EQ(o.call(wrapper), o.answer.empty() ? std::string(o.op) : o.answer);
      // Must be fatal: with an empty log the next lines would read an element that does not exist.
      ASSERT_EQ(target.calls.size(), 1u);
      EXPECT_EQ(target.calls[0].op, o.op);
      // With a mutex, flush expects true and isReadOnly false; without one, every row expects
      // false.
      EXPECT_EQ(target.calls[0].locked, withMutex && o.locked);
      EXPECT_FALSE(mutex.held) << "released once the answer is made";
    }
  }
}

// A wrapper that unlocked by hand after the call, and not by scope, would skip the unlock when
// flush() throws and fail here.
TEST(ForwardingStore, MutexIsReleasedWhenTheTargetThrows) {
  WatchedMutex mutex;
  Recorder target(&mutex);
  target.failFlush = true;
  Forwarder wrapper(target, &mutex);
  EXPECT_EQ(errorOf([&] { wrapper.flush(); }), VEXErr::DB_WRITE);
  EXPECT_FALSE(mutex.held);
  target.failFlush = false;
  wrapper.flush();  // would deadlock on a mutex left held
  // Both flushes count, the refused one because it is logged before it throws.
  EXPECT_EQ(target.calls.size(), 2u);
}

// Follows the factory through three states: known to the wrapper alone, handed to the target
// through the wrapper, and then known to both, where the target's wins.
TEST(ForwardingStore, FactoryIsTheTargetsWithTheWrappersOwnAsStandIn) {
  VEXDataStore::AlgorithmFactoryPtr mine = fakeFactory(0), theirs = fakeFactory(1);
  Recorder target;
  Forwarder wrapper(target, nullptr);
  // Stays in the wrapper; the target still has no factory, so the wrapper's own is what it answers
  // with.
  wrapper.setAlgorithmFactory(mine);
  EXPECT_EQ(wrapper.getAlgorithmFactory(), mine) << "the target has none yet";
  wrapper.adoptAlgorithmFactory(theirs);
  EXPECT_EQ(target.getAlgorithmFactory(), theirs) << "adopting hands the factory to the target";
  // The wrapper still has the one set first, so this shows that the target's is preferred once
  // there is one.
  EXPECT_EQ(wrapper.getAlgorithmFactory(), theirs);
}

// ------------------------------------------------------------ composite

TEST(CompositeStore, WritesAndPasswordsGoToTheFirstChildOnly) {
  // The raw pointers are kept to read each child's log while the composite is alive.
  auto* first = new Recorder;
  auto* second = new Recorder;
  VEXCompositeDataStore composite(first, second, true);
  for (const Operation& o : everyOperation()) {
    const std::string op = o.op;
    // rfind with position 0 can match only at the start, so it tests for a prefix. Of the table
    // this picks the 6 inserts, 6 updates, 5 deletes and the 2 password operations, 19 rows; flush
    // is not among them.
    const bool write = op.rfind("insertItem", 0) == 0 || op.rfind("updateItem", 0) == 0 ||
                       op.rfind("deleteItem", 0) == 0 || op == "setPasswordEncryptor" || op == "changePassword";
    if (!write) continue;
    SCOPED_TRACE(op);
    first->calls.clear();
    second->calls.clear();
    // The answer is dropped: this test is about which child is reached, not about what comes back.
    o.call(composite);
    ASSERT_EQ(first->calls.size(), 1u);
    EXPECT_EQ(first->calls[0].op, op);
    EXPECT_TRUE(second->calls.empty());
  }
}

// Each recorder holds a different label, so the value looked up decides which child can answer.
TEST(CompositeStore, LookUpsAnswerFromTheFirstChildThatHoldsTheItem) {
  auto* first = new Recorder;
  auto* second = new Recorder;
  first->holds = "in-first";
  second->holds = "in-second";
  VEXCompositeDataStore composite(first, second, true);
  const VEXBuffer inSecond("in-second", 9);
  // The first child returns null because "in-second" is not "in-first", and the composite goes on
  // to the second, which makes the item. That leaves one call in each log.
  EXPECT_EQ(labelOf(composite.getItem(DS::CERT_INDEX_LABEL, inSecond)), "getItem(Cert)");
  EXPECT_EQ(first->calls.size(), 1u) << "the first child was asked first";
  EXPECT_EQ(second->calls.size(), 1u);
  // Neither child holds this label, so both refuse and the composite's answer is null.
  EXPECT_EQ(labelOf(composite.getItem(DS::KEY_INDEX_LABEL, VEXBuffer("nowhere", 7))), "null");
  // Recorder lists are not filtered by holds, so each child adds one item: 1 + 1 = 2.
  EXPECT_EQ(composite.getItems(DS::CERT_MINDEX_SUBJECT, kValue).size(), 2u) << "every child's list";
}

// A write needs a first child to go to, so without one it must fail with an error and not be
// dropped silently. Reads, and flush, have a natural empty result.
TEST(CompositeStore, WithoutChildrenWritesAreRefusedAndTheRestAnswersEmpty) {
  VEXCompositeDataStore empty;
  EXPECT_EQ(errorOf([&] { empty.insertItem(VEXCertItem()); }), VEXErr::INVALID_ARGUMENT);
  EXPECT_EQ(errorOf([&] { empty.deleteItem(VEXKeyItem()); }), VEXErr::INVALID_ARGUMENT);
  EXPECT_EQ(errorOf([&] { empty.changePassword(kPassword, kPassword); }), VEXErr::INVALID_ARGUMENT);
  EXPECT_EQ(empty.getChangeCount(), 0u);
  // Here 0 stands for no error: a flush with nothing to write to is expected to complete.
  EXPECT_EQ(errorOf([&] { empty.flush(); }), 0);
  EXPECT_TRUE(empty.getStoreName().empty());
  EXPECT_FALSE(empty.isFIPSMode());
  EXPECT_EQ(labelOf(empty.getItem(DS::CERT_INDEX_LABEL, kValue)), "null");
}

// The opposite of the forwarding wrapper: a factory adopted by a composite stays there, and the
// child's remains null.
TEST(CompositeStore, KeepsItsOwnFactoryApartFromItsChildren) {
  VEXDataStore::AlgorithmFactoryPtr factory = fakeFactory(0);
  auto* child = new Recorder;
  // A composite may have a single child; the second is null here.
  VEXCompositeDataStore composite(child, nullptr, true);
  composite.adoptAlgorithmFactory(factory);
  EXPECT_EQ(composite.getAlgorithmFactory(), factory);
  EXPECT_EQ(child->getAlgorithmFactory(), nullptr);
}

// ------------------------------------------------------------ PKCS#12 hook

TEST(P12Hook, StoresOpenedWithoutRegistrationOrInitAreTheLockedOnes) {
  TempDir dir;
  const std::string path = dir.file("hook.p12");
  const VEXPasswordEncryptor password(VEXBuffer("pw", 2));
  {
    // The store made here is destroyed at the end of this block, before the file is opened again,
    // so what is opened below is a new store and not the one just created.
    std::unique_ptr<VEXDataStore> made;
    ASSERT_EQ(KMCMS_CreateP12Store(password, VEXString(path), false, nullptr, made), 0);
  }
  std::unique_ptr<VEXDataStore> opened(VEXUtilityDataStore::openDataStore(password, VEXString(path), true, false));
  // Must be fatal, because the failure message of the next check calls a method on the opened
  // store.
  ASSERT_NE(opened, nullptr);
  // The cast gives null for a store of any other class, and the message then names the kind that
  // was opened instead.
  EXPECT_NE(dynamic_cast<VEXP12DataStore*>(opened.get()), nullptr) << opened->getInstanceName();

  VEXString bytes;
  // Opening from bytes enters through another function than opening by path, so its choice of
  // store class is checked separately.
  std::unique_ptr<VEXDataStore> inMemory(VEXUtility::openDataStoreString(password, bytes, false, false));
  ASSERT_NE(inMemory, nullptr);
  EXPECT_NE(dynamic_cast<VEXP12DataStore*>(inMemory.get()), nullptr) << inMemory->getInstanceName();
}

// A global because the opener is registered as a plain function address and has no object of its
// own to count in.
int g_openerCalls = 0;
// Returning null declines the store, so the search goes on and the test can expect it to end in an
// unknown file type.
VEXDataStore* countingOpener(const VEXPasswordEncryptor&, const VEXString&, bool, bool) {
  ++g_openerCalls;
  return nullptr;
}

TEST(StoreOpeners, AnOpenerRegisteredTwiceIsAskedOnce) {
  TempDir dir;
  const std::string path = dir.file("unknown.format");
  // The temporary stream is destroyed at the end of this statement, which writes the text out and
  // closes the file before it is opened below.
  std::ofstream(path) << "no store";
  VEXUtilityDataStore::addDataStoreOpener(&countingOpener);
  VEXUtilityDataStore::addDataStoreOpener(&countingOpener);
  // The open is expected to throw, so delete is not reached; it is there to free a store should
  // one be returned after all.
  EXPECT_EQ(errorOf([&] { delete VEXUtilityDataStore::openDataStore(kPassword, VEXString(path), true, false); }),
            VEXErr::DB_INVALID_FILE_TYPE);
  // If the second registration had added another entry, the declined open would have asked the
  // function again and the count would be 2.
  EXPECT_EQ(g_openerCalls, 1);
}

}  // namespace
