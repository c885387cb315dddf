// Writing caught companion exceptions to the trace.
#include "vexkmguard.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";
}

VEXException& KMCMS_DumpException(VEXException& e) {
  VEXKM_TRACE_FUNCTION("KMCMS_DumpException()");
  e.dump("vexkmlib/src/vexkmcms", __LINE__, vexkm::kTraceComponent, VEXTrace::s_defaultTracePtr);
  return e;
}
