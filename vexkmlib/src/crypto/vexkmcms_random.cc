/*
 * Produces random bytes and random printable text, and judges password strength. The exported
 * functions check their arguments and run the internal ones under a guard, so that exceptions do
 * not reach C callers.
 */
#include "vexkmcms_random.h"

#include <cstring>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexkm.h"
#include "vexkmcms_crypto.h"
#include "vexkmguard.h"
#include "vexkmtrace.h"
#include "vexkryutility.h"
#include "vexstring.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";
constexpr const char* kApiSrc = "./vexkmlib/src/vexkmapi";

// Turns length random bytes into length printable characters: the bytes and
// a zero top byte are read as one little-endian number, and each character
// is the next base-95 digit plus 32.
void toPrintable(VEXBuffer& number, size_t length, char* out) {
  // Each pass is one long division by 95 from the top byte down, leaving the quotient in number.
  // Bytes 0, 1 and the zero top byte read as 256: the first remainder is 66, giving 'b', and the
  // quotient 2 gives '"'.
  for (size_t i = 0; i < length; ++i) {
    unsigned rem = 0;
    for (size_t j = number.length(); j-- > 0;) {
      unsigned cur = (rem << 8) | number[j];
      // rem is at most 94, so cur is at most 24319 and the quotient at most 255, which fits the
      // byte.
      number[j] = static_cast<uint8_t>(cur / 95);
      rem = cur % 95;
    }
    out[i] = static_cast<char>(rem + 32);
  }
  out[length] = '\0';
}
}  // namespace

VEXBuffer KMCMS_GenerateRandomData(size_t length, const VEXBuffer* seed) {
  VEXKM_TRACE_FUNCTION("KMCMS_GenerateRandomData");
  auto f = KMCMS_GetAlgorithmFactory();
  if (!f) {
    if (vexkm::traceOn(vexkm::kLevelInfo)) KMTrace_InfoText(kSrc, __LINE__, "kryAlgFactoryPtr NULL");
    throw VEXException("vexkmlib/src/vexkmcms", __LINE__, VEXErr::INVALID_ARGUMENT, "");
  }
  return VEXKRYUtility::generateRandomData(length, seed, *f);
}

unsigned char KMCMS_CheckPasswordStrength(const char* password) {
  VEXKM_TRACE_FUNCTION("KMCMS_CheckPasswordStrength");
  VEXString text(password);
  VEXBuffer buf(text.data(), text.length(), true);
  // Must follow the construction of buf, which takes the bytes the check reads.
  text.wipe();
  return VEXKRYUtility::checkPasswordStrength(buf) ? 1 : 0;
}

// out needs room for length + 1 characters; a length of 0 writes just the terminator.
extern "C" VEXKM_EXPORT int VEXKM_GenerateRandomData(int length, char* out) {
  constexpr const char* kSrc = kApiSrc;
  VEXKM_TRACE_FUNCTION("VEXKM_GenerateRandomData");
  if (out == nullptr) return VEXKM_ERR_NULL_PARAMETER;
  if (length < 0) return VEXKM_ERR_PARAMETER;
  int rc = vexkm::guard([length, out] {
    const size_t n = static_cast<size_t>(length);
    VEXBuffer random = KMCMS_GenerateRandomData(n, nullptr);
    VEXBuffer work;
    work.setSensitive(true);
    work.reserve(n + 1);
    work.append(random.data(), random.length());
    // Appended last, this is the most significant byte, so it leaves the number's value unchanged.
    work.append(static_cast<uint8_t>(0));
    toPrintable(work, n, out);
    return 0;
  });
  if (rc != 0) VEXKM_TRACE_INFO("return", rc);
  return rc;
}

extern "C" VEXKM_EXPORT unsigned char VEXKM_CheckPasswordStrength(const char* password) {
  constexpr const char* kSrc = kApiSrc;
  VEXKM_TRACE_FUNCTION("VEXKM_CheckPasswordStrength");
  if (password == nullptr) return 0;
  // A failure inside the test counts as not strong enough.
  unsigned char strong = 0;
  // The guard's code is dropped on purpose: after an exception strong is still 0.
  vexkm::guard([&] {
    strong = KMCMS_CheckPasswordStrength(password);
    return 0;
  });
  return strong;
}
