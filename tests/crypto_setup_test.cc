// The key-management layer's crypto set-up: the process-wide factory, the
// crypto modes and their codes, the FIPS switch, key-size questions, the
// private-key functions on DER and random data.
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "crypto_test_util.h"
#include "vexerrors.h"
#include "vexkm.h"
#include "vexkmcms_crypto.h"
#include "vexkmcms_privkey.h"
#include "vexkmcms_random.h"
#include "vexkryutility.h"

using namespace cryptotest;

extern "C" {
__attribute__((weak)) void VEXKM_FreeMutexTable(void);
__attribute__((weak)) int VEXKM_CreateMutexSem(void);
}

namespace {
// The factory, the mode and the FIPS switch belong to the process, not to a test, so they are
// reset on both sides of each test. A test therefore starts with no factory at all and must call
// KMCMS_InitAlgorithmFactory or choose a provider itself.
class CryptoSetup : public ::testing::Test {
 protected:
  void SetUp() override { KMCMS_ResetCryptoStateForTesting(); }
  void TearDown() override {
    // Disarms a forced attach failure that a test armed but never used up; otherwise the next
    // attach in a later test would fail.
    VEXKRYCompositeAlgorithmFactory::failNextAttachForTesting(0);
    KMCMS_ResetCryptoStateForTesting();
  }
};

int setInfo(unsigned char fips, unsigned char provider) {
  VEXKM_CryptoInfo info{fips, provider};
  return VEXKM_SetCryptoInfo(&info);
}

}  // namespace

// Races eight first initialisations: each caller must get 0 and see the same factory, whichever
// thread creates it.
TEST_F(CryptoSetup, InitOnceFromEightThreadsAtOnce) {
  constexpr int kThreads = 8;
  // Start barrier: threads spin until the count reaches eight, so the calls overlap instead of
  // running one after another.
  std::atomic<int> ready{0};
  // Starts at -1 so that a thread which never stored its result can't pass for success. Each
  // thread writes its own element, and the elements are read after the joins, so no lock is
  // needed.
  std::vector<int> results(kThreads, -1);
  std::vector<const void*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      results[i] = KMCMS_InitAlgorithmFactory();
      // Just the address is kept. The process-wide holder keeps the factory alive after this
      // temporary pointer is gone.
      seen[i] = KMCMS_GetAlgorithmFactory().get();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], 0);
    EXPECT_NE(seen[i], nullptr);
    EXPECT_EQ(seen[i], seen[0]) << "one factory for the process";
  }
  // Initialisation attaches the software implementation but leaves the mode at None; the mode
  // changes when a provider is chosen or the FIPS switch acts.
  EXPECT_EQ(KMCMS_GetCryptoMode(), vexkm::kCryptoModeNone);
  auto f = KMCMS_GetAlgorithmFactory();
  ASSERT_TRUE(f);
  EXPECT_STREQ(f->impl(0).getName(), "SOFTWARE");
  EXPECT_FALSE(f->isFIPS());
  // A second initialisation changes nothing.
  EXPECT_EQ(KMCMS_InitAlgorithmFactory(), 0);
  EXPECT_EQ(KMCMS_GetAlgorithmFactory().get(), seen[0]);
}

// One row: the two input bytes, the expected return code, and the mode and implementation name
// expected afterwards. Refused rows carry a null name, which is never compared.
struct ModeCase {
  unsigned char fips, provider;
  int rc;
  int mode;  // -1: unchanged
  const char* impl;
};

