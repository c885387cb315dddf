// An ordered sequence without duplicates: an element is appended only when it
// is not already present, so earlier elements keep precedence. Pointers are
// compared by identity; the set never owns what it holds.
#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

template <class T>
class VEXPrioritySet {
 public:
  // True when the element was appended, false when it was already present.
  bool add(const T& v) {
    if (contains(v)) return false;
    items_.push_back(v);
    return true;
  }
  bool contains(const T& v) const { return std::find(items_.begin(), items_.end(), v) != items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  const T& operator[](size_t i) const { return items_[i]; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<T> items_;
};
