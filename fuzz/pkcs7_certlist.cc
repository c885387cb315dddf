// Feeds arbitrary bytes to VEXKM_ExtractCertListFromPKCS7Data and frees the
// list with VEXKM_FreeCertItemList: every input must give a code or a whole
// list in which every node holds a certificate item, never a crash, a leak,
// a read outside the input or an endless chain ordering.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vexkm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  // The items' key sizes come from the crypto layer.
  static const int init = VEXKM_Init();
  if (init != VEXKM_OK) std::abort();
  VEXKM_CertItemList* list = nullptr;
  int rc = VEXKM_ExtractCertListFromPKCS7Data(data, static_cast<uint32_t>(size), &list);
  if (rc == VEXKM_OK) {
    if (list == nullptr) __builtin_trap();  // success always lists a certificate
    volatile unsigned char sink = 0;
    for (const VEXKM_CertItemList* l = list; l != nullptr; l = l->next) {
      if (l->certItem == nullptr) __builtin_trap();
      for (uint32_t i = 0; i < l->certItem->derLength; ++i) sink = sink ^ l->certItem->der[i];
    }
    (void)sink;
  } else if (list != nullptr) {
    __builtin_trap();  // a failure must leave the output untouched
  }
  VEXKM_FreeCertItemList(list);
  return 0;
}
