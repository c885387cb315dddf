// The exported-call frame: the guard's catch handlers and its remap hook, the
// trace switch with its masks, entry and exit records, and the developer
// call-trace log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frame_util.h"
#include "vexerrors.h"
#include "vexexception.h"
#include "vexkm.h"
#include "vexkmcalltrace.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vextrace.h"

namespace {
// FullTraceWritesEntryExitAndInformation expects this same path, followed by a line number, in the
// entry and information records, so its patterns must change along with this text.
constexpr const char* kSrc = "./tests/frame_trace_test";

// A traced function of the key-management layer's shape.
int tracedEntry(int (*work)()) {
  // This stands before the guard, so the entry record comes first, and the exit record is written
  // as the function is left, after the information record with the result.
  VEXKM_TRACE_FUNCTION("KMCMS_TestEntry()");
  // The guard turns whatever work throws into a return code, so nothing thrown leaves this
  // function and rc holds a code on both paths.
  int rc = vexkm::guard([&] { return work(); });
  VEXKM_TRACE_INFO("return", rc);
  return rc;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

class FrameTraceTest : public ::testing::Test {
 protected:
  // A failed ASSERT leaves a test body early with the trace still on. The switch is shared by the
  // whole process, so it is turned off here, while dir_ still exists, and later tests start with
  // tracing off.
  void TearDown() override { VEXKM_StopTrace(); }
  frametest::TempDir dir_;
  // Initialised from dir_, so it has to stay declared after it.
  std::string file_ = dir_.file("trace.log");
};

// ------------------------------------------------------------ the handlers

TEST_F(FrameTraceTest, FourHandlersMapWhatTheWorkThrows) {
  // Each row pairs work with the code expected back. Companion errors are translated, while a
  // thrown number or CodeError keeps its own value, even a negative one. bad_alloc gives 79, and a
  // std::exception of another kind or an unrelated type gives 1.
  struct Case {
    const char* what;
    int (*work)();
    int code;
  } cases[] = {
      {"companion exception", [] () -> int { throw VEXException("x", 1, VEXErr::APPEND_FAILED, "no"); }, 79},
      {"exception kind", [] () -> int { throw VEXDBException("x", 1, VEXErr::DB_NOT_EXIST); }, 101},
      {"bad_alloc", [] () -> int { throw std::bad_alloc(); }, 79},
      {"library code", [] () -> int { throw vexkm::CodeError(VEXKM_ERR_KEYDB_NOT_EXIST); }, 101},
      {"thrown int", [] () -> int { throw 101; }, 101},
      {"thrown negative int", [] () -> int { throw -5; }, -5},
      {"std exception", [] () -> int { throw std::runtime_error("r"); }, 1},
      {"anything else", [] () -> int { throw "text"; }, 1},
      {"normal result", [] () -> int { return 7; }, 7},
  };
  for (const Case& c : cases) EXPECT_EQ(tracedEntry(c.work), c.code) << c.what;
}

TEST_F(FrameTraceTest, CompanionExceptionIsDumpedThenMapped) {
  // Level flags 3 without component flags open both masks fully, so the records of the dump and of
  // the mapping both reach the file.
  ASSERT_EQ(VEXKM_StartTrace("t", file_.c_str(), 3, 0), 0);
  // The companion error 571002 is translated to 65, and tracedEntry then writes that number in its
  // information record.
  EXPECT_EQ(tracedEntry([]() -> int { throw VEXException("src", 9, 571002, "bad arg"); }), 65);
  VEXKM_StopTrace();
  std::string text = frametest::readFile(file_);
  size_t dump = text.find("KMCMS_DumpException()");
  size_t map = text.find("KMCMS_GetErrorCode()");
  ASSERT_NE(dump, std::string::npos) << text;
  ASSERT_NE(map, std::string::npos);
  // The dump has to come before the mapping in the file, and each writes the error once, which
  // makes the two matches counted below.
  EXPECT_LT(dump, map);
  EXPECT_EQ(count(text, "VEXException error 571002"), 2u) << "dump and map each write it";
  EXPECT_NE(text.find("return: 65"), std::string::npos);
}

TEST_F(FrameTraceTest, OnErrorRunsOnlyAfterAFailure) {
  // No call here produces -1, so a value still at -1 after the first guard shows that the callback
  // was left alone.
  int seen = -1;
  EXPECT_EQ(vexkm::guard([] { return 0; }, [&](int rc) { seen = rc; }), 0);
  EXPECT_EQ(seen, -1);
  // The callback receives the same code that the guard returns, here the thrown 42.
  EXPECT_EQ(vexkm::guard([]() -> int { throw 42; }, [&](int rc) { seen = rc; }), 42);
  EXPECT_EQ(seen, 42);
}

// A remap that records which of its members the guard called, and with what.
class RecordingRemap final : public vexkm::Remap {
 public:
  int companion(VEXException& e) const override {
    calls += "companion(" + std::to_string(e.getError()) + ")";
    // The base class still does the translation, so the test sees the ordinary code with only the
    // offset added.
    return Remap::companion(e) + 1000;
  }
  int caught(vexkm::Caught kind, int code) const override {
    // Indexed by the numeric value of Caught, so the names must stay in the order of that
    // enumeration.
    static const char* const names[] = {"memory", "code", "other"};
    calls += std::string(names[static_cast<int>(kind)]) + "(" + std::to_string(code) + ")";
    return code + 2000;
  }
  // Mutable because the overridden members are const but still have to append to the record.
  mutable std::string calls;
};

// The calls text is compared as a whole, so a second call or a call to the wrong member fails the
// row. A normal result must leave it empty and come back without an offset.
TEST_F(FrameTraceTest, RemapIsAskedOnceForWhatWasCaughtAndChoosesTheCode) {
  struct Case {
    const char* what;
    int (*work)();
    const char* calls;
    int code;
  } cases[] = {
      {"companion exception", []() -> int { throw VEXDBException("x", 1, VEXErr::DB_BUSY); },
       "companion(574010)", 1000 + VEXKM_ERR_DATABASE_BUSY},
      {"bad_alloc", []() -> int { throw std::bad_alloc(); }, "memory(79)", 2000 + VEXKM_ERR_MEMORY_ALLOCATE},
      {"library code", []() -> int { throw vexkm::CodeError(VEXKM_ERR_PARAMETER); }, "code(65)",
       2000 + VEXKM_ERR_PARAMETER},
      {"thrown int", []() -> int { throw 7; }, "code(7)", 2007},
      {"std exception", []() -> int { throw std::runtime_error("r"); }, "other(1)", 2000 + VEXKM_ERR_UNKNOWN},
      {"normal result", []() -> int { return 3; }, "", 3},
  };
  for (const Case& c : cases) {
    // A fresh object for each row keeps the calls of one row out of the next comparison.
    RecordingRemap remap;
    EXPECT_EQ(vexkm::guard(remap, c.work), c.code) << c.what;
    EXPECT_EQ(remap.calls, c.calls) << c.what;
  }
}

// ---------------------------------------------------------- trace switches

TEST_F(FrameTraceTest, SwitchSetsTheMasks) {
  // Level flag 1 selects 0x80000000 and flag 2 selects 0x40000000, but both together open every
  // level. Flag 8 adds no bit. Component flag 0x800 gives 0x23 and 0x1000 gives 0x83; together
  // they give 0x23 | 0x83 = 0xA3. Level flags 0 open everything only when the component flags are
  // 0 as well.
  struct Case {
    int levelFlags, componentFlags;
    unsigned componentMask, levelMask;
  } cases[] = {
      {3, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},          // from a file name
      {0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},          // from a file name too
      {1, 0, 0xFFFFFFFFu, 0x80000000u},          // entry only
      {2, 0, 0xFFFFFFFFu, 0x40000000u},          // exit only
      {0, 0x1000, 0x83u, 0u},                    // empty level mask
      {3, 0x800, 0x23u, 0xFFFFFFFFu},
      {3, 0x1800, 0xA3u, 0xFFFFFFFFu},
      {1, 0x1000, 0x83u, 0x80000000u},
      {8, 0, 0xFFFFFFFFu, 0u},
      {9, 0x1000, 0x83u, 0x80000000u},
  };
  // Read once before the loop: the same trace object is switched on and off for every row.
  VEXTrace* t = VEXTrace::s_defaultTracePtr;
  for (const Case& c : cases) {
    ASSERT_EQ(VEXKM_StartTrace("VEXKM", file_.c_str(), c.levelFlags, c.componentFlags), 0);
    EXPECT_TRUE(t->isOn());
    EXPECT_EQ(t->componentMask(), c.componentMask) << c.levelFlags << "/" << c.componentFlags;
    EXPECT_EQ(t->levelMask(), c.levelMask) << c.levelFlags << "/" << c.componentFlags;
    EXPECT_EQ(t->fileName(), file_);
    VEXKM_StopTrace();
    EXPECT_FALSE(t->isOn());
  }
}

// The entry and exit records carry the same function name, so a single occurrence of it already
// shows that one of them is absent. The level column then tells which.
TEST_F(FrameTraceTest, EntryOnlyTraceWritesNoExitRecordsNorInformation) {
  ASSERT_EQ(VEXKM_StartTrace("VEXKM", file_.c_str(), 1, 0), 0);
  EXPECT_EQ(tracedEntry([] { return 3; }), 3);
  VEXKM_StopTrace();
  std::string text = frametest::readFile(file_);
  EXPECT_EQ(count(text, "KMCMS_TestEntry()"), 1u) << text;
  EXPECT_EQ(count(text, " 80000000 "), 1u);
  EXPECT_EQ(count(text, " 40000000 "), 0u);
  // The information record has level 00000001, which the entry-only mask 0x80000000 does not
  // include.
  EXPECT_EQ(text.find("return"), std::string::npos);
}

TEST_F(FrameTraceTest, FullTraceWritesEntryExitAndInformation) {
  ASSERT_EQ(VEXKM_StartTrace("VEXKM", file_.c_str(), 3, 0), 0);
  EXPECT_EQ(tracedEntry([] { return 3; }), 3);
  VEXKM_StopTrace();
  auto lines = frametest::readLines(file_);
  // Exactly three records in call order: entry, the result, then exit.
  ASSERT_EQ(lines.size(), 3u);
  std::regex entry(R"(.* 00000080 80000000 \./tests/frame_trace_test:\d+ KMCMS_TestEntry\(\)$)");
  std::regex info(R"(.* 00000080 00000001 \./tests/frame_trace_test:\d+ return: 3$)");
  // An exit record has no source position and shows "-:0" in its place, unlike the two records
  // before it.
  std::regex exit(R"(.* 00000080 40000000 -:0 KMCMS_TestEntry\(\)$)");
  EXPECT_TRUE(std::regex_match(lines[0], entry)) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], info)) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], exit)) << lines[2];
}

