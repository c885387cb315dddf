/*
 * Presents several child stores as one. Walks are built by makeIterator and advanced by
 * nextOfChildren, single look-ups go through firstAnswer and list look-ups through allAnswers; the
 * typed methods just choose the child method to call. State questions and flush go to the first
 * child, which target() also hands to the base class. Children are raw pointers, deleted here when
 * owns_ is set, and an open walk holds pointers to them as well.
 */
#include "vexcompositedatastore.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "vexerrors.h"
#include "vexexception.h"

namespace {
constexpr const char* kSrc = "vex8cms/src/vexcompositedatastore";
}

// A walk over the children: one iterator per child that has one, used in
// child order.
class VEXCompositeDataStore::ChildIterator : public VEXDataStore::Iterator {
 public:
  explicit ChildIterator(const VEXCompositeDataStore* owner) : owner_(owner) {}
  bool isKindOf(const char* name) const override {
    return (name != nullptr && std::strcmp(name, "VEXCompositeDataStore::ChildIterator") == 0) ||
           Iterator::isKindOf(name);
  }
  const char* getInstanceName() const override { return "VEXCompositeDataStore::ChildIterator"; }

  // Compared in iteratorOf, so that a walk is used only with the composite that made it.
  const VEXCompositeDataStore* owner_;
  // Each iterator is paired with the child that made it, since it must be handed back to that same
  // store. The child is not owned here: it has to stay alive until the walk ends, even after
  // remove_dont_delete. A child added later is not visited.
  std::vector<std::pair<const VEXDataStore*, std::unique_ptr<Iterator>>> parts_;
  size_t current_ = 0;
};

VEXCompositeDataStore::VEXCompositeDataStore(bool ownsChildren) : owns_(ownsChildren) {}

VEXCompositeDataStore::VEXCompositeDataStore(VEXDataStore* first, VEXDataStore* second,
                                             bool ownsChildren)
    : owns_(ownsChildren) {
  children_.reserve(2);  // the only step that can throw; nothing is owned yet
  if (first != nullptr) children_.push_back(first);
  if (second != nullptr) children_.push_back(second);
}

VEXCompositeDataStore::~VEXCompositeDataStore() {
  if (owns_)
    for (VEXDataStore* child : children_) delete child;
}

VEXDataStore* VEXCompositeDataStore::clone() const {
  auto copy = std::make_unique<VEXCompositeDataStore>(true);
  copy->children_.reserve(children_.size());
  for (const VEXDataStore* child : children_) {
    // copy owns its children, so a throw from a later clone() deletes those already listed.
    std::unique_ptr<VEXDataStore> c(child->clone());
    if (c) copy->children_.push_back(c.release());
  }
  return copy.release();
}

bool VEXCompositeDataStore::isReadOnly() const {
  return children_.empty() || children_.front()->isReadOnly();
}

bool VEXCompositeDataStore::isKindOf(const char* name) const {
  return (name != nullptr && std::strcmp(name, "VEXCompositeDataStore") == 0) ||
         VEXDataStore::isKindOf(name);
}

void VEXCompositeDataStore::add_child(VEXDataStore* child) {
  if (child == nullptr) return;
  try {
    children_.push_back(child);
  } catch (...) {
    // The caller has already given the child away, so an owning composite deletes it before
    // passing the failure on; a non-owning one leaves it to the caller.
    if (owns_) delete child;
    throw;
  }
}

VEXDataStore* VEXCompositeDataStore::get_child(size_t index) const {
  return index < children_.size() ? children_[index] : nullptr;
}

bool VEXCompositeDataStore::remove_dont_delete(VEXDataStore* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end() || child == nullptr) return false;
  // Later children move up: after removing A from A, B, C, the writes go to B.
  children_.erase(it);
  return true;
}

bool VEXCompositeDataStore::isFIPSMode() const {
  return !children_.empty() && children_.front()->isFIPSMode();
}

// A reference cannot be null, so an empty composite throws here, while isReadOnly, getChangeCount
// and getStoreName still answer for one.
VEXDataStore& VEXCompositeDataStore::target() const {
  if (children_.empty())
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "composite store without a child");
  return *children_.front();
}

