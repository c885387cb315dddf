// Single-owner holder for objects the library owns alone (the validation
// manager and the database manager of an open-database entry). The deleter
// is bound where the object is handed over, where its type is complete, so
// the holder can sit in classes that only see a forward declaration.
#pragma once
#include <utility>

template <class T>
class OwnedPtr {
 public:
  OwnedPtr() noexcept = default;
  template <class U>
  explicit OwnedPtr(U* object) noexcept : ptr_(object), destroy_(object ? &destroyAs<U> : nullptr) {}
  OwnedPtr(OwnedPtr&& o) noexcept : ptr_(o.ptr_), destroy_(o.destroy_) {
    o.ptr_ = nullptr;
    o.destroy_ = nullptr;
  }
  OwnedPtr& operator=(OwnedPtr&& o) noexcept {
    if (this != &o) {
      if (o.ptr_ == ptr_) {
        // Two holders of one object: keep ours, let the other go without deleting.
        o.ptr_ = nullptr;
        o.destroy_ = nullptr;
        return *this;
      }
      destroyHeld();
      ptr_ = std::exchange(o.ptr_, nullptr);
      destroy_ = std::exchange(o.destroy_, nullptr);
    }
    return *this;
  }
  OwnedPtr(const OwnedPtr&) = delete;
  OwnedPtr& operator=(const OwnedPtr&) = delete;
  ~OwnedPtr() { destroyHeld(); }

  // Takes object; the one held before is destroyed, unless it is the same.
  template <class U>
  void reset(U* object) noexcept {
    if (static_cast<T*>(object) == ptr_) return;
    T* old = ptr_;
    void (*oldDestroy)(T*) = destroy_;
    ptr_ = object;
    destroy_ = object ? &destroyAs<U> : nullptr;
    if (old != nullptr) oldDestroy(old);
  }
  void reset() noexcept {
    T* old = std::exchange(ptr_, nullptr);
    void (*oldDestroy)(T*) = std::exchange(destroy_, nullptr);
    if (old != nullptr) oldDestroy(old);
  }
  // Gives the object up without destroying it.
  T* release() noexcept {
    destroy_ = nullptr;
    return std::exchange(ptr_, nullptr);
  }

  T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  T& operator*() const noexcept { return *ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

 private:
  template <class U>
  static void destroyAs(T* p) {
    delete static_cast<U*>(p);
  }
  void destroyHeld() noexcept {
    if (ptr_ != nullptr) destroy_(ptr_);
    ptr_ = nullptr;
    destroy_ = nullptr;
  }

  T* ptr_ = nullptr;
  void (*destroy_)(T*) = nullptr;
};
