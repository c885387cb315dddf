// The trace file as a hostile directory can set it up: a symbolic link, a
// FIFO or a directory planted at the trace name, and a umask of 000. The
// trace never writes through a link nor creates the file a link names, never
// waits on a FIFO, and every trace file it creates (also by rotation) is
// readable by its owner only. Each case runs in a forked child (the umask and
// the trace switch are process-wide) under an alarm, so a case that blocks
// fails instead of hanging the suite.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "frame_util.h"
#include "testdir.h"
#include "vexkm.h"

namespace {

constexpr unsigned kAlarmSeconds = 30;
using frametest::kKilledByAlarm;
// One trace file holds at most this much before the trace starts the next.
constexpr off_t kTraceFileSize = 25 * 1024 * 1024;

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct stat statOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
  return st;
}

int inChildWithAlarm(const std::function<int()>& body) {
  return frametest::runInChildWithAlarm(body, kAlarmSeconds);
}

// A few traced calls, so that a trace that is on writes records.
void tracedCalls() {
  void* p = VEXKM_Malloc(8);
  VEXKM_Free(p);
  (void)VEXKM_IsFilePresent("/");
}

class ApiTraceFile : public ::testing::Test {
 protected:
  vexkmtest::TempDir dir_;
  std::string trace_ = dir_.file("trace.log");
};

// The two ways a trace is switched on: the call (its result), and the
// environment variable read at initialisation (the result of VEXKM_Init,
// which succeeds whether the trace came on or not).
enum class SwitchOn { CALL, ENVIRONMENT };

int switchOn(SwitchOn how, const std::string& file) {
  if (how == SwitchOn::CALL) {
    if (VEXKM_Init() != 0) return 100;
    return VEXKM_StartTrace("VEXKM", file.c_str(), 3, 0);
  }
  setenv("VEXKM_TRACE_FILE", file.c_str(), 1);
  return VEXKM_Init();
}

TEST_F(ApiTraceFile, PlantedNamesAreRefusedAndLeftAlone) {
  const std::string victim = dir_.file("victim.txt");
  const std::string absent = dir_.file("made-through-link.txt");
  struct Case {
    const char* what;
    std::function<void()> plant;
    mode_t type;  // what stays at the trace name
  } cases[] = {
      {"link to an existing file",
       [&] {
         std::ofstream(victim) << "keep\n";
         ASSERT_EQ(symlink(victim.c_str(), trace_.c_str()), 0);
       },
       S_IFLNK},
      {"dangling link", [&] { ASSERT_EQ(symlink(absent.c_str(), trace_.c_str()), 0); }, S_IFLNK},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(trace_.c_str(), 0600), 0); }, S_IFIFO},
      {"directory", [&] { ASSERT_EQ(mkdir(trace_.c_str(), 0700), 0); }, S_IFDIR},
  };
  for (SwitchOn how : {SwitchOn::CALL, SwitchOn::ENVIRONMENT}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (how == SwitchOn::CALL ? " (call)" : " (environment)"));
      for (const std::string& f : {victim, absent, trace_}) std::remove(f.c_str());
      c.plant();
      int rc = inChildWithAlarm([&] {
        int r = switchOn(how, trace_);
        tracedCalls();
        VEXKM_StopTrace();
        return r;
      });
      if (rc == kKilledByAlarm) {
        ADD_FAILURE() << "switching the trace on waited on the planted name";
        continue;
      }
      EXPECT_EQ(rc, how == SwitchOn::CALL ? 1 : 0);
      EXPECT_EQ(statOf(trace_).st_mode & S_IFMT, c.type);
      if (c.type == S_IFLNK) {
        EXPECT_EQ(statOf(absent).st_mode, 0u) << "a file was created through the link";
        if (S_ISREG(statOf(victim).st_mode)) {
          EXPECT_EQ(readBytes(victim), "keep\n") << "the trace wrote through the link";
        }
      }
    }
  }
}

TEST_F(ApiTraceFile, NewFilesAreOwnerOnlyUnderAnOpenUmask) {
  for (SwitchOn how : {SwitchOn::CALL, SwitchOn::ENVIRONMENT}) {
    SCOPED_TRACE(how == SwitchOn::CALL ? "call" : "environment");
    std::remove(trace_.c_str());
    int rc = inChildWithAlarm([&] {
      umask(0);
      int r = switchOn(how, trace_);
      tracedCalls();
      VEXKM_StopTrace();
      return r;
    });
    EXPECT_EQ(rc, 0);
    struct stat st = statOf(trace_);
    ASSERT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(readBytes(trace_).find("VEXKM_Malloc"), std::string::npos);
  }
}

TEST_F(ApiTraceFile, RotationStartsAnOwnerOnlyFileAndKeepsTheOldOne) {
  // A trace file just short of full (sparse, so nothing is written to make
  // it): the first records go to a new file.
  {
    std::ofstream(trace_) << "";
    ASSERT_EQ(chmod(trace_.c_str(), 0600), 0);
    ASSERT_EQ(truncate(trace_.c_str(), kTraceFileSize - 16), 0);
  }
  int rc = inChildWithAlarm([&] {
    umask(0);
    int r = switchOn(SwitchOn::CALL, trace_);
    tracedCalls();
    VEXKM_StopTrace();
    return r;
  });
  EXPECT_EQ(rc, 0);
  struct stat fresh = statOf(trace_), old = statOf(trace_ + ".1");
  ASSERT_TRUE(S_ISREG(fresh.st_mode));
  EXPECT_EQ(fresh.st_mode & 07777, 0600u);
  EXPECT_LT(fresh.st_size, kTraceFileSize / 2);
  EXPECT_NE(readBytes(trace_).find("VEXKM_IsFilePresent"), std::string::npos);
  ASSERT_TRUE(S_ISREG(old.st_mode));
  EXPECT_GE(old.st_size, kTraceFileSize - 16);
}

}  // namespace