template <class Make>
VEXDataStore::Iterator* VEXCompositeDataStore::makeIterator(Make make, bool skipWithoutCrls) const {
  // Owned here until the end, so a throw from one child frees the iterators already made.
  auto it = std::make_unique<ChildIterator>(this);
  it->parts_.reserve(children_.size());
  bool refused = false;
  for (const VEXDataStore* child : children_) {
    std::unique_ptr<Iterator> part;
    try {
      part.reset(make(*child));
    } catch (VEXException& e) {
      // Only CRL walks pass skipWithoutCrls as true, and only the missing-table error is skipped;
      // other errors end the call.
      if (!skipWithoutCrls || e.getError() != VEXErr::DB_TABLE_NOT_FOUND) throw;
      refused = true;
      continue;
    }
    if (part) it->parts_.emplace_back(child, std::move(part));
  }
  // A refusal matters only when no part is left. If one of three children refuses and the others
  // give iterators, the walk has two parts; if all three refuse, the error is raised. A composite
  // without children has refused still false and gives an empty walk.
  if (refused && it->parts_.empty())
    throw VEXException(kSrc, __LINE__, VEXErr::DB_TABLE_NOT_FOUND, "no child store holds CRLs");
  return it.release();
}

VEXCompositeDataStore::ChildIterator& VEXCompositeDataStore::iteratorOf(Iterator& it) const {
  // The cast refuses iterators of other store classes, the owner test those of another composite,
  // a clone included, whose parts_ would lead into the wrong children.
  auto* c = dynamic_cast<ChildIterator*>(&it);
  if (c == nullptr || c->owner_ != this)
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "iterator of another store");
  return *c;
}

VEXDataStore::Iterator* VEXCompositeDataStore::createCrlIterator() const {
  return makeIterator([](const VEXDataStore& c) { return c.createCrlIterator(); }, true);
}
VEXDataStore::Iterator* VEXCompositeDataStore::createCertIterator() const {
  return makeIterator([](const VEXDataStore& c) { return c.createCertIterator(); }, false);
}
VEXDataStore::Iterator* VEXCompositeDataStore::createKeyCertIterator() const {
  return makeIterator([](const VEXDataStore& c) { return c.createKeyCertIterator(); }, false);
}
VEXDataStore::Iterator* VEXCompositeDataStore::createKeyCertReqIterator() const {
  return makeIterator([](const VEXDataStore& c) { return c.createKeyCertReqIterator(); }, false);
}
VEXDataStore::Iterator* VEXCompositeDataStore::createKeyIterator() const {
  return makeIterator([](const VEXDataStore& c) { return c.createKeyIterator(); }, false);
}

// A walk goes through the children's walks in turn: the next item of the
// current child, else of the children after it.
template <class Item>
Item* VEXCompositeDataStore::nextOfChildren(Iterator& it, Item* (VEXDataStore::*next)(Iterator&) const) const {
  ChildIterator& c = iteratorOf(it);
  // current_ stays put when an item is returned, so the next call asks the same child again. With
  // two items in part 0 and one in part 1, calls one and two are served by part 0, call three gets
  // null there, moves on and returns the item of part 1, and call four returns null with current_
  // at 2.
  for (; c.current_ < c.parts_.size(); ++c.current_) {
    auto& part = c.parts_[c.current_];
    // next points to a virtual method, so the child's own override runs.
    if (Item* item = (part.first->*next)(*part.second)) return item;
  }
  return nullptr;
}

VEXCrlItem* VEXCompositeDataStore::getNextCrlItem(Iterator& it) const {
  return nextOfChildren(it, &VEXDataStore::getNextCrlItem);
}
VEXCertItem* VEXCompositeDataStore::getNextCertItem(Iterator& it) const {
  return nextOfChildren(it, &VEXDataStore::getNextCertItem);
}
VEXKeyCertItem* VEXCompositeDataStore::getNextKeyCertItem(Iterator& it) const {
  return nextOfChildren(it, &VEXDataStore::getNextKeyCertItem);
}
VEXKeyCertReqItem* VEXCompositeDataStore::getNextKeyCertReqItem(Iterator& it) const {
  return nextOfChildren(it, &VEXDataStore::getNextKeyCertReqItem);
}
VEXKeyItem* VEXCompositeDataStore::getNextKeyItem(Iterator& it) const {
  return nextOfChildren(it, &VEXDataStore::getNextKeyItem);
}

// A single answer comes from the first child that has one.
template <class Ask>
auto VEXCompositeDataStore::firstAnswer(Ask ask) const -> decltype(ask(std::declval<const VEXDataStore&>())) {
  // When two children hold a matching item, the earlier one wins and the later is not asked. An
  // exception from a child ends the look-up instead of moving on to the next.
  for (const VEXDataStore* child : children_)
    if (auto* item = ask(*child)) return item;
  return nullptr;
}

