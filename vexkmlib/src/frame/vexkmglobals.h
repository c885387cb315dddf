// The frame's process-wide objects, built together in one fixed order the
// first time any of them is needed (at the latest when the library is
// loaded): the registry, the numbered mutex table with its counter, the table
// lock and the globals object. At unload they are taken down in the reverse
// order; the registry last, which ends every database still open.
#pragma once
#include <array>
#include <atomic>

#include "vexkmdb.h"
#include "vexkmmutex.h"
#include "vexmutex.h"
#include "vexsharedptr.h"

namespace vexkm {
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
