// A store made of several child stores, searched in order. The first child is
// the one written to; a secondary key database is attached to a primary one
// by putting a copy of its store behind the primary's.
#pragma once
#include <cstddef>
#include <vector>

#include "vexdatastore.h"

class VEXCompositeDataStore : public VEXDataStore {
 public:
  // ownsChildren: the composite deletes its children when it ends.
  explicit VEXCompositeDataStore(bool ownsChildren = true);
  // Two children in this order. Null children are not added. If the
  // constructor throws, the caller still owns both.
  VEXCompositeDataStore(VEXDataStore* first, VEXDataStore* second, bool ownsChildren);
  ~VEXCompositeDataStore() override;
  // Children are owned: a copy is made only by clone().
  VEXCompositeDataStore(const VEXCompositeDataStore&) = delete;
  VEXCompositeDataStore& operator=(const VEXCompositeDataStore&) = delete;

  // A deep copy: every child cloned, the copy owning them.
  VEXDataStore* clone() const override;
  // Writes go to the first child, so the composite is read-only exactly when
  // that child is (or when it has no child at all).
  bool isReadOnly() const override;
  bool isKindOf(const char* name) const override;
  const char* getInstanceName() const override { return "VEXCompositeDataStore"; }

  // Appends a child (null is ignored). On an allocation failure the child is
  // deleted when the composite owns its children, so nothing leaks.
  void add_child(VEXDataStore* child);
  // Room for n children, so that appending up to n never allocates.
  void reserve(size_t n) { children_.reserve(n); }
  size_t child_count() const { return children_.size(); }
  // The child at index, or null when index is out of range.
  VEXDataStore* get_child(size_t index) const;
  // Takes child out of the list without deleting it; the caller owns it
  // afterwards. False when it is not a child.
  bool remove_dont_delete(VEXDataStore* child);
  bool ownsChildren() const { return owns_; }

 private:
  std::vector<VEXDataStore*> children_;
  bool owns_;
};
