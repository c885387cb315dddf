// Key-ring files of 10 to 1,000 entries: reading, writing (the whole file
// replaced through a temp file and fsync) and assembling the image alone,
// and writing under a new password, which re-encrypts every private key.
// Time per entry is reported as the "per_entry" counter; the complexity
// fit shows whether the cost grows linearly with the entries.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vexkm.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_privkey.h"
#include "vexkmwebdb.h"
#include "vexkryutility.h"

namespace {

std::string scratchDir() {
  static std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "vexkm-keyring-bench-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) std::abort();
    static const std::string removeAtExit = t;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    return t;
  }();
  return dir;
}

// Entries the size of real ones: a 600-byte certificate, a 90-byte public
// key and subject; every fourth entry with a private key.
VEXKeyRingList makeList(size_t n, bool withKeys) {
  if (VEXKM_Init() != VEXKM_OK) std::abort();
  VEXBuffer pki;
  if (withKeys) {
    auto f = KMCMS_GetAlgorithmFactory();
    VEXKRYKeyPair pair = VEXKRYUtility::generateKeyPair_ECDSA(256, nullptr, *f);
    pki = pair.privateKey.getPrivateKeyInfo();
  }
  VEXBuffer epki = withKeys ? KMCMS_EncryptPrivateKeyInfoWithPBE_DESCBC_MD2DER(pki, VEXBuffer("bench", 5))
                            : VEXBuffer();
  VEXKeyRingList list;
  list.setPassword("bench");
  const std::string cert(600, 'c'), spki(91, 'k'), subject(90, 's');
  for (size_t i = 0; i < n; ++i) {
    VEXKeyRingEntry e;
    e.setLabel(("entry " + std::to_string(i)).c_str());
    e.setField(vexkeyring::kSubject, subject.data(), subject.size());
    e.setField(vexkeyring::kPublicKey, spki.data(), spki.size());
    e.setField(vexkeyring::kCertificates, cert.data(), cert.size());
    if (withKeys && i % 4 == 0) e.setField(vexkeyring::kPrivateKey, epki);
    e.setFlags(1);
    list.entries.push_back(e);
  }
  return list;
}

void perEntry(benchmark::State& state) {
  state.SetComplexityN(state.range(0));
  state.counters["per_entry"] = benchmark::Counter(
      double(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Read(benchmark::State& state) {
  VEXKeyRingList list = makeList(size_t(state.range(0)), false);
  const std::string path = scratchDir() + "/read.kyr";
  if (WebDbWrite(path.c_str(), "bench", &list) != 0) state.SkipWithError("write failed");
  for (auto _ : state) {
    VEXKeyRingList back;
    if (WebDbRead(path.c_str(), "bench", &back) != 0) state.SkipWithError("read failed");
  }
  perEntry(state);
}
BENCHMARK(BM_Read)->RangeMultiplier(10)->Range(10, 1000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

void BM_Format(benchmark::State& state) {
  VEXKeyRingList list = makeList(size_t(state.range(0)), false);
  auto f = KMCMS_GetAlgorithmFactory();
  for (auto _ : state) {
    VEXBuffer image;
    vexkeyring::format(list, "bench", *f, image);
    benchmark::DoNotOptimize(image.data());
  }
  perEntry(state);
}
BENCHMARK(BM_Format)->RangeMultiplier(10)->Range(10, 1000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

void BM_Write(benchmark::State& state) {
  VEXKeyRingList list = makeList(size_t(state.range(0)), false);
  const std::string path = scratchDir() + "/write.kyr";
  for (auto _ : state)
    if (WebDbWrite(path.c_str(), "bench", &list) != 0) state.SkipWithError("write failed");
  perEntry(state);
}
BENCHMARK(BM_Write)->RangeMultiplier(10)->Range(10, 1000)->Complexity(benchmark::oN)->Unit(benchmark::kMicrosecond);

// Every fourth entry carries a key that is decrypted and encrypted anew
// (PBKDF1 over MD2 both ways dominates, so the range stops at 100).
void BM_WriteReEncrypting(benchmark::State& state) {
  VEXKeyRingList base = makeList(size_t(state.range(0)), true);
  const std::string path = scratchDir() + "/reenc.kyr";
  for (auto _ : state) {
    state.PauseTiming();
    VEXKeyRingList list = base;
    state.ResumeTiming();
    if (WebDbWrite(path.c_str(), "another", &list) != 0) state.SkipWithError("write failed");
  }
  perEntry(state);
}
BENCHMARK(BM_WriteReEncrypting)->RangeMultiplier(10)->Range(10, 100)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
