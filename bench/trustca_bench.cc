// Cost of inserting a compiled-in default CA set: decoding and validity check
// of every carried certificate plus the store calls, against a store in
// memory so that only the library's own work is measured.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include "vexkmtrustca.h"

namespace {
class MemoryStore : public TrustCAStore {
 public:
  void insertTrustedCert(const char* label, const unsigned char* der, size_t len) override {
    items[label].assign(der, der + len);
  }
  std::optional<std::vector<unsigned char>> certificateByLabel(const char* label) override {
    auto it = items.find(label);
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, std::vector<unsigned char>> items;
};

void BM_InsertDefaultSet(benchmark::State& state) {
  TrustCAOptions o;
  o.now = [] { return static_cast<time_t>(1717200000); };  // 2024-06-01
  const int set = static_cast<int>(state.range(0));
  for (auto _ : state) {
    MemoryStore store;
    benchmark::DoNotOptimize(KMCMS_InsertDefaultTrustCACert(store, set, o));
  }
}
BENCHMARK(BM_InsertDefaultSet)->Arg(1)->Arg(2);
}  // namespace
