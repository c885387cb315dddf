// The error number of the companion exception that f throws, or 0 when it
// throws none.
#pragma once
#include <functional>

#include "vexexception.h"

namespace vexkmtest {

inline long errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const VEXException& e) {
    return e.getError();
  }
  return 0;
}

}  // namespace vexkmtest