TEST_F(CryptoSetup, EveryProviderChoiceAndItsCode) {
  const ModeCase cases[] = {
      {0, 0, 0, vexkm::kCryptoModeSoftware, "SOFTWARE"},
      {0, 1, 0, vexkm::kCryptoModeBSAFE, "BSAFE"},
      {0, 2, 0, vexkm::kCryptoModeOXA, "OXA"},
      {1, 2, 0, vexkm::kCryptoModeOXAFIPS, "OXA (FIPS)"},
      {1, 0, 0, vexkm::kCryptoModeOXAFIPS, "OXA (FIPS)"},  // FIPS through the software byte
      {2, 2, 0, vexkm::kCryptoModeOXA, "OXA"},               // only 1 means FIPS
      {1, 1, VEXKM_ERR_FIPS_CONFLICT_SETTING, -1, nullptr},
      {0, 3, VEXKM_ERR_PARAMETER, -1, nullptr},
      {0, 7, VEXKM_ERR_PARAMETER, -1, nullptr},
  };
  ASSERT_EQ(KMCMS_InitAlgorithmFactory(), 0);
  for (const auto& c : cases) {
    // Start every case from a known other state.
    ASSERT_EQ(setInfo(0, 1), 0);
    // Holding the old factory also keeps its address in use, so a new factory can't be allocated
    // there and make the pointer comparison misleading.
    auto before = KMCMS_GetAlgorithmFactory();
    int modeBefore = KMCMS_GetCryptoMode();
    // The bytes are cast to int so that a failure prints numbers rather than control characters.
    EXPECT_EQ(setInfo(c.fips, c.provider), c.rc) << int(c.fips) << "," << int(c.provider);
    auto after = KMCMS_GetAlgorithmFactory();
    // A refused choice must leave both halves of the state alone: the mode still says BSAFE and
    // the factory is the same object.
    if (c.mode < 0) {
      EXPECT_EQ(KMCMS_GetCryptoMode(), modeBefore);
      EXPECT_EQ(after.get(), before.get());
    } else {
      EXPECT_EQ(KMCMS_GetCryptoMode(), c.mode);
      // Row {0, 1} repeats the choice made just before it, and even that must produce a new
      // object.
      EXPECT_NE(after.get(), before.get()) << "a provider choice always makes a new factory";
      EXPECT_STREQ(after->impl(0).getName(), c.impl);
      // Row {2, 2} shows why the mode decides here and not the input byte: fips is non-zero, yet
      // the result is plain OXA and both FIPS questions answer false.
      EXPECT_EQ(after->isFIPS(), c.mode == vexkm::kCryptoModeOXAFIPS);
      EXPECT_EQ(KMCMS_IsFIPSMode(), c.mode == vexkm::kCryptoModeOXAFIPS);
    }
  }
  EXPECT_EQ(VEXKM_SetCryptoInfo(nullptr), VEXKM_ERR_PARAMETER);
}

// Initialisation finds a factory already in place, reports success and keeps it, so a caller may
// choose the provider first without losing the choice.
TEST_F(CryptoSetup, ProviderChosenBeforeInitIsKept) {
  ASSERT_EQ(setInfo(0, 1), 0);
  auto chosen = KMCMS_GetAlgorithmFactory();
  ASSERT_EQ(KMCMS_InitAlgorithmFactory(), 0);
  EXPECT_EQ(KMCMS_GetAlgorithmFactory().get(), chosen.get());
  EXPECT_EQ(KMCMS_GetCryptoMode(), vexkm::kCryptoModeBSAFE);
}

// The replacement must be complete before it is published: when the attach fails, callers go on
// with the OXA factory and the mode that matches it.
TEST_F(CryptoSetup, FailedAttachLeavesTheOldFactoryAndMode) {
  ASSERT_EQ(KMCMS_InitAlgorithmFactory(), 0);
  ASSERT_EQ(setInfo(0, 2), 0);
  auto before = KMCMS_GetAlgorithmFactory();
  // Arms a single failure for the next attach. The provider error inside the library reaches the
  // caller as VEXKM_ERR_CRYPTO.
  VEXKRYCompositeAlgorithmFactory::failNextAttachForTesting(VEXErr::CRYPTO_PROVIDER);
  EXPECT_EQ(setInfo(0, 0), VEXKM_ERR_CRYPTO);
  EXPECT_EQ(KMCMS_GetAlgorithmFactory().get(), before.get());
  EXPECT_EQ(KMCMS_GetCryptoMode(), vexkm::kCryptoModeOXA);
}

// A failed first attempt must not count as done. The armed failure is used up by the first call,
// so the second one attaches normally.
TEST_F(CryptoSetup, FailedInitCanBeRetried) {
  VEXKRYCompositeAlgorithmFactory::failNextAttachForTesting(VEXErr::CRYPTO_PROVIDER);
  EXPECT_EQ(KMCMS_InitAlgorithmFactory(), VEXKM_ERR_CRYPTO);
  EXPECT_FALSE(KMCMS_GetAlgorithmFactory());
  EXPECT_EQ(KMCMS_InitAlgorithmFactory(), 0);
  EXPECT_TRUE(KMCMS_GetAlgorithmFactory());
}

