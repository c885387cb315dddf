// Costs of the token layer against a SoftHSM2 token in a private directory:
// a label list (module load, initialise, list, finalise, unload per call),
// opening and closing a token store with login, and signing on the token.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "vexkmpkcs11.h"
#include "vexkryfactory.h"
#include "vexpkcs11.h"

namespace {
// Every benchmark here first asks env() for one shared token, which command-line tools prepare on
// first use, and skips itself if that preparation failed. Those that need an open store hand a
// Registrar to KMPKCS11_OpenCryptoTokenWith and get back a handle; they borrow the store through
// at() and end its life with remove(). The signing and walking benchmarks open the token and find
// their key before the timed loop, so login and look-up stay out of their figures.
constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";

class Registrar : public KMPKCS11_TokenRegistrar {
 public:
  // Takes the store over by moving it out of the caller's pointer, so from here on the map owns
  // it. The first store gets handle 1, which keeps it distinct from the 0 the benchmarks start
  // with.
  int add(std::unique_ptr<VEXSlotDataStore>& store, VEXKM_DB_HANDLE* handle) override {
    *handle = next_++;
    stores_[*handle] = std::move(store);
    return 0;
  }
  void remove(VEXKM_DB_HANDLE handle) override { stores_.erase(handle); }
  // The pointer is only borrowed and dangles once remove() has run for the handle; an unknown
  // handle makes std::map::at throw.
  VEXSlotDataStore* at(VEXKM_DB_HANDLE h) { return stores_.at(h).get(); }

