// Key databases through the exported functions: creating one with the
// default CAs, opening and closing, and listing the labels of an open one.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vexkm.h"

namespace {

// Times creating, opening and listing key databases, on disk and in memory. The file benchmarks
// share one scratch directory, made on first use and removed at exit, and each works on its own
// file name there. Opening and listing remove a leftover file before creating theirs, because the
// library may call a benchmark function several times while it settles on an iteration count.
std::string scratchDir() {
  static std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "vexkm-keydb-bench-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) std::abort();
    // Constructed before atexit is called, so it is destroyed only after the handler has run. dir
    // is completed later and would already be gone by then.
    static const std::string removeAtExit = t;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removeAtExit, ec);
    });
    return t;
  }();
  return dir;
}

void BM_CreateWithDefaultCAs(benchmark::State& state) {
  VEXKM_Init();
  std::string kdb = scratchDir() + "/create.kdb";
  for (auto _ : state) {
    VEXKM_DB_HANDLE h = 0;
    if (VEXKM_CreateNewKeyDb(kdb.c_str(), "Bench-pw-1", 0, &h) != 0) state.SkipWithError("create failed");
    VEXKM_CloseKeyDb(h);
    // The file is removed off the clock, so only creating and closing count.
    state.PauseTiming();
    VEXKM_RemoveKeyDb(kdb.c_str());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CreateWithDefaultCAs)->Unit(benchmark::kMillisecond);

void BM_OpenClose(benchmark::State& state) {
  VEXKM_Init();
  std::string kdb = scratchDir() + "/open.kdb";
  VEXKM_DB_HANDLE h = 0;
  VEXKM_RemoveKeyDb(kdb.c_str());
  VEXKM_CreateNewKeyDb(kdb.c_str(), "Bench-pw-1", 0, &h);
  VEXKM_CloseKeyDb(h);
  // Argument 0 opens with "rw", 1 with "ro".
  const char* mode = state.range(0) != 0 ? "ro" : "rw";
  for (auto _ : state) {
    if (VEXKM_OpenKeyDbMode2(kdb.c_str(), "Bench-pw-1", mode, &h) != 0) state.SkipWithError("open failed");
    VEXKM_CloseKeyDb(h);
  }
}
BENCHMARK(BM_OpenClose)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LabelList(benchmark::State& state) {
  VEXKM_Init();
  std::string kdb = scratchDir() + "/list.kdb";
  VEXKM_DB_HANDLE h = 0;
  VEXKM_RemoveKeyDb(kdb.c_str());
  VEXKM_CreateNewKeyDb(kdb.c_str(), "Bench-pw-1", 0, &h);
  VEXKM_StoreCATrust(h, 2);
  size_t n = 0;
  for (auto _ : state) {
    VEXKM_LabelList* list = nullptr;
    VEXKM_GetKeyDbLabelList(h, &list);
    for (const VEXKM_LabelList* l = list; l != nullptr; l = l->next) ++n;
    VEXKM_FreeLabelList(list);
  }
  // n adds up over all iterations, and kAvgIterations divides it again: 20 labels listed 1,000
  // times give 20,000 / 1,000 = 20.
  state.counters["labels"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kAvgIterations);
  VEXKM_CloseKeyDb(h);
  VEXKM_RemoveKeyDb(kdb.c_str());
}
BENCHMARK(BM_LabelList);

void BM_CreateInMemory(benchmark::State& state) {
  VEXKM_Init();
  for (auto _ : state) {
    VEXKM_DB_HANDLE h = 0;
    if (VEXKM_CreateNewKeyDbData("Bench-pw-1", 1, &h) != 0) state.SkipWithError("create failed");
    VEXKM_CloseKeyDb(h);
  }
}
BENCHMARK(BM_CreateInMemory)->Unit(benchmark::kMillisecond);

}  // namespace
