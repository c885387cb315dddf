// Counted shared pointer of the companion library. The count lives in a small
// polymorphic count object shared by every copy; counts change only through
// the atomic add, whose previous value every operation checks.
#pragma once
#include <utility>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexmemory.h"

class VEXRefCount {
 public:
  VEXRefCount() = default;
  virtual ~VEXRefCount() = default;
  int count = 1;
};

namespace vexsharedptr_detail {
inline constexpr const char* kSource = "vex_cms/vexcms/inc/vexsharedptr";
[[noreturn]] inline void raise(int line, const char* text) {
  throw VEXException(kSource, line, VEXErr::SHARED_POINTER, text);
}
}  // namespace vexsharedptr_detail

template <class T>
class VEXSharedPtr {
 public:
  VEXSharedPtr() : count_(new VEXRefCount), ptr_(nullptr) {}

  explicit VEXSharedPtr(T* object) : count_(nullptr), ptr_(nullptr) {
    if (object == nullptr)
      vexsharedptr_detail::raise(273, "Attempting to use invalid object pointer");
    try {
      count_ = new VEXRefCount;
    } catch (...) {
      // The pointer was handed over to be owned; without a count it would leak.
      delete object;
      throw;
    }
    ptr_ = object;
  }

  VEXSharedPtr(const VEXSharedPtr& o) : count_(o.count_), ptr_(o.ptr_) {
    if (vex_atomic_swap_deprecated(&count_->count, 1) < 1)
      vexsharedptr_detail::raise(128,
                                 "Attempting to copy reference counted pointer with value of zero");
  }

  // Converting copy from a pointer to a derived type.
  template <class U>
  VEXSharedPtr(const VEXSharedPtr<U>& o) : count_(o.count_), ptr_(o.ptr_) {  // NOLINT
    if (vex_atomic_swap_deprecated(&count_->count, 1) < 1)
      vexsharedptr_detail::raise(128,
                                 "Attempting to copy reference counted pointer with value of zero");
  }

  VEXSharedPtr& operator=(const VEXSharedPtr& o) {
    if (vex_atomic_swap_deprecated(&o.count_->count, 1) < 1)
      vexsharedptr_detail::raise(
          148, "Attempting to assign reference counted pointer with value of zero");
    if (this == &o || (ptr_ != nullptr && ptr_ == o.ptr_) || count_ == o.count_) {
      vex_atomic_swap_deprecated(&o.count_->count, -1);
      return *this;
    }
    release();
    count_ = o.count_;
    ptr_ = o.ptr_;
    return *this;
  }

  ~VEXSharedPtr() { release(); }

  // Resetting to the object already held changes nothing: a second count
  // over the same object would destroy it while this pointer still uses it.
  void reset(T* object) {
    if (object != nullptr && object == ptr_) return;
    VEXSharedPtr tmp(object);
    *this = tmp;
  }
  // Back to an empty pointer.
  void reset() {
    VEXSharedPtr tmp;
    *this = tmp;
  }

  T* operator->() const { return checked(); }
  T& operator*() const { return *checked(); }
  // The pointee, null when empty; never raises.
  T* get() const { return ptr_; }
  bool isNull() const { return ptr_ == nullptr; }
  explicit operator bool() const { return ptr_ != nullptr; }
  int useCount() const { return __atomic_load_n(&count_->count, __ATOMIC_ACQUIRE); }

  // For tests of the failure paths only: the raw count word.
  int* countWordForTesting() const { return &count_->count; }

 private:
  template <class U>
  friend class VEXSharedPtr;

  T* checked() const {
    if (ptr_ == nullptr) vexsharedptr_detail::raise(273, "Attempting to use invalid object pointer");
    return ptr_;
  }

  void release() {
    if (count_ == nullptr) return;
    if (vex_atomic_swap_deprecated(&count_->count, -1) <= 1) {
      delete ptr_;
      delete count_;
    }
    count_ = nullptr;
    ptr_ = nullptr;
  }

  VEXRefCount* count_;
  T* ptr_;
};

template <class T, class U>
bool operator==(const VEXSharedPtr<T>& a, const VEXSharedPtr<U>& b) {
  return a.get() == b.get();
}