// The type of the index selects the getItem overload in the child, and with it the item type that
// firstAnswer returns.
VEXCrlItem* VEXCompositeDataStore::getItem(CrlUniqueIndex i, const VEXBuffer& v) const {
  return firstAnswer([&](const VEXDataStore& c) { return c.getItem(i, v); });
}
VEXCertItem* VEXCompositeDataStore::getItem(CertUniqueIndex i, const VEXBuffer& v) const {
  return firstAnswer([&](const VEXDataStore& c) { return c.getItem(i, v); });
}
VEXKeyCertItem* VEXCompositeDataStore::getItem(KeyCertUniqueIndex i, const VEXBuffer& v) const {
  return firstAnswer([&](const VEXDataStore& c) { return c.getItem(i, v); });
}
VEXKeyCertReqItem* VEXCompositeDataStore::getItem(KeyCertReqUniqueIndex i, const VEXBuffer& v) const {
  return firstAnswer([&](const VEXDataStore& c) { return c.getItem(i, v); });
}
VEXKeyItem* VEXCompositeDataStore::getItem(KeyUniqueIndex i, const VEXBuffer& v) const {
  return firstAnswer([&](const VEXDataStore& c) { return c.getItem(i, v); });
}
VEXCrlItem* VEXCompositeDataStore::getFirstItem(CrlMultipleIndex i, const VEXBuffer& v) const {
  return firstAnswer([&](const VEXDataStore& c) { return c.getFirstItem(i, v); });
}
VEXCertItem* VEXCompositeDataStore::getFirstItem(CertMultipleIndex i, const VEXBuffer& v) const {
  return firstAnswer([&](const VEXDataStore& c) { return c.getFirstItem(i, v); });
}
VEXKeyCertItem* VEXCompositeDataStore::getFirstItem(KeyCertMultipleIndex i, const VEXBuffer& v) const {
  return firstAnswer([&](const VEXDataStore& c) { return c.getFirstItem(i, v); });
}
VEXKeyCertReqItem* VEXCompositeDataStore::getFirstItem(KeyCertReqMultipleIndex i, const VEXBuffer& v) const {
  return firstAnswer([&](const VEXDataStore& c) { return c.getFirstItem(i, v); });
}
VEXKeyItem* VEXCompositeDataStore::getFirstItem(KeyMultipleIndex i, const VEXBuffer& v) const {
  return firstAnswer([&](const VEXDataStore& c) { return c.getFirstItem(i, v); });
}

// A list answer is every child's list, in child order.
template <class Item, class Ask>
VEXDataStore::ItemList<Item> VEXCompositeDataStore::allAnswers(Ask ask) const {
  // Duplicates are kept: child lists of 2 and 3 items give 5, even if both hold the same item. The
  // items are moved out because part ends with its loop pass.
  ItemList<Item> all;
  for (const VEXDataStore* child : children_) {
    ItemList<Item> part = ask(*child);
    for (auto& item : part) all.push_back(std::move(item));
  }
  return all;
}

VEXDataStore::ItemList<VEXCrlItem> VEXCompositeDataStore::getItems(CrlMultipleIndex i, const VEXBuffer& v) const {
  // Item cannot be deduced from the lambda, so it is named in the call.
  return allAnswers<VEXCrlItem>([&](const VEXDataStore& c) { return c.getItems(i, v); });
}
VEXDataStore::ItemList<VEXCertItem> VEXCompositeDataStore::getItems(CertMultipleIndex i, const VEXBuffer& v) const {
  return allAnswers<VEXCertItem>([&](const VEXDataStore& c) { return c.getItems(i, v); });
}
VEXDataStore::ItemList<VEXKeyCertItem> VEXCompositeDataStore::getItems(KeyCertMultipleIndex i,
                                                                       const VEXBuffer& v) const {
  return allAnswers<VEXKeyCertItem>([&](const VEXDataStore& c) { return c.getItems(i, v); });
}
VEXDataStore::ItemList<VEXKeyCertReqItem> VEXCompositeDataStore::getItems(KeyCertReqMultipleIndex i,
                                                                          const VEXBuffer& v) const {
  return allAnswers<VEXKeyCertReqItem>([&](const VEXDataStore& c) { return c.getItems(i, v); });
}
VEXDataStore::ItemList<VEXKeyItem> VEXCompositeDataStore::getItems(KeyMultipleIndex i, const VEXBuffer& v) const {
  return allAnswers<VEXKeyItem>([&](const VEXDataStore& c) { return c.getItems(i, v); });
}

unsigned long VEXCompositeDataStore::getChangeCount() const {
  // Changes made directly in later children do not show in this count.
  return children_.empty() ? 0 : children_.front()->getChangeCount();
}
void VEXCompositeDataStore::flush() {
  if (!children_.empty()) children_.front()->flush();
}
VEXString VEXCompositeDataStore::getStoreName() const {
  return children_.empty() ? VEXString() : children_.front()->getStoreName();
}
