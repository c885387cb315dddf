// Feeds arbitrary bytes to VEXKM_ExtractAttributesFromEncoding and frees
// the array with VEXKM_FreeItemAttributes: every input must give a code or
// a whole array, never a crash, a leak or a read outside the input.
#include <cstddef>
#include <cstdint>

#include "vexkm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  cms_cert_data_elem_t* elements = nullptr;
  uint32_t count = 0;
  int rc = VEXKM_ExtractAttributesFromEncoding(data, static_cast<uint32_t>(size), &elements, &count);
  if (rc == VEXKM_OK) {
    if (elements == nullptr) __builtin_trap();
    // Touch every value and its terminator, so a short block shows up.
    volatile unsigned char sink = 0;
    for (uint32_t i = 0; i < count; ++i)
      for (uint32_t j = 0; j <= elements[i].length; ++j) sink = sink ^ elements[i].value[j];
    (void)sink;
  } else if (elements != nullptr || count != 0) {
    __builtin_trap();  // a failure must leave the outputs untouched
  }
  VEXKM_FreeItemAttributes(elements, count);
  return 0;
}
