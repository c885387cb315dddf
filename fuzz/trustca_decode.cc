// Arbitrary bytes as a default CA row: the insertion must give a code and
// never touch memory outside the row.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "vexkmtrustca.h"

namespace {
class NullStore : public TrustCAStore {
 public:
  void insertTrustedCert(const char*, const unsigned char*, size_t) override {}
  std::optional<std::vector<unsigned char>> certificateByLabel(const char*) override { return std::nullopt; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NullStore store;
  KMCMS_InsertCACertToKeyDb(store, data, static_cast<uint32_t>(size), "fuzz", 1717200000);
  return 0;
}