 private:
  VEXKM_DB_HANDLE next_ = 1;
  std::map<VEXKM_DB_HANDLE, std::unique_ptr<VEXSlotDataStore>> stores_;
};

// One token "bench" (PIN 5678) with an RSA 2048 and an EC P-256 key.
class Env {
 public:
  // An early return leaves ok_ false, which each benchmark turns into a skip instead of a crash.
  Env() {
    char tmpl[] = "/tmp/vexkm-p11bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr || access(kModule, R_OK) != 0) return;
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/tokens");
    // The stream is a temporary, so the configuration is flushed and closed at the end of this
    // statement, before any tool reads it.
    std::ofstream(dir_ + "/softhsm2.conf")
        << "directories.tokendir = " << dir_ << "/tokens\nobjectstore.backend = file\n"
        << "log.level = ERROR\n";
    // Must come before the commands below and before the module is first loaded: the child
    // processes inherit the variable, and the module in this process finds the same private token
    // through it.
    setenv("SOFTHSM2_CONF", (dir_ + "/softhsm2.conf").c_str(), 1);
    std::string q = " >/dev/null 2>&1";
    // The chain stops at the first command that fails. Order matters: the token must exist and
    // each PEM file must be written before its import. The two ids differ, so pairing by CKA_ID
    // cannot mix up the keys.
    ok_ = sh("softhsm2-util --init-token --free --label bench --so-pin 12345678 --pin 5678" + q) &&
          sh("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + dir_ +
             "/rsa.pem" + q) &&
          sh("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + dir_ +
             "/ec.pem" + q) &&
          sh("softhsm2-util --import " + dir_ + "/rsa.pem --token bench --label rsakey --id 01 "
             "--pin 5678" + q) &&
          sh("softhsm2-util --import " + dir_ + "/ec.pem --token bench --label eckey --id 02 "
             "--pin 5678" + q);
  }
  ~Env() {
    if (!dir_.empty()) {
      // The error_code overload keeps a failed removal from throwing out of the destructor.
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  bool ok() const { return ok_; }

 private:
  static bool sh(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }
  std::string dir_;
  bool ok_ = false;
};

Env& env() {
  // Built on the first call and reused afterwards, so the slow key generation happens once and
  // outside the timed loops.
  static Env e;
  return e;
}

void BM_TokenLabelList(benchmark::State& state) {
  if (!env().ok()) return state.SkipWithError("no SoftHSM2 token");
  for (auto _ : state) {
    VEXKM_LabelList* list = nullptr;
    if (KMPKCS11_GetCryptoTokenLabelList(kModule, &list) != 0) state.SkipWithError("list");
    VEXKM_FreeLabelList(list);
  }
}
BENCHMARK(BM_TokenLabelList)->Unit(benchmark::kMillisecond);

void BM_OpenAndCloseToken(benchmark::State& state) {
  if (!env().ok()) return state.SkipWithError("no SoftHSM2 token");
  Registrar reg;
  for (auto _ : state) {
    VEXKM_DB_HANDLE h = 0;
    if (KMPKCS11_OpenCryptoTokenWith(reg, kModule, "bench", "5678", false, &h) != 0)
      return state.SkipWithError("open");
    // Destroys the store inside the loop, so that closing is part of the measured time.
    reg.remove(h);
  }
}
BENCHMARK(BM_OpenAndCloseToken)->Unit(benchmark::kMillisecond);

void signOnToken(benchmark::State& state, const char* keyLabel) {
  if (!env().ok()) return state.SkipWithError("no SoftHSM2 token");
  Registrar reg;
  VEXKM_DB_HANDLE h = 0;
  if (KMPKCS11_OpenCryptoTokenWith(reg, kModule, "bench", "5678", false, &h) != 0)
    return state.SkipWithError("open");
  VEXSlotDataStore* store = reg.at(h);
  auto key = store->findPrivateKeyByLabel(keyLabel);
  if (!key) return state.SkipWithError("key");
  std::string data(1024, 'x');
  for (auto _ : state) {
    VEXBuffer sig = store->sign(*key, VEXTokenDigest::SHA256, data.data(), data.size());
    benchmark::DoNotOptimize(sig.data());
  }
  reg.remove(h);
}

void BM_SignRsa2048OnToken(benchmark::State& state) { signOnToken(state, "rsakey"); }
BENCHMARK(BM_SignRsa2048OnToken)->Unit(benchmark::kMicrosecond);

void BM_SignEcP256OnToken(benchmark::State& state) { signOnToken(state, "eckey"); }
BENCHMARK(BM_SignEcP256OnToken)->Unit(benchmark::kMicrosecond);

// The same RSA signature through the token's own algorithm factory (the key
// as a crypto-layer key, the factory choosing the token implementation): the
// difference to BM_SignRsa2048OnToken is the factory's dispatch.
void BM_SignRsa2048ThroughTokenFactory(benchmark::State& state) {
  if (!env().ok()) return state.SkipWithError("no SoftHSM2 token");
  Registrar reg;
  VEXKM_DB_HANDLE h = 0;
  if (KMPKCS11_OpenCryptoTokenWith(reg, kModule, "bench", "5678", false, &h) != 0)
    return state.SkipWithError("open");
  VEXSlotDataStore* store = reg.at(h);
  auto found = store->findPrivateKeyByLabel("rsakey");
  auto factory = store->getAlgorithmFactory();
  if (!found || !factory) return state.SkipWithError("key or factory");
  VEXKRYKey key = store->getTokenKey(*found);
  VEXKRYSignatureScheme scheme;
  VEXBuffer data(std::string(1024, 'x').data(), 1024);
  for (auto _ : state) {
    VEXBuffer sig = factory->sign(key, scheme, data);
    benchmark::DoNotOptimize(sig.data());
  }
  // Lets go of the token key while its store still exists; as a local it would otherwise outlive
  // the store that remove() destroys.
  key = VEXKRYKey();
  reg.remove(h);
}
BENCHMARK(BM_SignRsa2048ThroughTokenFactory)->Unit(benchmark::kMicrosecond);

// A walk over the token's key items through the data-store interface: one
// snapshot of the token (certificates and keys listed, paired by CKA_ID).
void BM_WalkTokenKeyItems(benchmark::State& state) {
  if (!env().ok()) return state.SkipWithError("no SoftHSM2 token");
  Registrar reg;
  VEXKM_DB_HANDLE h = 0;
  if (KMPKCS11_OpenCryptoTokenWith(reg, kModule, "bench", "5678", false, &h) != 0)
    return state.SkipWithError("open");
  const VEXDataStore& store = *reg.at(h);
  for (auto _ : state) {
    std::unique_ptr<VEXDataStore::Iterator> it(store.createKeyIterator());
    size_t n = 0;
    while (std::unique_ptr<VEXKeyItem> item{store.getNextKeyItem(*it)}) ++n;
    // Two is the number of imported keys, rsakey and eckey, for which no certificates were
    // imported. Any other count means the walk did not cover what it should, so its time is
    // discarded.
    if (n != 2) return state.SkipWithError("items");
  }
  reg.remove(h);
}
BENCHMARK(BM_WalkTokenKeyItems)->Unit(benchmark::kMicrosecond);
}  // namespace
