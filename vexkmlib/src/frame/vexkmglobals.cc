#include "vexkmglobals.h"

#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmglobals";

// Takes the globals down at unload. The storage itself stays (it is never
// freed), so a late caller finds an empty registry pointer and an empty
// mutex table instead of destroyed objects.
struct Teardown {
  vexkm::FrameGlobals* globals;
  ~Teardown() {
    globals->object.teardown();
    {
      VEXMutexLock lock(globals->mutexTableLock);
      for (vexkm::MutexSlot& slot : globals->mutexSlots) slot.mutex.reset();
    }
    globals->registry.reset();
  }
};
}  // namespace

namespace vexkm {
void GlobalsObject::teardown() { VEXKM_TRACE_FUNCTION("vexkmglobals::dtor"); }

FrameGlobals::FrameGlobals() : registry(new DB_List) {}

FrameGlobals& frameGlobals() {
  static FrameGlobals* const globals = [] {
    auto* g = new FrameGlobals;
    static Teardown teardown{g};
    return g;
  }();
  return *globals;
}
}  // namespace vexkm

namespace {
// Built when the library is loaded, not at the first call.
[[maybe_unused]] const bool kBuiltAtLoad = (vexkm::frameGlobals(), true);
}  // namespace