// No guard is used here, so the int really leaves the traced block, and the exit record has to be
// written while the stack unwinds.
TEST_F(FrameTraceTest, FunctionLeftByAnExceptionStillWritesItsExitRecord) {
  ASSERT_EQ(VEXKM_StartTrace("VEXKM", file_.c_str(), 3, 0), 0);
  EXPECT_THROW(
      {
        VEXKM_TRACE_FUNCTION("KMCMS_Throwing()");
        throw 5;
      },
      int);
  VEXKM_StopTrace();
  std::string text = frametest::readFile(file_);
  EXPECT_NE(text.find("40000000 -:0 KMCMS_Throwing()"), std::string::npos) << text;
}

TEST_F(FrameTraceTest, TraceOffWritesNothing) {
  // Starting and stopping first gives the trace a file that a stray record could still reach. The
  // error path and the allocation calls below must then leave its contents unchanged.
  ASSERT_EQ(VEXKM_StartTrace("VEXKM", file_.c_str(), 3, 0), 0);
  VEXKM_StopTrace();
  std::string before = frametest::readFile(file_);
  // Mapping works the same with tracing off: companion error 574001 still gives 6.
  EXPECT_EQ(tracedEntry([]() -> int { throw VEXException("x", 1, 574001); }), 6);
  void* p = VEXKM_Malloc(4);
  VEXKM_Free(p);
  EXPECT_EQ(frametest::readFile(file_), before);
}

