// The numbered mutex table: ten process-wide locks named by the numbers 1 to
// 10, handed out in order of first use and never reused. The table itself is
// one of the frame's globals (vexkmglobals.h); the exported functions are
// declared in vexkm.h.
#pragma once
#include "vexmutex.h"
#include "vexsharedptr.h"

namespace vexkm {
inline constexpr int kMutexSlots = 10;

struct MutexSlot {
  // The slot's mutex; empty until the number is created.
  VEXSharedPtr<VEXMutex> mutex;
  // The mutex while a request holds it locked, so that the one unlocked is
  // the one locked and it lives until then, even when the table is emptied
  // or the number created anew in between.
  VEXSharedPtr<VEXMutex> held;
};
}  // namespace vexkm