// The switch remembers separately that "on" and "off" have each acted. After on and off, a further
// call in either direction returns 0 and changes nothing, so a return of 0 doesn't prove that FIPS
// is active; the mode does.
TEST_F(CryptoSetup, FIPSSwitchActsOncePerDirection) {
  ASSERT_EQ(KMCMS_InitAlgorithmFactory(), 0);
  EXPECT_EQ(VEXKM_SetFIPSOn(1), 0);
  EXPECT_EQ(KMCMS_GetCryptoMode(), vexkm::kCryptoModeOXAFIPS);
  auto fips = KMCMS_GetAlgorithmFactory();
  EXPECT_TRUE(fips->isFIPS());
  EXPECT_EQ(VEXKM_SetFIPSOn(1), 0);
  EXPECT_EQ(KMCMS_GetAlgorithmFactory().get(), fips.get()) << "second switch-on touches nothing";
  EXPECT_EQ(VEXKM_SetFIPSOn(0), 0);
  EXPECT_EQ(KMCMS_GetCryptoMode(), vexkm::kCryptoModeOXA);
  auto off = KMCMS_GetAlgorithmFactory();
  EXPECT_EQ(VEXKM_SetFIPSOn(7), 0);  // on again: already done
  EXPECT_EQ(KMCMS_GetCryptoMode(), vexkm::kCryptoModeOXA);
  EXPECT_EQ(KMCMS_GetAlgorithmFactory().get(), off.get());
  EXPECT_EQ(VEXKM_SetFIPSOn(0), 0);
  EXPECT_EQ(KMCMS_GetAlgorithmFactory().get(), off.get());
}

// Switching off tries OXA first. The armed failure hits that attempt alone, so the BSAFE attach
// that follows succeeds and the caller sees 0.
TEST_F(CryptoSetup, FIPSOffFallsBackToBSAFE) {
  ASSERT_EQ(KMCMS_InitAlgorithmFactory(), 0);
  VEXKRYCompositeAlgorithmFactory::failNextAttachForTesting(VEXErr::CRYPTO_PROVIDER);
  EXPECT_EQ(VEXKM_SetFIPSOn(0), 0);
  EXPECT_EQ(KMCMS_GetCryptoMode(), vexkm::kCryptoModeBSAFE);
}

// A failed switch-on still uses up that direction: the first call reports the error, the second
// returns 0 without trying, and the mode stays None with the old factory in place.
TEST_F(CryptoSetup, FailedFIPSOnIsNotRetried) {
  ASSERT_EQ(KMCMS_InitAlgorithmFactory(), 0);
  auto before = KMCMS_GetAlgorithmFactory();
  VEXKRYCompositeAlgorithmFactory::failNextAttachForTesting(VEXErr::CRYPTO_FIPS);
  EXPECT_EQ(VEXKM_SetFIPSOn(1), VEXKM_ERR_CRYPTO);
  EXPECT_EQ(KMCMS_GetCryptoMode(), vexkm::kCryptoModeNone);
  EXPECT_EQ(VEXKM_SetFIPSOn(1), 0);
  EXPECT_EQ(KMCMS_GetCryptoMode(), vexkm::kCryptoModeNone);
  EXPECT_EQ(KMCMS_GetAlgorithmFactory().get(), before.get());
}

