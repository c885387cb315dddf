// The numbered mutex table. Slots are filled and emptied under the table
// lock; a request or release takes its copy of the slot's pointer under that
// lock too, then locks or unlocks outside it.
#include "vexkmmutex.h"

#include <atomic>

#include "vexkm.h"
#include "vexkmglobals.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmmutex";

bool validNumber(int n) { return n >= 1 && n <= vexkm::kMutexSlots; }
}  // namespace

extern "C" {

VEXKM_EXPORT int VEXKM_InitMutexTable(void) {
  VEXKM_TRACE_FUNCTION("VEXKM_InitMutexTable(void)");
  (void)vexkm::frameGlobals();  // the table is built with the other globals
  return VEXKM_OK;
}

VEXKM_EXPORT int VEXKM_CreateMutex(int mutexNum) {
  VEXKM_TRACE_FUNCTION("VEXKM_CreateMutex(int mutexNum)");
  if (!validNumber(mutexNum)) return VEXKM_ERR_CREATE_MUTEX;
  vexkm::FrameGlobals& g = vexkm::frameGlobals();
  try {
    VEXSharedPtr<VEXMutex> fresh(new VEXMutex);
    VEXMutexLock lock(g.mutexTableLock);
    g.mutexSlots[mutexNum - 1].mutex = fresh;
  } catch (...) {
    return VEXKM_ERR_CREATE_MUTEX;
  }
  return VEXKM_OK;
}

VEXKM_EXPORT int VEXKM_CreateMutexSem(void) {
  VEXKM_TRACE_FUNCTION("VEXKM_CreateMutexSem(void)");
  std::atomic<int>& counter = vexkm::frameGlobals().mutexCounter;
  // The counter stops one past the table, so it never wraps round to
  // numbers already given out.
  int n = counter.load(std::memory_order_relaxed);
  do {
    if (n > vexkm::kMutexSlots) return 0;
  } while (!counter.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
  ++n;
  if (VEXKM_CreateMutex(n) != VEXKM_OK) return 0;
  return n;
}

VEXKM_EXPORT void VEXKM_RequestMutex(int mutexNum) {
  VEXKM_TRACE_FUNCTION("VEXKM_RequestMutex(int mutexNum)");
  if (!validNumber(mutexNum)) return;
  vexkm::FrameGlobals& g = vexkm::frameGlobals();
  vexkm::MutexSlot& slot = g.mutexSlots[mutexNum - 1];
  try {
    VEXSharedPtr<VEXMutex> m = [&] {
      VEXMutexLock lock(g.mutexTableLock);
      return slot.mutex;
    }();
    if (m.get() == nullptr) return;
    m->lock();
    VEXMutexLock lock(g.mutexTableLock);
    slot.held = m;  // copies only: cannot fail once m exists
  } catch (...) {
    // Only the empty pointer's count can fail to allocate, before any lock.
  }
}

VEXKM_EXPORT void VEXKM_ReleaseMutex(int mutexNum) {
  VEXKM_TRACE_FUNCTION("VEXKM_ReleaseMutex(int mutexNum)");
  if (!validNumber(mutexNum)) return;
  vexkm::FrameGlobals& g = vexkm::frameGlobals();
  vexkm::MutexSlot& slot = g.mutexSlots[mutexNum - 1];
  try {
    VEXSharedPtr<VEXMutex> m;
    VEXSharedPtr<VEXMutex> none;
    {
      VEXMutexLock lock(g.mutexTableLock);
      m = slot.held;
      slot.held = none;
    }
    // Nothing is held: unlocking a free mutex would be undefined.
    if (m.get() == nullptr) return;
    m->unlock();
  } catch (...) {
    // Only the empty pointers' counts can fail to allocate, before any change.
  }
}

VEXKM_EXPORT void VEXKM_FreeMutexTable(void) {
  VEXKM_TRACE_FUNCTION("VEXKM_FreeMutexTable()");
  vexkm::FrameGlobals& g = vexkm::frameGlobals();
  try {
    VEXSharedPtr<VEXMutex> none;
    VEXMutexLock lock(g.mutexTableLock);
    // A mutex a request still holds lives on in its slot's held pointer
    // until it is released.
    for (vexkm::MutexSlot& slot : g.mutexSlots) slot.mutex = none;
  } catch (...) {
    // Only the empty pointer's count can fail to allocate, before any change.
  }
}

}  // extern "C"
