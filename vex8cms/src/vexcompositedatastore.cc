/*
 * Holds an ordered list of child stores and presents it as one store whose first child decides
 * whether it can be written. The owns_ flag is set at construction and read again where a child
 * may have to be deleted: in the destructor and when add_child cannot store a child.
 */
#include "vexcompositedatastore.h"

#include <algorithm>
#include <cstring>
#include <memory>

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
    // The clone sits in a unique_ptr until it is listed. Room for all children was reserved above,
    // so push_back cannot throw after release(); if a later clone() throws, copy deletes the ones
    // it already has.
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
