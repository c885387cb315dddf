// The frame's process-wide objects, built together in one fixed order the
// first time any of them is needed (at the latest when the library is
// loaded): the registry, the numbered mutex table with its counter, the table
// lock and the globals object. At unload they are taken down in the reverse
// order; the registry last, which ends every database still open.
#pragma once
#include <array>
#include <atomic>

#include "vexkmdb.h"
#include "vexmutex.h"
#include "vexsharedptr.h"

namespace vexkm {
inline constexpr int kMutexSlots = 10;

struct MutexSlot {
  // The slot's mutex; empty until the number is created.
  VEXSharedPtr<VEXMutex> mutex;
  // The mutex while a request holds it locked, so that the one unlocked is
  // the one locked and it lives until then, even when the table is emptied.
  VEXSharedPtr<VEXMutex> held;
};

// Writes its trace records when the globals are taken down.
class GlobalsObject {
 public:
  void teardown();
};

struct FrameGlobals {
  FrameGlobals();
  VEXSharedPtr<DB_List> registry;
  std::array<MutexSlot, kMutexSlots> mutexSlots;
  std::atomic<int> mutexCounter{0};
  VEXMutex mutexTableLock;
  GlobalsObject object;
};

FrameGlobals& frameGlobals();
}  // namespace vexkm