// Holders keep a replaced factory alive; operations running on it while the
// provider changes under them finish normally (ASan watches for misuse).
TEST_F(CryptoSetup, ReplacedFactoryLivesWhileInUse) {
  ASSERT_EQ(KMCMS_InitAlgorithmFactory(), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> signatures{0};
  // Built once before the threads start and then only read by them, so it can be shared without a
  // lock.
  const VEXBuffer alg = [] {
    VEXKRYSignatureScheme s;
    s.keyAlgorithm = VEXKRYKeyAlgorithm::EC;
    return s.toAlgorithmIdentifier();
  }();
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w) {
    workers.emplace_back([&] {
      while (!stop.load()) {
        // Each round takes its own reference, so generating, signing and verifying all run on one
        // factory even if the provider changes between the steps.
        auto f = KMCMS_GetAlgorithmFactory();
        VEXKRYKeyPair kp = VEXKRYUtility::generateKeyPair_ECDSA(256, nullptr, *f);
        VEXBuffer sig = VEXKRYUtility::signData(kp.privateKey, alg, bytes("x"), *f);
        if (VEXKRYUtility::verifyData(kp.publicKey, alg, bytes("x"), sig, *f)) signatures.fetch_add(1);
      }
    });
  }
  // i % 3 cycles through software, BSAFE and OXA, which makes thirty replacements, ten for each
  // provider.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(setInfo(0, static_cast<unsigned char>(i % 3)), 0);
  while (signatures.load() < 10) std::this_thread::yield();
  // Set once at least ten signatures have verified, so the test can't pass with workers that did
  // nothing.
  stop = true;
  for (auto& t : workers) t.join();

  auto held = KMCMS_GetAlgorithmFactory();
  ASSERT_EQ(setInfo(0, 2), 0);
  EXPECT_NE(held.get(), KMCMS_GetAlgorithmFactory().get());
  // The count is dependable here because the workers have been joined and the process has moved on
  // to the new factory.
  EXPECT_EQ(held.use_count(), 1) << "only this holder keeps the old factory";
  EXPECT_EQ(VEXKRYUtility::generateRandomData(8, nullptr, *held).length(), 8u);
}

// The range runs past both ends of the accepted codes. For example, 2 and 4 answer 0xFFFFFFFF (no
// limit), while -1, 3 and 8 answer 0.
TEST_F(CryptoSetup, KeySizeAndKRBQuestions) {
  for (int alg = -1; alg <= 9; ++alg) {
    bool unlimited = alg == 1 || alg == 2 || (alg >= 4 && alg <= 7);
    EXPECT_EQ(VEXKM_GetMaxCryptoKeySize(alg), unlimited ? 0xFFFFFFFFu : 0u) << alg;
    EXPECT_EQ(VEXKM_IsKRBGenerationAllowed(alg), 0) << alg;
  }
}

namespace {
// The trace writer is a plain function without a context argument, so the lines need a static
// home. There is no lock; the one test using it makes its calls from a single thread.
std::vector<std::string>& callTraceLines() {
  static std::vector<std::string> lines;
  return lines;
}
void recordLine(const char* line) { callTraceLines().push_back(line); }
}  // namespace

TEST_F(CryptoSetup, CallTraceLines) {
  callTraceLines().clear();
  KMCMS_SetCallTraceWriter(recordLine);
  ASSERT_EQ(KMCMS_InitAlgorithmFactory(), 0);
  ASSERT_EQ(setInfo(0, 2), 0);
  ASSERT_EQ(setInfo(0, 1), 0);
  ASSERT_EQ(setInfo(0, 0), 0);
  VEXKM_GetMaxCryptoKeySize(3);
  // Removed before the comparison, so calls made later, such as those in TearDown, don't reach the
  // recorder.
  KMCMS_SetCallTraceWriter(nullptr);
  // Compared whole and in order: one line for each of the five calls, with the step number 0010,
  // 0020 or 0030 telling which provider was attached.
  const std::vector<std::string> expected = {
      "KMCMS_InitAlgorithmFactory 0100, AlgFactoryImpl is VEXKRYAttachInfo::SOFTWARE()",
      "KMCMS_SetCryptoInfo(1 args) 0010 attach OXA",
      "KMCMS_SetCryptoInfo(1 args) 0020 attach BSAFE",
      "KMCMS_SetCryptoInfo(1 args) 0030 attach SOFTWARE (system default)",
      "alg=3, returnValue=0"};
  EXPECT_EQ(callTraceLines(), expected);
}

TEST_F(CryptoSetup, DefaultSignatureIsSHA256WithRSAInEveryMode) {
  ASSERT_EQ(KMCMS_InitAlgorithmFactory(), 0);
  for (auto [fips, provider] : {std::pair{0, 0}, {0, 1}, {0, 2}, {1, 2}}) {
    ASSERT_EQ(setInfo(fips, provider), 0);
    EXPECT_EQ(KMCMS_GetDefaultSignatureCode(), VEXKRYSignature::SHA256_WITH_RSA);
  }
  // Pins the number itself: renumbering the constants would pass the comparison above but fail
  // here.
  EXPECT_EQ(VEXKRYSignature::SHA256_WITH_RSA, 4u);
}

