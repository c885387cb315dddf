// Cost of the exported-call frame with the trace off: a plain function call,
// VEXKM_strerror, a traced no-op entry through the catch-and-map guard, and
// the registry and mutex-table paths every database call takes.
#include <benchmark/benchmark.h>

#include <memory>

#include "vexkm.h"
#include "vexkmdb.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vextrace.h"

namespace {
// Measures small calls in tight loops, with plain calls and plain malloc as baselines for the
// exported ones. The cases that go through the library turn the default trace off first, since
// that setting is shared by the process. The registry and mutex cases also fill a shared table
// before the loop and clear it afterwards, so setup is not timed and runs do not build on each
// other.
constexpr const char* kSrc = "./bench/frame_bench";

class NullStore : public VEXDataStore {
 public:
  VEXDataStore* clone() const override { return new NullStore; }
};

// Without noinline and DoNotOptimize the compiler could fold the call away and leave an empty
// loop.
__attribute__((noinline)) int plainCall(int x) {
  benchmark::DoNotOptimize(x);
  return x + 1;
}

// A KMCMS_* entry of the usual shape whose work does nothing.
__attribute__((noinline)) int KMCMS_NoOp(int x) {
  VEXKM_TRACE_FUNCTION("KMCMS_NoOp()");
  int rc = vexkm::guard([&] { return x - x; });
  VEXKM_TRACE_INFO("return", rc);
  return rc;
}

void BM_PlainCall(benchmark::State& state) {
  int x = 0;
  // Each result is the next argument, which chains the calls.
  for (auto _ : state) benchmark::DoNotOptimize(x = plainCall(x));
}
BENCHMARK(BM_PlainCall);

void BM_StrError(benchmark::State& state) {
  VEXTrace::s_defaultTracePtr->turnOff();
  int code = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(VEXKM_strerror(code));
    // Cycles through codes 0 to 179, so the figure is an average over many lookups.
    code = (code + 1) % 180;
  }
}
BENCHMARK(BM_StrError);

void BM_TracedNoOpEntry_TraceOff(benchmark::State& state) {
  VEXTrace::s_defaultTracePtr->turnOff();
  int x = 1;
  for (auto _ : state) benchmark::DoNotOptimize(KMCMS_NoOp(x));
}
BENCHMARK(BM_TracedNoOpEntry_TraceOff);

void BM_MallocFree_Exported(benchmark::State& state) {
  VEXTrace::s_defaultTracePtr->turnOff();
  for (auto _ : state) {
    void* p = VEXKM_Malloc(64);
    benchmark::DoNotOptimize(p);
    VEXKM_Free(p);
  }
}
BENCHMARK(BM_MallocFree_Exported);

void BM_MallocFree_Plain(benchmark::State& state) {
  for (auto _ : state) {
    void* p = std::malloc(64);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_MallocFree_Plain);

void BM_RegistryLookup(benchmark::State& state) {
  VEXTrace::s_defaultTracePtr->turnOff();
  std::vector<VEXKM_DB_HANDLE> handles;
  for (int i = 0; i < state.range(0); ++i) {
    // The registry needs a store behind each handle; NullStore supplies one without any file.
    std::unique_ptr<VEXDataStore> store(new NullStore);
    VEXKM_DB_HANDLE h = 0;
    DBList_add(1, store, &h, VEXSharedPtr<VEXString>());
    handles.push_back(h);
  }
  size_t i = 0;
  for (auto _ : state) {
    // Declared inside the loop, so dropping the reference is timed along with the lookup.
    VEXSharedPtr<VEXKM_DBEntry> e;
    // With 100 handles the index runs 0 to 99 and then starts again at 0.
    benchmark::DoNotOptimize(DBList_getOpenDBEntry(handles[i++ % handles.size()], e));
  }
  DBList_cleanAll();
}
BENCHMARK(BM_RegistryLookup)->Arg(1)->Arg(100);

void BM_NumberedMutexRequestRelease(benchmark::State& state) {
  VEXTrace::s_defaultTracePtr->turnOff();
  VEXKM_CreateMutex(1);
  for (auto _ : state) {
    VEXKM_RequestMutex(1);
    VEXKM_ReleaseMutex(1);
  }
  VEXKM_FreeMutexTable();
}
BENCHMARK(BM_NumberedMutexRequestRelease);

}  // namespace
