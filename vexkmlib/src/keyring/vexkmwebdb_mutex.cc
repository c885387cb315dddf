// The key-ring numbers of the numbered mutex table. The first key-ring file
// access takes one number for the writers; the first running digest takes a
// second that nothing locks (it only counts against the table's ten).
#include <mutex>

#include "vexkm.h"
#include "vexkmglobals.h"
#include "vexkmwebdb.h"

namespace {
int g_writerNumber = 0;
std::once_flag g_writerOnce;
int g_digestNumber = 0;
std::once_flag g_digestOnce;
// Serialises refilling the writers' slot after the table was emptied.
std::mutex g_refill;

bool slotEmpty(int number) {
  vexkm::FrameGlobals& g = vexkm::frameGlobals();
  VEXMutexLock lock(g.mutexTableLock);
  return g.mutexSlots[number - 1].mutex.get() == nullptr;
}
}  // namespace

int KMCMS_KeyRingMutexNumber() {
  std::call_once(g_writerOnce, [] { g_writerNumber = VEXKM_CreateMutexSem(); });
  if (g_writerNumber == 0) return 0;
  std::lock_guard<std::mutex> lock(g_refill);
  if (slotEmpty(g_writerNumber)) (void)VEXKM_CreateMutex(g_writerNumber);
  return g_writerNumber;
}

// Called before each running digest is made.
void KMCMS_KeyRingDigestNumber() {
  std::call_once(g_digestOnce, [] { g_digestNumber = VEXKM_CreateMutexSem(); });
}
