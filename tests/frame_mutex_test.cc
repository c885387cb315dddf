// The numbered mutex table. The number counter is process-wide and never
// reset, so every numbering check runs in a forked child of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "frame_util.h"
#include "vexkm.h"

namespace {
using namespace std::chrono_literals;

TEST(FrameMutexTable, NumbersRunOneToTenThenZero) {
  int rc = frametest::runInChild([] {
    for (int expected = 1; expected <= 10; ++expected)
      if (VEXKM_CreateMutexSem() != expected) return expected;
    if (VEXKM_CreateMutexSem() != 0) return 11;
    if (VEXKM_CreateMutexSem() != 0) return 12;
    // Clean-up does not give numbers out again.
    VEXKM_CleanAll();
    if (VEXKM_CreateMutexSem() != 0) return 13;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(FrameMutexTable, ConcurrentCreationHandsOutEachNumberOnce) {
  int rc = frametest::runInChild([] {
    std::atomic<int> seen[11] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 4; ++i) ++seen[VEXKM_CreateMutexSem()];
      });
    for (auto& th : threads) th.join();
    for (int n = 1; n <= 10; ++n)
      if (seen[n] != 1) return n;
    return seen[0] == 22 ? 0 : 20;
  });
  EXPECT_EQ(rc, 0);
}

TEST(FrameMutexTable, CreateOutsideTheTableGives82) {
  for (int n : {0, -1, 11, 1000}) EXPECT_EQ(VEXKM_CreateMutex(n), VEXKM_ERR_CREATE_MUTEX) << n;
  for (int n = 1; n <= 10; ++n) EXPECT_EQ(VEXKM_CreateMutex(n), 0);
  EXPECT_EQ(VEXKM_InitMutexTable(), 0);
  VEXKM_FreeMutexTable();
}

TEST(FrameMutexTable, UnknownNumbersDoNothing) {
  VEXKM_FreeMutexTable();
  for (int n : {0, 5, 11, -3}) {
    VEXKM_RequestMutex(n);  // returns at once, twice in a row
    VEXKM_RequestMutex(n);
    VEXKM_ReleaseMutex(n);
  }
  // A release without a request does nothing either.
  ASSERT_EQ(VEXKM_CreateMutex(4), 0);
  VEXKM_ReleaseMutex(4);
  VEXKM_RequestMutex(4);
  VEXKM_ReleaseMutex(4);
  VEXKM_FreeMutexTable();
}

TEST(FrameMutexTable, RequestBlocksUntilRelease) {
  ASSERT_EQ(VEXKM_CreateMutex(3), 0);
  VEXKM_RequestMutex(3);
  std::atomic<bool> got{false};
  std::thread other([&] {
    VEXKM_RequestMutex(3);
    got = true;
    VEXKM_ReleaseMutex(3);
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(got) << "the second request waits";
  VEXKM_ReleaseMutex(3);
  other.join();
  EXPECT_TRUE(got);
  VEXKM_FreeMutexTable();
}

TEST(FrameMutexTable, NumbersSerialiseWork) {
  ASSERT_EQ(VEXKM_CreateMutex(7), 0);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 5000; ++i) {
        VEXKM_RequestMutex(7);
        ++counter;
        VEXKM_ReleaseMutex(7);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, 30000);
  VEXKM_FreeMutexTable();
}

TEST(FrameMutexTable, EmptiedTableStopsLockingUntilRecreated) {
  ASSERT_EQ(VEXKM_CreateMutex(2), 0);
  VEXKM_FreeMutexTable();
  VEXKM_RequestMutex(2);
  VEXKM_RequestMutex(2);  // would deadlock if the old mutex were still used
  VEXKM_ReleaseMutex(2);
  ASSERT_EQ(VEXKM_CreateMutex(2), 0);
  VEXKM_RequestMutex(2);
  std::atomic<bool> got{false};
  std::thread other([&] {
    VEXKM_RequestMutex(2);
    got = true;
    VEXKM_ReleaseMutex(2);
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got);
  VEXKM_ReleaseMutex(2);
  other.join();
  VEXKM_FreeMutexTable();
}

TEST(FrameMutexTable, MutexHeldWhileTheTableIsEmptiedIsStillReleased) {
  ASSERT_EQ(VEXKM_CreateMutex(9), 0);
  VEXKM_RequestMutex(9);
  VEXKM_FreeMutexTable();   // the held mutex lives on until released
  VEXKM_ReleaseMutex(9);    // unlocks it and lets it end (ASan: no use after free)
  ASSERT_EQ(VEXKM_CreateMutex(9), 0);
  VEXKM_RequestMutex(9);
  VEXKM_ReleaseMutex(9);
  VEXKM_FreeMutexTable();
}

TEST(FrameMutexTable, RecreatingAHeldNumberReleasesTheOneLocked) {
  ASSERT_EQ(VEXKM_CreateMutex(6), 0);
  VEXKM_RequestMutex(6);
  ASSERT_EQ(VEXKM_CreateMutex(6), 0);  // a new mutex in the slot
  VEXKM_ReleaseMutex(6);               // unlocks the old one, which ends
  VEXKM_RequestMutex(6);               // the new one is free
  VEXKM_ReleaseMutex(6);
  VEXKM_FreeMutexTable();
}

}  // namespace
