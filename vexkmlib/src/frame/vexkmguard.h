// The catch-and-map shape every KMCMS_* entry uses: the work runs inside one
// try block, and whatever it throws becomes one library code.
#pragma once
#include <new>

#include "vexexception.h"

// Writes a caught companion exception to the trace (no mapping).
VEXException& KMCMS_DumpException(VEXException& e);
// Maps a caught companion exception to a library code.
int KMCMS_GetErrorCode(VEXException& e);

namespace vexkm {
// Runs work() (which returns int) and maps what it throws:
//   VEXException -> dumped, then KMCMS_GetErrorCode; bad_alloc -> 79;
//   a thrown int -> that int; anything else -> 1.
// onError, when given, runs after a handler chose the code (clean-up of a
// half-made result); it must not throw.
template <class Work>
int guard(Work&& work) {
  try {
    return work();
  } catch (VEXException& e) {
    KMCMS_DumpException(e);
    return KMCMS_GetErrorCode(e);
  } catch (const std::bad_alloc&) {
    return 79;
  } catch (int code) {
    return code;
  } catch (...) {
    return 1;
  }
}

template <class Work, class OnError>
int guard(Work&& work, OnError&& onError) {
  int rc = guard(static_cast<Work&&>(work));
  if (rc != 0) onError(rc);
  return rc;
}
}  // namespace vexkm

// The map alone, for callers that inspect an exception and go on.
int KMCMS_MapErrorNumber(long number);