// The numbered mutex of the factory comes back after the table was emptied.
TEST_F(CryptoSetup, FactoryMutexComesBackAfterTheTableIsEmptied) {
  ASSERT_EQ(KMCMS_InitAlgorithmFactory(), 0);
  int n = KMCMS_GetAlgorithmFactoryMutexNumber();
  EXPECT_NE(n, 0);
  { KMCMS_AlgorithmFactoryLock hold; }
  VEXKM_FreeMutexTable();
  EXPECT_EQ(KMCMS_EnsureAlgorithmFactoryMutex(), 0);
  // The same number must come back, so code that remembered it before the table was emptied still
  // refers to the factory's mutex.
  EXPECT_EQ(KMCMS_GetAlgorithmFactoryMutexNumber(), n);
  { KMCMS_AlgorithmFactoryLock hold; }
}

// There is deliberately no initialisation. The inputs aren't valid DER either, so the expected
// code also shows that the factory is checked before the data is parsed.
TEST_F(CryptoSetup, PrivateKeyFunctionsNeedTheFactory) {
  const VEXBuffer pw = VEXKRYUtility::getPasswordAsBuffer("pw");
  EXPECT_EQ(codeOf([&] { KMCMS_EncryptPrivateKeyInfoDER(bytes("x"), pw, 7); }), VEXKM_ERR_NOT_INITIALIZED);
  EXPECT_EQ(codeOf([&] { KMCMS_DecryptPrivateKeyInfoDER(bytes("x"), pw); }), VEXKM_ERR_NOT_INITIALIZED);
  EXPECT_EQ(codeOf([&] { KMCMS_SignDataDER(bytes("x"), bytes("d"), bytes("a")); }),
            VEXKM_ERR_NOT_INITIALIZED);
}

TEST_F(CryptoSetup, PrivateKeyFunctionsOnDER) {
  ASSERT_EQ(KMCMS_InitAlgorithmFactory(), 0);
  auto f = KMCMS_GetAlgorithmFactory();
  VEXKRYKeyPair kp = VEXKRYUtility::generateKeyPair_RSA(2048, *f);
  const VEXBuffer pki = kp.privateKey.getPrivateKeyInfo();
  const VEXBuffer pw = VEXKRYUtility::getPasswordAsBuffer("key password");
  // Every database kind gets the current scheme.
  for (int kind : {-1, 0, 1, 5, 7, 8, 9}) {
    VEXBuffer epki = KMCMS_EncryptPrivateKeyInfoDER(pki, pw, kind);
    EXPECT_EQ(schemeNid(epki), NID_pbes2) << kind;
    // Decryption is given no scheme or kind; it works from the DER itself, which is why one
    // function also reads the two older forms below.
    EXPECT_TRUE(KMCMS_DecryptPrivateKeyInfoDER(epki, pw) == pki);
  }
  VEXBuffer older = KMCMS_EncryptPrivateKeyInfoDeprecatedDER(pki, pw);
  EXPECT_EQ(schemeNid(older), NID_pbe_WithSHA1And3_Key_TripleDES_CBC);
  EXPECT_TRUE(KMCMS_DecryptPrivateKeyInfoDER(older, pw) == pki);
  VEXBuffer keyring = KMCMS_EncryptPrivateKeyInfoWithPBE_DESCBC_MD2DER(pki, pw);
  EXPECT_EQ(schemeNid(keyring), NID_pbeWithMD2AndDES_CBC);
  EXPECT_TRUE(KMCMS_DecryptPrivateKeyInfoDER(keyring, pw) == pki);
  // A wrong password has its own code, so callers can tell it from a general crypto failure.
  EXPECT_EQ(codeOf([&] { KMCMS_DecryptPrivateKeyInfoDER(older, VEXKRYUtility::getPasswordAsBuffer("x")); }),
            VEXKM_ERR_DATABASE_INVALID_PASSWORD);

  VEXKRYSignatureScheme s;
  VEXBuffer alg = s.toAlgorithmIdentifier();
  VEXBuffer sig = KMCMS_SignDataDER(pki, bytes("data"), alg);
  EXPECT_TRUE(VEXKRYUtility::verifyData(kp.publicKey, alg, bytes("data"), sig, *f));

  // In FIPS mode the older schemes are not written.
  VEXKM_CryptoInfo fips{1, VEXKM_CRYPTO_PROVIDER_OXA};
  // The entry points take the process-wide factory at each call, so the switch affects the next
  // encryption although f still holds the earlier factory.
  ASSERT_EQ(VEXKM_SetCryptoInfo(&fips), 0);
  EXPECT_EQ(codeOf([&] { KMCMS_EncryptPrivateKeyInfoDeprecatedDER(pki, pw); }),
            VEXKM_ERR_CRYPTO_UNSUPPORTED_ALGORITHM);
  EXPECT_EQ(schemeNid(KMCMS_EncryptPrivateKeyInfoDER(pki, pw, 8)), NID_pbes2);
}