TEST_F(FrameTraceTest, ComponentMaskWithoutThisLibrarySuppressesItsRecords) {
  // This library's records carry component 0x80, and 0x23 & 0x80 is 0, so they are dropped
  // although all levels are on. Flag 0x1000 would give 0x83, which contains that bit.
  ASSERT_EQ(VEXKM_StartTrace("VEXKM", file_.c_str(), 3, 0x800), 0);  // 0x23: not 0x80
  EXPECT_EQ(tracedEntry([] { return 0; }), 0);
  VEXKM_StopTrace();
  EXPECT_EQ(frametest::readFile(file_), "");
}

TEST_F(FrameTraceTest, EnvironmentPathWithoutAFileName) {
  // Environment changes affect the whole process, so they are made in a forked child. Its exit
  // status names the step that failed, and 0 means that all passed.
  int rc = frametest::runInChild([&] {
    unsetenv("VEXKM_TRACE_FILE");
    if (VEXKM_StartTrace("VEXKM", nullptr, 3, 0) != 1) return 1;  // nothing to switch on
    if (VEXTrace::s_defaultTracePtr->isOn()) return 2;
    setenv("VEXKM_TRACE_FILE", file_.c_str(), 1);
    // Both flags are 0 here, yet the entry record is expected in the file named by the variable.
    if (VEXKM_StartTrace("VEXKM", nullptr, 0, 0) != 0) return 3;
    if (VEXTrace::s_defaultTracePtr->fileName() != file_) return 4;
    (void)tracedEntry([] { return 0; });
    VEXKM_StopTrace();
    return frametest::readFile(file_).find("KMCMS_TestEntry()") == std::string::npos ? 5 : 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(FrameTraceTest, RefusedSwitchReturnsOne) {
  // The parent directories do not exist and are not created, so the switch fails with 1 whatever
  // masks are asked for, and the trace stays off.
  std::string missing = dir_.file("no/such/dir/trace.log");
  EXPECT_EQ(VEXKM_StartTrace("VEXKM", missing.c_str(), 3, 0), 1);
  EXPECT_EQ(VEXKM_StartTrace("VEXKM", missing.c_str(), 1, 0x1000), 1);
  EXPECT_FALSE(VEXTrace::s_defaultTracePtr->isOn());
}

// ----------------------------------------------------- the call-trace log

const std::regex kPlainLine(R"(^\d{8}\|\d{2}:\d{2}:\d{2} \|  (.*)$)");

// The time stamp is captured from the first line and reused, so no particular time zone is
// assumed. After the bar come depth + 1 spaces and then the marker: depth 2 gives three spaces and
// ">", depth 1 gives two and "<". A plain line has a blank where the marker would be.
TEST(FrameCallTraceLog, LineFormat) {
  std::time_t when = 0;
  std::string plain = vexkm::calltrace::formatLine(vexkm::calltrace::kPlain, 0, "hello", when);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(plain, m, std::regex(R"(^(\d{8}\|\d{2}:\d{2}:\d{2}) \|  hello\n$)")))
      << plain;
  EXPECT_EQ(vexkm::calltrace::formatLine(vexkm::calltrace::kEnter, 2, "f", when),
            m[1].str() + " |   >f\n");
  EXPECT_EQ(vexkm::calltrace::formatLine(vexkm::calltrace::kLeave, 1, "f", when),
            m[1].str() + " |  <f\n");
}

TEST(FrameCallTraceLog, SpecialSwitchOpensOnlyTheLogInTheCurrentDirectory) {
  frametest::TempDir dir;
  int rc = frametest::runInChild([&] {
    // The log is opened by a relative name, so the child moves into its own temporary directory.
    // Neither the move nor the open log reaches the parent or other tests.
    if (chdir(dir.path().c_str()) != 0) return 1;
    if (KMCallTrace_IsEnabled()) return 2;
    // This exact tag together with flags 8 and 4096 selects the call-trace log instead of the
    // ordinary trace.
    if (VEXKM_StartTrace("specialDifferentLogTag", "ruvcdbg.log", 8, 4096) != 0) return 3;
    if (!KMCallTrace_IsEnabled()) return 4;
    if (VEXTrace::s_defaultTracePtr->isOn()) return 5;  // nothing else switched on
    // The message reaches the file as text, whatever it contains.
    VEXKM_CALLTRACE("alg=%d, returnValue=%u", 3, 4294967295u);
    // The percent signs arrive inside an argument, so they must be written as they are and not
    // taken for conversions.
    VEXKM_CALLTRACE("%s", "100%s %n %x");
    // WriteLine takes a finished message, not a format, so its %d stays in the text.
    KMCallTrace_WriteLine(vexkm::calltrace::kPlain, "plain %d text");
    // A message of more than 2000 characters must arrive whole, up to its closing "end".
    std::string big(2000, 'b');
    VEXKM_CALLTRACE("long %s end", big.c_str());
    struct stat st;
    if (stat("ruvcdbg.log", &st) != 0) return 6;
    // Only the owner may read or write the log; group and others get no access.
    if ((st.st_mode & 0777) != 0600) return 7;
    KMCallTrace_Close();
    auto lines = frametest::readLines("ruvcdbg.log");
    if (lines.size() != 4) return 8;
    const char* messages[] = {"alg=3, returnValue=4294967295", "100%s %n %x", "plain %d text"};
    for (int i = 0; i < 3; ++i) {
      std::smatch m;
      // Codes 10 to 12 name the short message that differs, and 13 stands for the long one.
      if (!std::regex_match(lines[i], m, kPlainLine) || m[1] != messages[i]) return 10 + i;
    }
    if (lines[3].find("long " + big + " end") == std::string::npos) return 13;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(FrameCallTraceLog, OtherFlagsAreAnOrdinaryTraceSwitch) {
  frametest::TempDir dir;
  int rc = frametest::runInChild([&] {
    if (chdir(dir.path().c_str()) != 0) return 1;
    // Flags 9 instead of 8 are enough to miss the special case. They then act as in
    // SwitchSetsTheMasks, where 4096 is 0x1000: component mask 0x83, entry level only.
    if (VEXKM_StartTrace("specialDifferentLogTag", "ruvcdbg.log", 9, 4096) != 0) return 2;
    if (KMCallTrace_IsEnabled()) return 3;
    VEXTrace* t = VEXTrace::s_defaultTracePtr;
    if (!t->isOn() || t->componentMask() != 0x83 || t->levelMask() != 0x80000000u) return 4;
    VEXKM_StopTrace();
    if (VEXKM_StartTrace(nullptr, "ruvcdbg.log", 8, 4096) != 0) return 5;  // null tag: no match
    if (KMCallTrace_IsEnabled()) return 6;
    VEXKM_StopTrace();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(FrameCallTraceLog, OffWritesNoFile) {
  frametest::TempDir dir;
  int rc = frametest::runInChild([&] {
    if (chdir(dir.path().c_str()) != 0) return 1;
    VEXKM_CALLTRACE("x %d", 1);
    KMCallTrace_WriteLine(0, "y");
    // Neither way of writing may create the file while the log is off.
    return access("ruvcdbg.log", F_OK) == 0 ? 2 : 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(FrameCallTraceLog, ReopeningTruncatesAndClosesTheOldFile) {
  frametest::TempDir dir;
  int rc = frametest::runInChild([&] {
    if (chdir(dir.path().c_str()) != 0) return 1;
    if (VEXKM_StartTrace("specialDifferentLogTag", "ruvcdbg.log", 8, 4096) != 0) return 2;
    VEXKM_CALLTRACE("first");
    if (VEXKM_StartTrace("specialDifferentLogTag", "ruvcdbg.log", 8, 4096) != 0) return 3;
    VEXKM_CALLTRACE("second");
    // Only one descriptor of the process is open on the log.
    int open = 0;
    // Linux lists the open descriptors of a process here as symbolic links. Counting must happen
    // before the log is closed, or a descriptor left over from the first opening could not be told
    // from the current one.
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      // With an error code, an entry that can't be resolved is skipped instead of throwing out of
      // the child.
      std::error_code ec;
      auto target = std::filesystem::read_symlink(fd.path(), ec);
      if (!ec && target.filename() == "ruvcdbg.log") ++open;
    }
    if (open != 1) return 5;
    KMCallTrace_Close();
    auto lines = frametest::readLines("ruvcdbg.log");
    // Only "second" may remain, because opening the log again empties the file.
    if (lines.size() != 1 || lines[0].find("second") == std::string::npos) return 4;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST(FrameCallTraceLog, FailedOpenLeavesTheLogOffAndReportsIt) {
  frametest::TempDir dir;
  int rc = frametest::runInChild([&] {
    if (chdir(dir.path().c_str()) != 0) return 1;
    // A directory of that name cannot be opened as the log.
    if (mkdir("ruvcdbg.log", 0700) != 0) return 2;
    // The failure shows in the return value, 1, and the log must not count as enabled afterwards.
    if (VEXKM_StartTrace("specialDifferentLogTag", "ruvcdbg.log", 8, 4096) != 1) return 3;
    if (KMCallTrace_IsEnabled()) return 4;
    // The name has to be free again before the link can be made.
    if (rmdir("ruvcdbg.log") != 0) return 5;
    // A symbolic link is not followed: the file it names stays untouched.
    { std::ofstream("target.txt") << "keep"; }
    if (symlink("target.txt", "ruvcdbg.log") != 0) return 6;
    if (VEXKM_StartTrace("specialDifferentLogTag", "ruvcdbg.log", 8, 4096) != 1) return 7;
    if (KMCallTrace_IsEnabled()) return 8;
    // With the log off this message is dropped, so it can't reach the link's target either.
    VEXKM_CALLTRACE("lost");
    return frametest::readFile("target.txt") == "keep" ? 0 : 9;
  });
  EXPECT_EQ(rc, 0);
}

TEST(FrameCallTraceLog, LinesFromSeveralThreadsStayWhole) {
  frametest::TempDir dir;
  int rc = frametest::runInChild([&] {
    if (chdir(dir.path().c_str()) != 0) return 1;
    if (VEXKM_StartTrace("specialDifferentLogTag", "ruvcdbg.log", 8, 4096) != 0) return 2;
    // 8 threads of 200 lines make 1600 lines. The pattern below accepts a single digit for the
    // thread, so more than ten threads would need a wider one.
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < kLines; ++i) VEXKM_CALLTRACE("thread %d line %d tail", t, i);
      });
    // All writers must be finished before the log is closed, or late lines would be missing from
    // the count.
    for (auto& th : threads) th.join();
    KMCallTrace_Close();
    auto lines = frametest::readLines("ruvcdbg.log");
    if (lines.size() != kThreads * kLines) return 3;
    std::regex shape(R"(^\d{8}\|\d{2}:\d{2}:\d{2} \|  thread \d line \d+ tail$)");
    for (const auto& l : lines)
      if (!std::regex_match(l, shape)) return 4;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
