// Arbitrary bytes opened as an in-memory PKCS#12 key database read-only and
// read-write, seen through the data-store interface the way the library sees
// it (the read-only view with its loader, every iterator and a label
// look-up): every input ends in items or in a companion-library exception.
// The corpus of pkcs12_open serves here too.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "vexexception.h"
#include "vexkmp12keydb.h"
#include "vexpasswordencryptor.h"
#include "vexstring.h"

namespace {
template <class T, class Next>
void drain(const VEXDataStore& s, VEXDataStore::Iterator* raw, Next next) {
  std::unique_ptr<VEXDataStore::Iterator> it(raw);
  while (std::unique_ptr<T> item{(s.*next)(*it)}) {
  }
}

void walk(const VEXDataStore& s) {
  drain<VEXCertItem>(s, s.createCertIterator(), &VEXDataStore::getNextCertItem);
  drain<VEXKeyCertItem>(s, s.createKeyCertIterator(), &VEXDataStore::getNextKeyCertItem);
  drain<VEXKeyCertReqItem>(s, s.createKeyCertReqIterator(), &VEXDataStore::getNextKeyCertReqItem);
  drain<VEXKeyItem>(s, s.createKeyIterator(), &VEXDataStore::getNextKeyItem);
  std::unique_ptr<VEXCertItem> found(s.getItem(VEXDataStore::CERT_INDEX_LABEL, VEXBuffer("x", 1)));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const VEXPasswordEncryptor password(VEXBuffer("fuzzpass", 8, true));
  for (bool readOnly : {true, false}) {
    VEXString bytes(reinterpret_cast<const char*>(data), size);
    try {
      std::unique_ptr<VEXDataStore> store(KMCMS_OpenDataStoreString(password, bytes, readOnly, false));
      if (!store) continue;
      KMCMS_WrapReadOnlyP12(store);
      walk(*store);
    } catch (const VEXException&) {
    }
  }
  return 0;
}
