// The token layer's catch: the code and the numbered call-trace log lines for
// every kind of failure its work can throw.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexkm.h"
#include "vexkmguard.h"
#include "vexkmpkcs11guard.h"

namespace {

std::vector<std::string>& seen() {
  static std::vector<std::string> lines;
  return lines;
}

class TokenGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    seen().clear();
    kmpkcs11::setLogObserver([](const char* line) { seen().push_back(line); });
  }
  void TearDown() override { kmpkcs11::setLogObserver(nullptr); }
};

TEST_F(TokenGuard, EachKindGivesItsCodeAndLines) {
  // The module name holds a line break: it must not start a line of its own.
  const kmpkcs11::CatchLines lines{"KMPKCS11_Test()", "module", "lib\nfake", true, 8040, 8050, 8060, 8070};
  struct Case {
    const char* what;
    int (*work)();
    int code;
    std::vector<std::string> lines;
  } cases[] = {
      {"wrong PIN", []() -> int { throw VEXPKCS11Exception("x", 1, VEXErr::PKCS11_PIN_INCORRECT); },
       VEXKM_ERR_DATABASE_INVALID_PASSWORD,
       {"KMPKCS11_Test() 8000, module=lib?fake, errCode=577014", "KMPKCS11_Test() 8010"}},
      {"function failed", []() -> int { throw VEXPKCS11Exception("x", 1, VEXErr::PKCS11_FUNCTION_FAILED); },
       VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_FUNCTION_FAILED,
       {"KMPKCS11_Test() 8000, module=lib?fake, errCode=577903", "KMPKCS11_Test() 8020"}},
      // A token number that the library's map knows is still the token
      // layer's own: not the mapped duplicate-label code.
      {"other token failure", []() -> int { throw VEXPKCS11Exception("x", 1, VEXErr::PKCS11_DUPLICATE_LABEL); },
       VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED,
       {"KMPKCS11_Test() 8000, module=lib?fake, errCode=577009", "KMPKCS11_Test() 8030"}},
      {"other companion failure", []() -> int { throw VEXDBException("x", 1, VEXErr::DB_BUSY); },
       VEXKM_ERR_DATABASE_BUSY, {"KMPKCS11_Test() 8040"}},
      {"memory", []() -> int { throw std::bad_alloc(); }, VEXKM_ERR_MEMORY_ALLOCATE, {"KMPKCS11_Test() 8050"}},
      {"library code", []() -> int { throw vexkm::CodeError(VEXKM_ERR_NO_TOKEN_PRESENT); },
       VEXKM_ERR_NO_TOKEN_PRESENT, {"KMPKCS11_Test() 8060"}},
      {"anything else", []() -> int { throw std::logic_error("x"); }, VEXKM_ERR_UNKNOWN, {"KMPKCS11_Test() 8070"}},
      {"no failure", []() -> int { return VEXKM_OK; }, VEXKM_OK, {}},
  };
  for (const Case& c : cases) {
    seen().clear();
    EXPECT_EQ(kmpkcs11::guard(lines, c.work), c.code) << c.what;
    EXPECT_EQ(seen(), c.lines) << c.what;
  }
}

TEST_F(TokenGuard, FirstLineCarriesOnlyWhatTheCallerAsksFor) {
  const kmpkcs11::CatchLines bare{"KMPKCS11_Bare()", nullptr, nullptr, false, 1, 2, 3, 4};
  EXPECT_EQ(kmpkcs11::guard(bare, []() -> int { throw VEXPKCS11Exception("x", 1, VEXErr::PKCS11_GENERAL); }),
            VEXKM_ERR_CRYPTOGRAPHIC_TOKEN_LIBRARY_NOT_LOADED);
  EXPECT_EQ(seen(), (std::vector<std::string>{"KMPKCS11_Bare() 8000", "KMPKCS11_Bare() 8030"}));
  // Line numbers below 1000 are printed with four digits.
  seen().clear();
  EXPECT_EQ(kmpkcs11::guard(bare, []() -> int { throw std::bad_alloc(); }), VEXKM_ERR_MEMORY_ALLOCATE);
  EXPECT_EQ(seen(), (std::vector<std::string>{"KMPKCS11_Bare() 0002"}));
}

}  // namespace
