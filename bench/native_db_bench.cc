// Native key database: cost per item of inserting, of opening and listing
// every label, and of look-ups by label and by public key, for databases of
// 1,000 and 10,000 items (the read benchmarks also 100,000). The per-item counters ("per_item", seconds) should stay flat as N
// grows; look-ups should stay flat in absolute terms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "vexdbengine.h"

namespace {

VEXBuffer bytes(const std::string& s) { return VEXBuffer(s.data(), s.size()); }

// Shaped like an EncryptedPrivateKeyInfo of a usual size.
VEXBuffer epki(int i) {
  std::string body(1200, static_cast<char>(i));
  std::string oct = std::string("\x04\x82", 2) + char(body.size() >> 8) + char(body.size() & 0xff) + body;
  std::string alg = "\x30\x0b\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x05\x0d";
  std::string content = alg + oct;
  std::string all = std::string("\x30\x82", 2) + char(content.size() >> 8) + char(content.size() & 0xff) + content;
  return VEXBuffer(all.data(), all.size(), true);
}

VEXDBRecord record(int i) {
  char label[32];
  std::snprintf(label, sizeof label, "label-%07d", i);
  VEXDBRecord r;
  r.kind = (i % 4 == 0) ? VEXDBItemKind::KEYCERT : VEXDBItemKind::CERT;
  r.label = label;
  r.flags = 1;
  r.body = bytes(std::string(900, 'c') + label);  // certificate-sized DER stand-in
  if (r.kind == VEXDBItemKind::KEYCERT) r.epki = epki(i);
  r.publicKey = bytes(std::string("pk-") + label);
  r.issuerSerial = bytes(std::string("is-") + label);
  r.subject = bytes(std::string("subject-") + std::to_string(i % 50));
  r.tbs = bytes(std::string("tbs-") + label);
  return r;
}

struct Dir {
  Dir() {
    const char* t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t != nullptr && *t ? t : "/tmp") + "/nativedb-bench-XXXXXX";
    path = mkdtemp(tmpl.data());
  }
  ~Dir() { std::filesystem::remove_all(path); }
  VEXDBEngine::Paths paths() const { return {path + "/b.kdb", path + "/b.rdb", path + "/b.crl"}; }
  std::string path;
};

const VEXBuffer kPassword("bench password", 14, true);

// A filled database per size, made once and kept for the read benchmarks.
const Dir& filled(int n) {
  static std::map<int, std::unique_ptr<Dir>> dbs;
  auto& d = dbs[n];
  if (!d) {
    d = std::make_unique<Dir>();
    auto e = VEXDBEngine::create(d->paths(), kPassword, {});
    VEXDBEngine::Transaction t(*e);
    for (int i = 0; i < n; ++i) {
      VEXDBRecord r = record(i);
      e->insert(r);
    }
    t.commit();
  }
  return *d;
}

