// Library start-up and clean-up.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "frame_util.h"
#include "vexkm.h"
#include "vexkmdb.h"
#include "vexkminit.h"
#include "vextrace.h"

namespace {

int g_factoryCalls = 0;
int g_factoryResult = 0;
int fakeFactory() {
  ++g_factoryCalls;
  return g_factoryResult;
}
int throwingFactory() { throw std::bad_alloc(); }

TEST(FrameInit, SecondInitReturnsZeroAndDoesNothing) {
  int rc = frametest::runInChild([] {
    if (VEXKM_Init() != 0) return 1;
    if (!vexkm::initialized()) return 2;
    if (VEXKM_Init() != 0) return 3;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(FrameInit, FailedFactoryStepLeavesTheLibraryUninitialised) {
  int rc = frametest::runInChild([] {
    g_factoryResult = VEXKM_ERR_NOT_INITIALIZED;
    if (vexkm::initialize(&fakeFactory) != VEXKM_ERR_NOT_INITIALIZED) return 1;
    if (vexkm::initialized()) return 2;
    if (g_factoryCalls != 1) return 3;
    g_factoryResult = 0;
    if (vexkm::initialize(&fakeFactory) != 0) return 4;  // tried again
    if (g_factoryCalls != 2 || !vexkm::initialized()) return 5;
    if (vexkm::initialize(&fakeFactory) != 0) return 6;  // once per process
    if (g_factoryCalls != 2) return 7;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(FrameInit, ThrowingFactoryStepIsMappedNotPropagated) {
  int rc = frametest::runInChild([] {
    if (vexkm::initialize(&throwingFactory) != VEXKM_ERR_MEMORY_ALLOCATE) return 1;
    return vexkm::initialized() ? 2 : 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(FrameInit, TraceFromTheEnvironmentAtInit) {
  frametest::TempDir dir;
  std::string file = dir.file("init.trace");
  int rc = frametest::runInChild([&] {
    setenv("VEXKM_TRACE_FILE", file.c_str(), 1);
    if (VEXKM_Init() != 0) return 1;
    if (!VEXTrace::s_defaultTracePtr->isOn()) return 2;
    VEXKM_StopTrace();
    std::string text = frametest::readFile(file);
    return text.find("VEXKM_Init(void)") == std::string::npos ? 3 : 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(FrameInit, NoTraceWithoutTheEnvironmentVariable) {
  int rc = frametest::runInChild([] {
    unsetenv("VEXKM_TRACE_FILE");
    if (VEXKM_Init() != 0) return 1;
    return VEXTrace::s_defaultTracePtr->isOn() ? 2 : 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(FrameInit, CleanAllEmptiesRegistryAndMutexTableButStaysInitialised) {
  int rc = frametest::runInChild([] {
    if (VEXKM_Init() != 0) return 1;
    std::unique_ptr<VEXDataStore> none;
    VEXKM_DB_HANDLE h = 0;
    if (DBList_add(1, none, &h, VEXSharedPtr<VEXString>()) != 0) return 2;
    int n = VEXKM_CreateMutexSem();
    if (n == 0) return 3;
    VEXKM_CleanAll();
    if (DBList_getDBEntry(h).get() != nullptr) return 4;
    if (!vexkm::initialized()) return 5;
    if (VEXKM_Init() != 0) return 6;
    // Numbered mutexes made afterwards work again.
    if (VEXKM_CreateMutex(n) != 0) return 7;
    VEXKM_RequestMutex(n);
    VEXKM_ReleaseMutex(n);
    VEXKM_CleanAll();
    VEXKM_CleanAll();  // twice is harmless
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(FrameInit, ConcurrentFirstCallsInitialiseOnce) {
  int rc = frametest::runInChild([] {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        if (vexkm::initialize(&fakeFactory) != 0) ++failures;
      });
    for (auto& th : threads) th.join();
    return failures == 0 && g_factoryCalls == 1 ? 0 : 1;
  });
  EXPECT_EQ(rc, 0);
}

TEST(FrameInit, LoadTimeGlobals) {
  EXPECT_EQ(KMCMS_ZeroVersionString(), "0.0.0.0");
  VEXMutexLock lock(KMCMS_FIPSMutex());
}

}  // namespace
