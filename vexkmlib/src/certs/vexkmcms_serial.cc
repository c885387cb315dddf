/*
 * Turns a serial number, given as text or as big-endian bytes, into a positive ASN.1 integer,
 * throwing VEXKM_ERR_PARAMETER for input it refuses. Text is built up digit by digit into a byte
 * vector that then passes through KMCMS_SetSerialBytes, so both forms meet the same zero and
 * length checks.
 */
#include "vexkmcms_serial.h"

#include <cstring>
#include <vector>

#include "vexasnutility.h"
#include "vexkm.h"
#include "vexkmcms_certmaker.h"
#include "vexkmguard.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmcms";
constexpr size_t kMaxSerialOctets = 20;

[[noreturn]] void refuse() { throw vexkm::CodeError(VEXKM_ERR_PARAMETER); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// magnitude = magnitude * base + digit, big-endian; refuses a number that
// outgrows the limit (one octet more than a serial may have, so that the
// sign octet of the last step still fits the check below).
void mulAdd(std::vector<unsigned char>& magnitude, unsigned base, unsigned digit) {
  unsigned carry = digit;
  // Works from the last octet up. For "300", {0x1E} times 10 plus 0 is 0x12C: 0x2C stays and the
  // carry 1 becomes a new front octet.
  for (size_t i = magnitude.size(); i-- > 0;) {
    unsigned v = magnitude[i] * base + carry;
    magnitude[i] = static_cast<unsigned char>(v & 0xFF);
    carry = v >> 8;
  }
  while (carry != 0) {
    magnitude.insert(magnitude.begin(), static_cast<unsigned char>(carry & 0xFF));
    carry >>= 8;
  }
  while (!magnitude.empty() && magnitude.front() == 0) magnitude.erase(magnitude.begin());
  // Checked after each digit, so overlong text stops early instead of growing the vector.
  if (magnitude.size() > kMaxSerialOctets) refuse();
}
}  // namespace

void KMCMS_SetSerialBytes(VEXASNInteger& serial, const unsigned char* bytes, size_t length) {
  while (length > 0 && *bytes == 0) {
    ++bytes;
    --length;
  }
  // Text such as "0" or "000" also ends here, because mulAdd strips zero octets and leaves the
  // vector empty.
  if (length == 0) refuse();
  // The sign octet counts against the limit.
  if (length + ((bytes[0] & 0x80) != 0 ? 1 : 0) > kMaxSerialOctets) refuse();
  VEXASNUtility::check(serial.set_value_unsigned(bytes, length), kSrc, __LINE__);
}

void KMCMS_SetSerialNumber(VEXASNInteger& serial, const char* text) {
  if (text == nullptr || *text == '\0') {
    KMCMS_MakeRandSerial(serial);
    return;
  }
  std::vector<unsigned char> magnitude;
  const size_t n = std::strlen(text);
  // "0x" alone fails the length test and falls to the decimal branch, which refuses the 'x'.
  if (n > 2 && text[0] == '0' && text[1] == 'x') {
    for (size_t i = 2; i < n; ++i) {
      int v = hexValue(text[i]);
      if (v < 0) refuse();
      mulAdd(magnitude, 16, static_cast<unsigned>(v));
    }
  } else {
    for (size_t i = 0; i < n; ++i) {
      if (text[i] < '0' || text[i] > '9') refuse();
      mulAdd(magnitude, 10, static_cast<unsigned>(text[i] - '0'));
    }
  }
  KMCMS_SetSerialBytes(serial, magnitude.data(), magnitude.size());
}
