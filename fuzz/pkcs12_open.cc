// Arbitrary bytes opened as an in-memory PKCS#12 store with a fixed password:
// every input must end in a store or in a companion-library exception.
#include <cstddef>
#include <cstdint>

#include "vexbuffer.h"
#include "vexexception.h"
#include "vexp12datastoreimpl.h"
#include "vexstring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const VEXBuffer password("fuzzpass", 8, true);
  VEXString bytes(reinterpret_cast<const char*>(data), size);
  try {
    VEXP12DataStoreImpl store(bytes, password, true, false, true);
    // Walk what was found the way a lister does, and open the keys.
    size_t names = 0;
    for (const VEXP12CertBag& c : store.contents().certificates)
      names += c.attributes.friendlyName ? c.attributes.friendlyName->size() : 0;
    for (const VEXP12ShroudedKeyBag& k : store.contents().shroudedKeys) {
      try {
        VEXBuffer plain = store.decryptKey(k);
        names += plain.length();
      } catch (const VEXException&) {
      }
    }
    (void)names;
  } catch (const VEXException&) {
  }
  return 0;
}
