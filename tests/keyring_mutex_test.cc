// The numbered mutexes of key-ring files: taken at the first file access in
// the order writer lock, then running digest; the writer lock serialises
// writers, and it is made again after VEXKM_CleanAll emptied the table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "crypto_test_util.h"
#include "vexkm.h"
#include "vexkmwebdb.h"

namespace {

using cryptotest::TempDir;

// Holding the writers' lock keeps a writer from replacing the file; once
// it is released the write completes.
void expectWriterWaitsForTheLock(int number, const std::string& path) {
  VEXKeyRingList list;
  list.entries.emplace_back();
  list.entries.back().setLabel("waits");
  // The first key-ring access after VEXKM_CleanAll fills the slot again.
  ASSERT_EQ(number, KMCMS_KeyRingMutexNumber());
  VEXKM_RequestMutex(number);
  std::atomic<int> rc{-1};
  std::thread writer([&] { rc = WebDbWrite(path.c_str(), "pw", &list); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(-1, rc.load());
  EXPECT_NE(1, VEXKM_IsFilePresent(path.c_str())) << "written under a held lock";
  VEXKM_ReleaseMutex(number);
  writer.join();
  EXPECT_EQ(VEXKM_OK, rc.load());
  VEXKeyRingList back;
  EXPECT_EQ(VEXKM_OK, WebDbRead(path.c_str(), "pw", &back));
}

TEST(KeyRingMutex, NumbersInOrderOfFirstUseAndRemadeAfterCleanAll) {
  ASSERT_EQ(VEXKM_OK, VEXKM_Init());  // the algorithm factory takes 1
  TempDir dir;
  VEXKeyRingList list;
  EXPECT_EQ(VEXKM_ERR_DATABASE_PASSWORD_CORRUPTION,
            WebDbRead(dir.file("absent").c_str(), "pw", &list));
  // Writer lock 2, the running digest's 3: the next number is 4.
  EXPECT_EQ(2, KMCMS_KeyRingMutexNumber());
  EXPECT_EQ(4, VEXKM_CreateMutexSem());
  // Later reads and writes take no further numbers.
  (void)WebDbWrite(dir.file("a").c_str(), "pw", &list);
  (void)WebDbRead(dir.file("a").c_str(), "pw", &list);
  EXPECT_EQ(5, VEXKM_CreateMutexSem());

  expectWriterWaitsForTheLock(2, dir.file("before"));
  VEXKM_CleanAll();
  ASSERT_EQ(VEXKM_OK, VEXKM_Init());
  expectWriterWaitsForTheLock(2, dir.file("after"));
}

}  // namespace