// Without a factory this function answers VEXKM_ERR_PARAMETER, unlike the private-key functions,
// which answer VEXKM_ERR_NOT_INITIALIZED.
TEST_F(CryptoSetup, RandomDataNeedsTheFactory) {
  char out[8];
  std::memset(out, 'Z', sizeof out);
  EXPECT_EQ(VEXKM_GenerateRandomData(4, out), VEXKM_ERR_PARAMETER);
  EXPECT_EQ(out[0], 'Z') << "output untouched after a failure";
}

TEST_F(CryptoSetup, RandomDataIsPrintableOfTheRightLength) {
  ASSERT_EQ(KMCMS_InitAlgorithmFactory(), 0);
  for (int len : {0, 1, 16, 300, 5000}) {
    // Two bytes more than the length: one for the terminator and one as a guard. For 16, out[16]
    // must become zero and out[17] must still be 'Z'.
    std::vector<char> out(static_cast<size_t>(len) + 2, 'Z');
    ASSERT_EQ(VEXKM_GenerateRandomData(len, out.data()), 0) << len;
    EXPECT_EQ(out[static_cast<size_t>(len)], '\0') << len;
    EXPECT_EQ(out[static_cast<size_t>(len) + 1], 'Z') << "nothing written past length + 1";
    std::set<char> seen;
    for (int i = 0; i < len; ++i) {
      ASSERT_GE(out[i], 32) << len;
      ASSERT_LE(out[i], 126) << len;
      seen.insert(out[i]);
    }
    if (len == 5000) {
      // 32 to 126 is 95 characters. With 5000 even draws each is expected about 53 times, so a
      // missing one points to a skewed mapping, not to chance.
      EXPECT_EQ(seen.size(), 95u) << "every printable character turns up";
    }
  }
  char a[33], b[33];
  ASSERT_EQ(VEXKM_GenerateRandomData(32, a), 0);
  ASSERT_EQ(VEXKM_GenerateRandomData(32, b), 0);
  EXPECT_STRNE(a, b);
  EXPECT_EQ(VEXKM_GenerateRandomData(4, nullptr), VEXKM_ERR_NULL_PARAMETER);
  EXPECT_EQ(VEXKM_GenerateRandomData(-1, a), VEXKM_ERR_PARAMETER);
}

// Strong means at least eight characters with a letter, a digit and something that is neither.
// "abcdef1!" just passes, "ab1!" has all three kinds but is too short, and "1234567!" lacks a
// letter. A space or a non-ASCII byte counts as the third kind, and null is simply weak.
TEST(CryptoPasswordStrength, Rules) {
  struct Case {
    const char* pw;
    unsigned char strong;
  };
  const Case cases[] = {
      {nullptr, 0},       {"", 0},           {"a1!", 0},         {"abcdefgh", 0},
      {"abcdefg1", 0},    {"abcdefg!", 0},   {"1234567!", 0},    {"abcdef1!", 1},
      {"Pass word 9", 1}, {"ab1!", 0},       {"xxxxxxx1\xc3\xa9", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VEXKM_CheckPasswordStrength(c.pw), c.strong) << (c.pw ? c.pw : "(null)");
}

// Threads that find the switch already thrown must also get 0, and the mode must end as OXA FIPS
// whoever came first.
TEST_F(CryptoSetup, FIPSSwitchFromManyThreadsActsOnce) {
  ASSERT_EQ(KMCMS_InitAlgorithmFactory(), 0);
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<int> rc(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      rc[i] = VEXKM_SetFIPSOn(1);
    });
  for (auto& t : threads) t.join();
  for (int r : rc) EXPECT_EQ(r, 0);
  EXPECT_EQ(KMCMS_GetCryptoMode(), vexkm::kCryptoModeOXAFIPS);
}
