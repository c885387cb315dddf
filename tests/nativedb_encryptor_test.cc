// Password encryptors: the companion's holders and the library's own.
#include <gtest/gtest.h>

#include <cstring>

#include "nativedb_testutil.h"
#include "vexoxapasswordencryptor.h"
#include "vexpasswordencryptor.h"
#include "vextrace.h"

using namespace nativedb_test;

namespace {

// Takes password holders through filling, reading back, comparing and clearing. Each test builds a
// holder from a VEXBuffer made by password() and checks it through getPassword, getLength and
// getFlag, in plain and stepped-up form where the two could differ. Copying and clearing setters
// are told apart by what is left in the source buffer afterwards. The last test also swaps the
// static default trace pointer for a local trace, and has to put it back before that trace goes
// out of scope.
TEST(NativeDbPasswordEncryptor, HoldsACopyAndGivesItBack) {
  for (bool steppedUp : {false, true}) {
    VEXBuffer src = password("hello world");
    VEXPasswordEncryptor e(src);
    if (steppedUp) e.stepUp();
    EXPECT_EQ(e.isSteppedUp(), steppedUp);
    EXPECT_EQ(src.view(), "hello world") << "the constructor copies";
    EXPECT_EQ(e.getLength(), 11u);
    VEXBuffer out = e.getPassword();
    EXPECT_EQ(out.view(), "hello world");
    EXPECT_TRUE(out.isSensitive());
    // Replacing the password with an empty one must bring the length from 11 down to 0. The second
    // argument, true, is what getFlag then reports as 1 until clearFlag.
    e.setPassword(password(""), true);
    EXPECT_EQ(e.getLength(), 0u);
    EXPECT_TRUE(e.getPassword().empty());
    EXPECT_EQ(e.getFlag(), 1);
    e.clearFlag();
    EXPECT_EQ(e.getFlag(), 0);
  }
}

TEST(NativeDbPasswordEncryptor, WritableBufferIsCleared) {
  VEXPasswordEncryptor e;
  VEXBuffer src = password("to be cleared");
  e.setPasswordAndClear(src, false);
  EXPECT_TRUE(src.empty());
  EXPECT_EQ(e.getPassword().view(), "to be cleared");
}

TEST(NativeDbPasswordEncryptor, EqualityAndAssignment) {
  VEXPasswordEncryptor a(password("one")), b(password("one")), c(password("two")), d;
  b.stepUp();
  const VEXPasswordEncryptor* all[] = {&a, &b, &c, &d};
  // Compares all 16 ordered pairs, each holder with itself included; exactly one of == and != may
  // hold for a pair.
  for (const auto* x : all)
    for (const auto* y : all) EXPECT_NE(*x == *y, *x != *y);
  EXPECT_TRUE(a == b) << "held form does not matter";
  EXPECT_FALSE(a == c);
  d = c;
  EXPECT_TRUE(d == c);
  VEXPasswordEncryptor copy(b);
  // A copy takes over the stepped-up state of its source, yet still gives back the readable
  // password.
  EXPECT_TRUE(copy.isSteppedUp());
  EXPECT_EQ(copy.getPassword().view(), "one");
}

TEST(NativeDbPasswordEncryptor, NamesAndKinds) {
  VEXPasswordEncryptor e;
  EXPECT_TRUE(e.isKindOf("VEXPasswordEncryptor"));
  EXPECT_TRUE(e.isKindOf(VEXString("VEXPasswordEncryptor")));
  EXPECT_FALSE(e.isKindOf("VEXTmpPasswordEncryptor"));
  EXPECT_FALSE(e.isKindOf(nullptr));
  EXPECT_STREQ(e.getInstanceName(), "VEXPasswordEncryptor");
  VEXTmpPasswordEncryptor t(password("tmp"));
  EXPECT_TRUE(t.isKindOf("VEXTmpPasswordEncryptor"));
  EXPECT_STREQ(t.getInstanceName(), "VEXTmpPasswordEncryptor");
  EXPECT_EQ(t.getPassword().view(), "tmp");
  EXPECT_EQ(t.getLength(), 3u);
  t.clear();
  EXPECT_EQ(t.getLength(), 0u);
}

TEST(NativeDbOXAPasswordEncryptor, SteppedUpAndNamedAsTheBase) {
  VEXOXAPasswordEncryptor e;
  EXPECT_TRUE(e.isSteppedUp());
  EXPECT_EQ(e.getLength(), 0u);
  EXPECT_TRUE(e.isKindOf("VEXPasswordEncryptor"));
  // The derived class answers to the base name only, so isKindOf cannot tell the two apart.
  EXPECT_FALSE(e.isKindOf("VEXOXAPasswordEncryptor"));
  EXPECT_STREQ(e.getInstanceName(), "VEXPasswordEncryptor");
  VEXBuffer src = password("from the caller");
  e.setPasswordAndClear(src, true);
  EXPECT_TRUE(src.empty());
  EXPECT_EQ(e.getPassword().view(), "from the caller");
  EXPECT_EQ(e.getFlag(), 1);
  e.clearFlag();
  EXPECT_EQ(e.getFlag(), 0);
  VEXPasswordEncryptor other(password("x"));
  e = other;
  EXPECT_TRUE(e == other);
  EXPECT_FALSE(e != other);
}

TEST(NativeDbOXAPasswordEncryptor, TracesTheClearingWithoutThePassword) {
  TempDir dir;
  std::string log = dir.file("trace.log");
  VEXTrace trace;
  ASSERT_TRUE(trace.turnOn(0, 0xffffffffu, 0xffffffffu, log.c_str(), VEXTrace::kDefaultFileSize, 1));
  VEXTrace* saved = VEXTrace::s_defaultTracePtr;
  // The static pointer now refers to a local object. The encryptor lives in an inner block so that
  // its destructor also runs while tracing is on.
  VEXTrace::s_defaultTracePtr = &trace;
  {
    VEXOXAPasswordEncryptor e;
    VEXBuffer src = password("TopSecretValue");
    e.setPasswordAndClear(src, false);
  }
  VEXTrace::s_defaultTracePtr = saved;
  trace.turnOff();
  std::string text = readFile(log);
  // Finding the message first proves that something was logged; without it, the search for the
  // password would pass on an empty log as well.
  EXPECT_NE(text.find("NB: source password cleared"), std::string::npos) << text;
  EXPECT_EQ(text.find("TopSecretValue"), std::string::npos);
}

}  // namespace
