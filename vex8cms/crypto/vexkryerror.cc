/*
 * Builds and throws the crypto exceptions, leaving this thread's OpenSSL error queue empty: raise
 * discards the queued errors, while raiseOpenSSL moves them into the text, oldest first.
 */
#include "vexkryerror.h"

namespace vexkry {
std::string drainOpenSSLErrors() {
  std::string out;
  unsigned long e;
  char buf[256];
  while ((e = ERR_get_error()) != 0) {
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

void raise(const char* file, int line, long error, const std::string& text) {
  ERR_clear_error();
  throw VEXKRYException(file, line, error, text);
}

void raiseOpenSSL(const char* file, int line, long error, const std::string& text) {
  std::string detail = drainOpenSSLErrors();
  // With nothing queued, the text stands alone without a trailing colon.
  throw VEXKRYException(file, line, error, detail.empty() ? text : text + ": " + detail);
}
}  // namespace vexkry
