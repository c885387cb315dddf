// Feeds arbitrary bytes to VEXKM_ExtractCertItem and frees what it gives:
// every input must give a code or a whole certificate item, never a crash,
// a leak or a read outside the input.
#include <cstddef>
#include <cstdint>

#include "vexkm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  VEXKM_CertItem* item = nullptr;
  int rc = VEXKM_ExtractCertItem(data, static_cast<uint32_t>(size), &item);
  if (rc == VEXKM_OK) {
    // Touch what the item points to, so a short buffer shows up.
    volatile unsigned char sink = 0;
    for (uint32_t i = 0; i < item->derLength; ++i) sink = sink ^ item->der[i];
    if (item->subject != nullptr && item->subject->dnString != nullptr)
      for (const char* p = item->subject->dnString; *p != '\0'; ++p) sink = sink ^ static_cast<unsigned char>(*p);
    (void)sink;
  } else if (item != nullptr) {
    __builtin_trap();  // a failure must leave the output untouched
  }
  VEXKM_FreeCertItem(item);
  return 0;
}