// Each insert is its own durable transaction (synchronous=FULL).
void BM_InsertEachCommitted(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Dir d;
    auto e = VEXDBEngine::create(d.paths(), kPassword, {});
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) {
      VEXDBRecord r = record(i);
      e->insert(r);
    }
    state.PauseTiming();
    e.reset();
    state.ResumeTiming();
  }
  state.counters["per_item"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// Each insert of a certificate request its own transaction: a writer of the
// request database also holds the key database's write lock (all writers of
// a set queue on that one), so the commit is one over two files, with a
// super-journal; against BM_InsertEachCommitted this is that cost.
void BM_InsertRequestEachCommitted(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Dir d;
    auto e = VEXDBEngine::create(d.paths(), kPassword, {});
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) {
      VEXDBRecord r = record(i);
      r.kind = VEXDBItemKind::KEYCERTREQ;
      r.epki = epki(i);
      r.issuerSerial.clear();
      e->insert(r);
    }
    state.PauseTiming();
    e.reset();
    state.ResumeTiming();
  }
  state.counters["per_item"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// The same inserts in one transaction (how an import adds many items).
void BM_InsertOneTransaction(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Dir d;
    auto e = VEXDBEngine::create(d.paths(), kPassword, {});
    state.ResumeTiming();
    {
      VEXDBEngine::Transaction t(*e);
      for (int i = 0; i < n; ++i) {
        VEXDBRecord r = record(i);
        e->insert(r);
      }
      t.commit();
    }
    state.PauseTiming();
    e.reset();
    state.ResumeTiming();
  }
  state.counters["per_item"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// Open (password check included), list every label (the set checked), look
// one up.
void BM_OpenListLookup(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Dir& d = filled(n);
  size_t listed = 0;
  for (auto _ : state) {
    auto e = VEXDBEngine::open(d.paths(), kPassword, VEXDBEngine::Access::READ_ONLY);
    listed = 0;
    for (VEXDBItemKind k : {VEXDBItemKind::CERT, VEXDBItemKind::KEYCERT}) {
      int64_t at = 0;
      VEXDBEngine::Walk walk;
      while (auto r = e->next(k, at, walk)) {
        at = r->id;
        ++listed;
        benchmark::DoNotOptimize(r->label.data());
      }
    }
    auto found = e->findLabel("label-0000777");
    benchmark::DoNotOptimize(found.get());
  }
  if (listed != static_cast<size_t>(n)) state.SkipWithError("listing lost items");
  state.counters["per_item"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// Listing alone, on a database already open: each walk checks at its end
// that it saw the whole stored set. Labels: what the label-list exports use;
// Records: every record handed out whole, as the store iterators take them.
void BM_ListAllLabels(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto e = VEXDBEngine::open(filled(n).paths(), kPassword, VEXDBEngine::Access::READ_ONLY);
  for (auto _ : state) {
    size_t listed = 0;
    for (VEXDBItemKind k : {VEXDBItemKind::CERT, VEXDBItemKind::KEYCERT})
      e->forEachLabel(k, [&listed](const std::string& label) {
        benchmark::DoNotOptimize(label.data());
        ++listed;
      });
    if (listed != static_cast<size_t>(n)) state.SkipWithError("listing lost items");
  }
  state.counters["per_item"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void BM_WalkAllRecords(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto e = VEXDBEngine::open(filled(n).paths(), kPassword, VEXDBEngine::Access::READ_ONLY);
  for (auto _ : state) {
    size_t listed = 0;
    for (VEXDBItemKind k : {VEXDBItemKind::CERT, VEXDBItemKind::KEYCERT}) {
      int64_t at = 0;
      VEXDBEngine::Walk walk;
      while (auto r = e->next(k, at, walk)) {
        at = r->id;
        ++listed;
      }
    }
    if (listed != static_cast<size_t>(n)) state.SkipWithError("listing lost items");
  }
  state.counters["per_item"] = benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

// Opening alone: the password derivation dominates, whatever N.
void BM_Open(benchmark::State& state) {
  const Dir& d = filled(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto e = VEXDBEngine::open(d.paths(), kPassword, VEXDBEngine::Access::READ_ONLY);
    benchmark::DoNotOptimize(e.get());
  }
}

// One label look-up on an open database: independent of N.
void BM_LookupLabel(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto e = VEXDBEngine::open(filled(n).paths(), kPassword, VEXDBEngine::Access::READ_ONLY);
  int i = 0;
  for (auto _ : state) {
    char label[32];
    std::snprintf(label, sizeof label, "label-%07d", (i++ * 7919) % n);
    auto r = e->findLabel(label);
    if (r == nullptr) state.SkipWithError("label not found");
    benchmark::DoNotOptimize(r.get());
  }
}

// A look-up by label as the library makes it when the kind is not known:
// key+certificate item first, then certificate.
void BM_LookupLabelByKind(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto e = VEXDBEngine::open(filled(n).paths(), kPassword, VEXDBEngine::Access::READ_ONLY);
  int i = 0;
  for (auto _ : state) {
    char label[32];
    std::snprintf(label, sizeof label, "label-%07d", (i++ * 7919) % n);
    const VEXBuffer value = bytes(label);
    auto r = e->findFirst(VEXDBItemKind::KEYCERT, VEXDBIndex::LABEL, value);
    if (r == nullptr) r = e->findFirst(VEXDBItemKind::CERT, VEXDBIndex::LABEL, value);
    if (r == nullptr) state.SkipWithError("label not found");
    benchmark::DoNotOptimize(r.get());
  }
}

// Look-up by public-key hash, the same two kinds in turn.
void BM_LookupPublicKey(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto e = VEXDBEngine::open(filled(n).paths(), kPassword, VEXDBEngine::Access::READ_ONLY);
  int i = 0;
  for (auto _ : state) {
    char key[40];
    std::snprintf(key, sizeof key, "pk-label-%07d", (i++ * 7919) % n);
    const VEXBuffer value = bytes(key);
    auto r = e->findFirst(VEXDBItemKind::KEYCERT, VEXDBIndex::PUBLIC_KEY, value);
    if (r == nullptr) r = e->findFirst(VEXDBItemKind::CERT, VEXDBIndex::PUBLIC_KEY, value);
    if (r == nullptr) state.SkipWithError("public key not found");
    benchmark::DoNotOptimize(r.get());
  }
}

}  // namespace

BENCHMARK(BM_InsertEachCommitted)->Arg(1000)->Arg(10000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertRequestEachCommitted)->Arg(1000)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertOneTransaction)->Arg(1000)->Arg(10000)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenListLookup)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);
// The read benchmarks also run at 100,000 items (built once, in one
// transaction: a few seconds).
BENCHMARK(BM_ListAllLabels)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkAllRecords)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Open)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupLabel)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupLabelByKind)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LookupPublicKey)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
