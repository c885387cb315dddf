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

  const VEXCompositeDataStore* owner_;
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
  children_.erase(it);
  return true;
}

bool VEXCompositeDataStore::isFIPSMode() const {
  return !children_.empty() && children_.front()->isFIPSMode();
}

VEXDataStore& VEXCompositeDataStore::writer() const {
  if (children_.empty())
    throw VEXException(kSrc, __LINE__, VEXErr::INVALID_ARGUMENT, "composite store without a child");
  return *children_.front();
}

template <class Make>
VEXDataStore::Iterator* VEXCompositeDataStore::makeIterator(Make make, bool skipWithoutCrls) const {
  auto it = std::make_unique<ChildIterator>(this);
  it->parts_.reserve(children_.size());
  bool refused = false;
  for (const VEXDataStore* child : children_) {
    std::unique_ptr<Iterator> part;
    try {
      part.reset(make(*child));
    } catch (VEXException& e) {
      if (!skipWithoutCrls || e.getError() != VEXErr::DB_TABLE_NOT_FOUND) throw;
      refused = true;
      continue;
    }
    if (part) it->parts_.emplace_back(child, std::move(part));
  }
  if (refused && it->parts_.empty())
    throw VEXException(kSrc, __LINE__, VEXErr::DB_TABLE_NOT_FOUND, "no child store holds CRLs");
  return it.release();
}

VEXCompositeDataStore::ChildIterator& VEXCompositeDataStore::iteratorOf(Iterator& it) const {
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

#define VEX_COMPOSITE_NEXT(Item, Method)                                      \
  Item* VEXCompositeDataStore::Method(Iterator& it) const {                  \
    ChildIterator& c = iteratorOf(it);                                       \
    for (; c.current_ < c.parts_.size(); ++c.current_) {                     \
      auto& part = c.parts_[c.current_];                                     \
      if (Item* item = part.first->Method(*part.second)) return item;        \
    }                                                                        \
    return nullptr;                                                          \
  }
VEX_COMPOSITE_NEXT(VEXCrlItem, getNextCrlItem)
VEX_COMPOSITE_NEXT(VEXCertItem, getNextCertItem)
VEX_COMPOSITE_NEXT(VEXKeyCertItem, getNextKeyCertItem)
VEX_COMPOSITE_NEXT(VEXKeyCertReqItem, getNextKeyCertReqItem)
VEX_COMPOSITE_NEXT(VEXKeyItem, getNextKeyItem)
#undef VEX_COMPOSITE_NEXT

#define VEX_COMPOSITE_FIRST(Item, Method, Index)                                       \
  Item* VEXCompositeDataStore::Method(Index index, const VEXBuffer& value) const {    \
    for (const VEXDataStore* child : children_)                                       \
      if (Item* item = child->Method(index, value)) return item;                      \
    return nullptr;                                                                   \
  }
VEX_COMPOSITE_FIRST(VEXCrlItem, getItem, CrlUniqueIndex)
VEX_COMPOSITE_FIRST(VEXCertItem, getItem, CertUniqueIndex)
VEX_COMPOSITE_FIRST(VEXKeyCertItem, getItem, KeyCertUniqueIndex)
VEX_COMPOSITE_FIRST(VEXKeyCertReqItem, getItem, KeyCertReqUniqueIndex)
VEX_COMPOSITE_FIRST(VEXKeyItem, getItem, KeyUniqueIndex)
VEX_COMPOSITE_FIRST(VEXCrlItem, getFirstItem, CrlMultipleIndex)
VEX_COMPOSITE_FIRST(VEXCertItem, getFirstItem, CertMultipleIndex)
VEX_COMPOSITE_FIRST(VEXKeyCertItem, getFirstItem, KeyCertMultipleIndex)
VEX_COMPOSITE_FIRST(VEXKeyCertReqItem, getFirstItem, KeyCertReqMultipleIndex)
VEX_COMPOSITE_FIRST(VEXKeyItem, getFirstItem, KeyMultipleIndex)
#undef VEX_COMPOSITE_FIRST

#define VEX_COMPOSITE_ALL(Item, Index)                                                          \
  VEXDataStore::ItemList<Item> VEXCompositeDataStore::getItems(Index index,                     \
                                                               const VEXBuffer& value) const {  \
    ItemList<Item> all;                                                                         \
    for (const VEXDataStore* child : children_) {                                               \
      ItemList<Item> part = child->getItems(index, value);                                      \
      for (auto& item : part) all.push_back(std::move(item));                                   \
    }                                                                                           \
    return all;                                                                                 \
  }
VEX_COMPOSITE_ALL(VEXCrlItem, CrlMultipleIndex)
VEX_COMPOSITE_ALL(VEXCertItem, CertMultipleIndex)
VEX_COMPOSITE_ALL(VEXKeyCertItem, KeyCertMultipleIndex)
VEX_COMPOSITE_ALL(VEXKeyCertReqItem, KeyCertReqMultipleIndex)
VEX_COMPOSITE_ALL(VEXKeyItem, KeyMultipleIndex)
#undef VEX_COMPOSITE_ALL

#define VEX_COMPOSITE_WRITE(Method, Item) \
  bool VEXCompositeDataStore::Method(const Item& item) { return writer().Method(item); }
VEX_COMPOSITE_WRITE(insertItem, VEXEncKeyCertItem)
VEX_COMPOSITE_WRITE(insertItem, VEXCrlItem)
VEX_COMPOSITE_WRITE(insertItem, VEXCertItem)
VEX_COMPOSITE_WRITE(insertItem, VEXKeyCertItem)
VEX_COMPOSITE_WRITE(insertItem, VEXKeyCertReqItem)
VEX_COMPOSITE_WRITE(insertItem, VEXKeyItem)
VEX_COMPOSITE_WRITE(updateItem, VEXCrlItem)
VEX_COMPOSITE_WRITE(updateItem, VEXCertItem)
VEX_COMPOSITE_WRITE(updateItem, VEXKeyCertItem)
VEX_COMPOSITE_WRITE(updateItem, VEXKeyCertReqItem)
VEX_COMPOSITE_WRITE(updateItem, VEXKeyItem)
VEX_COMPOSITE_WRITE(updateItem, VEXEncKeyCertItem)
VEX_COMPOSITE_WRITE(deleteItem, VEXCrlItem)
VEX_COMPOSITE_WRITE(deleteItem, VEXCertItem)
VEX_COMPOSITE_WRITE(deleteItem, VEXKeyCertItem)
VEX_COMPOSITE_WRITE(deleteItem, VEXKeyCertReqItem)
VEX_COMPOSITE_WRITE(deleteItem, VEXKeyItem)
#undef VEX_COMPOSITE_WRITE

unsigned long VEXCompositeDataStore::getChangeCount() const {
  return children_.empty() ? 0 : children_.front()->getChangeCount();
}
void VEXCompositeDataStore::setPasswordEncryptor(const VEXPasswordEncryptor& password) {
  writer().setPasswordEncryptor(password);
}
void VEXCompositeDataStore::flush() {
  if (!children_.empty()) children_.front()->flush();
}
void VEXCompositeDataStore::changePassword(const VEXPasswordEncryptor& oldPassword,
                                           const VEXPasswordEncryptor& newPassword) {
  writer().changePassword(oldPassword, newPassword);
}
VEXString VEXCompositeDataStore::getStoreName() const {
  return children_.empty() ? VEXString() : children_.front()->getStoreName();
}
