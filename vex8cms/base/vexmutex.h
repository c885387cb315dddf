// Mutexes of the companion library: a plain, non-recursive lock with virtual
// lock and unlock, and the scoped unlock that releases it on every way out.
#pragma once
#include <mutex>

class VEXMutex {
 public:
  VEXMutex() = default;
  virtual ~VEXMutex() = default;
  VEXMutex(const VEXMutex&) = delete;
  VEXMutex& operator=(const VEXMutex&) = delete;

  virtual void lock() { m_.lock(); }
  virtual void unlock() { m_.unlock(); }
  virtual bool tryLock() { return m_.try_lock(); }

 private:
  std::mutex m_;
};

// Holds a mutex locked for the life of the scope.
class VEXMutexLock {
 public:
  explicit VEXMutexLock(VEXMutex& m) : m_(&m) { m_->lock(); }
  ~VEXMutexLock() { m_->unlock(); }
  VEXMutexLock(const VEXMutexLock&) = delete;
  VEXMutexLock& operator=(const VEXMutexLock&) = delete;

 private:
  VEXMutex* m_;
};

// Releases a mutex that the caller has already locked when the scope ends.
class VEXScopedUnlock {
 public:
  explicit VEXScopedUnlock(VEXMutex* locked) : m_(locked) {}
  ~VEXScopedUnlock() {
    if (m_ != nullptr) m_->unlock();
  }
  VEXScopedUnlock(const VEXScopedUnlock&) = delete;
  VEXScopedUnlock& operator=(const VEXScopedUnlock&) = delete;

 private:
  VEXMutex* m_;
};
