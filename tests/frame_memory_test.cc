// Memory and string functions: one allocator with malloc/free, the
// wipe-and-free helper, derived file names and the code-page conversions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vexkm.h"
#include "vexkmutil.h"
#include "vexutility.h"

namespace {

TEST(FrameMemory, LibraryAndProcessHeapAreOneAllocator) {
  // Under ASan a mismatch between the two would be reported.
  void* a = VEXKM_Malloc(32);
  ASSERT_NE(a, nullptr);
  std::memset(a, 1, 32);
  std::free(a);
  void* b = std::malloc(16);
  VEXKM_Free(b);
  char* s = VEXKM_Strdup("label");
  std::free(s);
  VEXKM_Free(nullptr);
}

TEST(FrameMemory, CallocZeroesAndReallocKeepsTheContents) {
  auto* p = static_cast<unsigned char*>(VEXKM_Calloc(10, 7));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 70; ++i) ASSERT_EQ(p[i], 0);
  std::memcpy(p, "abcdef", 6);
  p = static_cast<unsigned char*>(VEXKM_Realloc(p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, "abcdef", 6), 0);
  VEXKM_Free(p);
  void* fresh = VEXKM_Realloc(nullptr, 8);
  ASSERT_NE(fresh, nullptr);
  VEXKM_Free(fresh);
}

TEST(FrameMemory, Strdup) {
  EXPECT_EQ(VEXKM_Strdup(nullptr), nullptr);
  char* empty = VEXKM_Strdup("");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  VEXKM_Free(empty);
  const char* text = "CN=Test, O=Example";
  char* copy = VEXKM_Strdup(text);
  EXPECT_STREQ(copy, text);
  EXPECT_NE(copy, text);
  VEXKM_Free(copy);
}

// The wipe observer sees the storage after the wipe and before the free.
struct Seen {
  int calls = 0;
  bool allZero = true;
  size_t lastLen = 0;
};
Seen g_seen;
void observe(const void* p, size_t len) {
  ++g_seen.calls;
  g_seen.lastLen = len;
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < len; ++i)
    if (b[i] != 0) g_seen.allZero = false;
}

class FrameWipe : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = Seen();
    old_ = vexkm::setWipeObserver(&observe);
  }
  void TearDown() override { vexkm::setWipeObserver(old_); }
  vexkm::WipeObserver old_ = nullptr;
};

TEST_F(FrameWipe, BufferIsZeroedBeforeItIsFreed) {
  auto* secret = static_cast<unsigned char*>(VEXKM_Malloc(64));
  std::memset(secret, 0x5A, 64);
  KMCMS_WipeAndFree(secret, 64);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.lastLen, 64u);
  EXPECT_TRUE(g_seen.allZero);
}

TEST_F(FrameWipe, ZeroLengthStillFreesAndNullDoesNothing) {
  // With length 0 the storage is freed all the same (LeakSanitizer would
  // report it otherwise).
  KMCMS_WipeAndFree(VEXKM_Malloc(8), 0);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.lastLen, 0u);
  KMCMS_WipeAndFree(nullptr, 10);
  EXPECT_EQ(g_seen.calls, 1);
}

TEST(FrameDerivedFileName, ReplacesOrAppendsTheExtension) {
  struct Case {
    const char* name;
    const char* ext;
    const char* derived;
  } cases[] = {
      {"key.kdb", ".sth", "key.sth"},
      {"/var/db/key.kdb", ".rdb", "/var/db/key.rdb"},
      {"key", ".kdb", "key.kdb"},
      {"a.b.kdb", ".crl", "a.b.crl"},
      {"dir.d/key", ".kdb", "dir.d/key.kdb"},
      {"dir/.hidden", ".sth", "dir/.hidden.sth"},
      {"key.", ".sth", "key.sth"},
      {"key.kdb", "", "key"},
  };
  for (const Case& c : cases) {
    VEXString out("untouched");
    EXPECT_EQ(KMCMS_GetDerivedFileName(out, c.name, c.ext), 0) << c.name;
    EXPECT_EQ(out.str(), c.derived) << c.name;
  }
  for (const char* bad : {"", "dir/"}) {
    VEXString out("untouched");
    EXPECT_NE(KMCMS_GetDerivedFileName(out, bad, ".sth"), 0) << bad;
    EXPECT_EQ(out.str(), "untouched");
  }
}

TEST(FrameCodePages, ConversionsLeaveTextOnThisHost) {
  char text[] = "Hello, key database";
  VEXKM_A2E(text, static_cast<int>(std::strlen(text)));
  EXPECT_STREQ(text, "Hello, key database");
  VEXKM_E2A(text, static_cast<int>(std::strlen(text)));
  EXPECT_STREQ(text, "Hello, key database");
  VEXKM_A2E(nullptr, 5);
  VEXKM_E2A(nullptr, 5);
}

TEST(FrameCodePages, NeverWritesOrReadsBeyondTheLength) {
  // A buffer of exactly length bytes, without a terminating zero: ASan would
  // see any access past it.
  std::vector<char> exact = {'a', 'b', 'c'};
  VEXKM_A2E(exact.data(), 3);
  EXPECT_EQ(std::string(exact.begin(), exact.end()), "abc");
  // Shorter length than the text: only that many bytes are touched.
  char longer[] = "abcdef";
  VEXKM_E2A(longer, 2);
  EXPECT_STREQ(longer, "abcdef");
  // Embedded zero byte: the bytes after it stay as they were.
  char embedded[] = {'x', '\0', 'y', 'z'};
  VEXKM_A2E(embedded, 4);
  EXPECT_EQ(embedded[0], 'x');
  EXPECT_EQ(embedded[2], 'y');
  EXPECT_EQ(embedded[3], 'z');
  // Length 0 and negative lengths change nothing.
  char keep[] = "keep";
  VEXKM_A2E(keep, 0);
  VEXKM_A2E(keep, -4);
  EXPECT_STREQ(keep, "keep");
}

TEST(FrameCodePages, CompanionConversionsAreIdentity) {
  EXPECT_EQ(VEXUtility::hostStringToNetString("x y").str(), "x y");
  EXPECT_EQ(VEXUtility::netStringToHostString("").str(), "");
}

}  // namespace
